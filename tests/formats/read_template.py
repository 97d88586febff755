# Prints a filled template as JSON, read by openpyxl: per sheet its name,
# cells (value, type, number format, bold, cached result of formulas),
# merged ranges, comments, data validations, conditional formats and chart
# anchors; and the workbook's defined names.
import json
import sys

import openpyxl

from read_xlsx import plain


def main(path):
    book = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for sheet in book.worksheets:
        cells = {}
        comments = {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.comment is not None:
                    comments[cell.coordinate] = cell.comment.text
                bold = bool(cell.font and cell.font.b)
                if cell.value is None and not bold and cell.number_format == "General":
                    continue
                entry = {"v": plain(cell.value), "t": cell.data_type, "f": cell.number_format}
                if bold:
                    entry["bold"] = True
                if cell.data_type == "f":
                    entry["cached"] = plain(values[sheet.title][cell.coordinate].value)
                cells[cell.coordinate] = entry
        sheets.append({
            "name": sheet.title,
            "cells": cells,
            "merged": sorted(str(merged) for merged in sheet.merged_cells.ranges),
            "comments": comments,
            "validations": [str(dv.sqref) for dv in sheet.data_validations.dataValidation],
            "conditional": sorted(str(cf.sqref) for cf in sheet.conditional_formatting),
            "charts": [chart.anchor._from.row for chart in sheet._charts],
        })
    names = {}
    for defined in book.defined_names.definedName:
        names[defined.name] = defined.attr_text
    print(json.dumps({"sheets": sheets, "names": names}))


main(sys.argv[1])
