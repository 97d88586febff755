-- Last month's 20 largest orders; the workbook computes the amount with VAT.
select id as order_id, region, customer, ordered_at, amount, null::numeric(12, 2) as amount_with_vat
from orders
where ordered_at between '{{ period('last_month').first_day }}' and '{{ period('last_month').last_day }}'
order by amount desc, id
limit 20
