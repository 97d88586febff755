-- leading
/* a /* nested; */ b */ select ';' as "x;y", `z;`;

  insert into t values ('it''s');