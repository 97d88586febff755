select id as order_id, region, customer, amount, ordered_at
from orders
where ordered_at >= '{{ period('last_month').first_day }}'
order by id
