# Prints a workbook as JSON, read by openpyxl: per sheet in order, its name
# and every cell that holds a value or a style: value, data type, number
# format, bold, top border, and for formulas the cached result.
import datetime
import json
import re
import sys

import openpyxl
import openpyxl.reader.excel
from openpyxl.cell.text import Text
from openpyxl.xml.constants import SHEET_MAIN_NS
from openpyxl.xml.functions import iterparse


def raw_string_table(xml_source):
    # openpyxl's own reader undoes only the _x005F_ escape of shared strings;
    # read them raw so that plain() decodes every escape exactly once.
    strings = []
    for _, node in iterparse(xml_source):
        if node.tag == "{%s}si" % SHEET_MAIN_NS:
            strings.append(Text.from_tree(node).content)
            node.clear()
    return strings


openpyxl.reader.excel.read_string_table = raw_string_table

ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def plain(value):
    # openpyxl leaves the _xHHHH_ escapes of cell text undone; Excel decodes them.
    if isinstance(value, str):
        return ESCAPE.sub(lambda match: chr(int(match.group(1), 16)), value)
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    return value


def main(path):
    formulas = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for sheet in formulas.worksheets:
        cells = {}
        for row in sheet.iter_rows():
            for cell in row:
                bold = bool(cell.font and cell.font.b)
                top = cell.border.top.style if cell.border and cell.border.top else None
                if cell.value is None and not bold and top is None:
                    continue
                entry = {"v": plain(cell.value), "t": cell.data_type, "f": cell.number_format}
                if bold:
                    entry["bold"] = True
                if top:
                    entry["top"] = top
                if cell.data_type == "f":
                    entry["cached"] = plain(values[sheet.title][cell.coordinate].value)
                cells[cell.coordinate] = entry
        sheets.append({"name": sheet.title, "cells": cells})
    print(json.dumps(sheets))


if __name__ == "__main__":
    main(sys.argv[1])
