-- Revenue of last month for one region, with the region's manager from the lookup.
{% set last = period('last_month') %}
select r.name as region,
       r.manager,
       {{ dispatch('month_start')('o.ordered_at') }} as month,
       count(*) as orders,
       {{ money('sum(o.amount)') }} as revenue,
       '{{ var("currency") }}' as currency
from orders o
join {{ ref('regions') }} r on r.code = o.region
where o.region = '{{ var("region") }}'
  and o.ordered_at between '{{ last.first_day }}' and '{{ last.last_day }}'
  and o.amount > {{ var('min_amount') }}
group by 1, 2, 3
order by 1
