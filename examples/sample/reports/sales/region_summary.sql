-- Last month's orders and revenue per region.
{% set last = period('last_month') %}
select region, count(*) as orders, sum(amount)::numeric(14, 2) as revenue,
       round(avg(amount), 2)::numeric(12, 2) as average_order
from orders
where ordered_at between '{{ last.first_day }}' and '{{ last.last_day }}'
group by region
order by region
