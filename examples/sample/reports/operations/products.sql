select sku, name, unit_price from products order by sku
