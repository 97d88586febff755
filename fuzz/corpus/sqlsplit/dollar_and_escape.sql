create function f() returns int as $fn$ begin; return $1; end $fn$ language plpgsql;
do $$ ; $$; select E'it\'s;'