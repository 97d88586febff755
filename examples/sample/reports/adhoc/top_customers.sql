-- A lone SQL file: an unmanaged report, written to the target folder as CSV.
select customer, sum(amount) as total
from orders
group by customer
order by total desc
limit 10
