"""Renders a batch of template cases with Jinja (Debian's python3-jinja2).

Reads a JSON list of cases from argv[1] and writes a JSON list of results to
argv[2]: {"ok": output} or {"error": message} per case.
"""
import json
import sys

import jinja2


def finalize(value):
    """Prints none and booleans the way karvo-jinja does (a deliberate difference)."""
    if value is None:
        return "none"
    if value is True or value is False:
        return "true" if value else "false"
    return value


def render(case):
    settings = case.get("settings", {})
    env = jinja2.Environment(
        undefined=jinja2.StrictUndefined,
        keep_trailing_newline=settings.get("keep_trailing_newline", True),
        trim_blocks=settings.get("trim_blocks", False),
        lstrip_blocks=settings.get("lstrip_blocks", False),
        loader=jinja2.DictLoader(case.get("templates", {})),
        finalize=finalize,
    )
    try:
        return {"ok": env.from_string(case["source"]).render(**case.get("context", {}))}
    except Exception as error:  # every failure is a result to compare
        return {"error": f"{type(error).__name__}: {error}"}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump([render(case) for case in cases], f)


main()
