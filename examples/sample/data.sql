-- Sample data: a few hundred orders spread over the last three months.
drop table if exists orders;
drop table if exists products;
create table products (sku text primary key, name text not null, unit_price numeric(10, 2) not null);
insert into products values
  ('A-100', 'Desk lamp', 24.90),
  ('A-200', 'Office chair', 189.00),
  ('B-300', 'Notebook, ruled', 3.45),
  ('C-400', 'Monitor arm "pro"', 79.99);
create table orders (
  id integer primary key,
  region text not null,
  customer text not null,
  amount numeric(12, 2) not null,
  ordered_at date not null
);
insert into orders
select i,
       (array['EMEA', 'AMER', 'APAC'])[1 + i % 3],
       'customer ' || (i % 17),
       round((10 + (i * 37) % 500)::numeric + (i % 100) / 100.0, 2),
       date_trunc('month', current_date)::date - 80 + (i % 90)
from generate_series(1, 600) as i;
