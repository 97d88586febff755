select id as order_id, region, customer, amount, ordered_at
from orders
order by id
