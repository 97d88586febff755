{% macro money(column) -%}
round({{ column }}::numeric, 2)
{%- endmacro %}

{% macro postgres__month_start(column) -%}
date_trunc('month', {{ column }})::date
{%- endmacro %}

{% macro default__month_start(column) -%}
cast({{ column }} as date)
{%- endmacro %}
