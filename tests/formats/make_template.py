# Writes a small template workbook for the template-filling tests:
#   make_template.py KIND PATH
# report: a styled block row under a header on Data, a totals row, a merged
#   footer, conditional formatting, a data validation, a comment, a chart,
#   a defined name, and a Summary sheet reading Data.
# shared: a block on Data with shared formulas under it.
# sheets: empty sheets Sheet, A and B.
# strict: a workbook whose parts use the Strict Open XML namespace.
# badxml: a workbook whose Data sheet isn't well-formed XML.
# prefixed: the sheets of `sheets` with every element in a prefixed namespace.
import re
import sys
import zipfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation


def report(path):
    book = openpyxl.Workbook()
    data = book.active
    data.title = "Data"
    data["A1"] = "Report"
    for column, name in zip("ABC", ["Name", "Qty", "Amount"]):
        data[column + "5"] = name
        data[column + "5"].font = Font(bold=True)
    data["A6"] = "model"
    data["B6"].fill = PatternFill("solid", fgColor="FFFF00")
    data["C6"].number_format = "#,##0.00"
    data["E6"] = "=C6*2"
    data["F6"].number_format = "0.0%"
    data["A7"] = "Total"
    data["C7"] = "=SUM(C6:C6)"
    data["D7"] = "=SUM(C6:C7)"
    data["E7"] = "=SUM($C$6:$C$6)+C6"
    data["F7"] = '=COUNTIF(A:A,"C6:C6")'
    data["G7"] = "=SUM(C2:C6)"
    data.merge_cells("A8:C8")
    data["A8"] = "footer"
    data["A9"].comment = Comment("note", "karvo")
    data.conditional_formatting.add("C6:C6", CellIsRule(operator="greaterThan", formula=["100"],
                                                        fill=PatternFill("solid", fgColor="FF0000")))
    validation = DataValidation(type="whole")
    validation.add("B6:B9")
    data.add_data_validation(validation)
    chart = BarChart()
    chart.add_data(Reference(data, min_col=3, min_row=5, max_row=6), titles_from_data=True)
    data.add_chart(chart, "H10")
    summary = book.create_sheet("Summary")
    summary["A1"] = "=Data!C7"
    summary["B1"] = "=SUM(Data!C6:C6)"
    summary["C1"] = "=SUM('Data'!C6:C6)"
    summary["D1"] = "=SUM(C6:C6)"
    summary["E1"] = "=Data!C5"
    summary["F1"] = "=data!C7"
    summary["B2"] = "old"
    summary["B3"].number_format = "0.000"
    summary["B4"].number_format = "dd.mm.yyyy"
    summary["B5"].number_format = "dd.mm.yyyy"
    summary.conditional_formatting.add("A1", FormulaRule(formula=["Data!$C$7>0"], fill=PatternFill("solid", fgColor="00FF00")))
    totals = BarChart()
    totals.add_data(Reference(data, min_col=3, min_row=7, max_row=7))
    summary.add_chart(totals, "H2")
    book.create_sheet("Other")
    book.defined_names.append(DefinedName("TotalCell", attr_text="Data!$C$7"))
    book.save(path)


def shared(path):
    book = openpyxl.Workbook()
    data = book.active
    data.title = "Data"
    data["A1"] = "n"
    for row in (10, 11, 12):
        data.cell(row, 1, row)
        data.cell(row, 2, "=A%d*2" % row)
    book.save(path)

    # openpyxl writes plain formulas; make B10:B12 one shared formula.
    def share(name, data):
        if name != "xl/worksheets/sheet1.xml":
            return data
        data = data.replace(b"<f>A10*2</f>", b'<f t="shared" ref="B10:B12" si="0">A10*2</f>')
        return data.replace(b"<f>A11*2</f>", b'<f t="shared" si="0"/>').replace(b"<f>A12*2</f>", b'<f t="shared" si="0"/>')
    rewrite_parts(path, share)


def sheets(path):
    book = openpyxl.Workbook()
    book.active.title = "Sheet"
    book.create_sheet("A")
    book.create_sheet("B")
    book.save(path)


def rewrite_parts(path, change):
    with zipfile.ZipFile(path) as source:
        parts = [(info, source.read(info.filename)) for info in source.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in parts:
            target.writestr(info, change(info.filename, data))


def strict(path):
    sheets(path)
    rewrite_parts(path, lambda name, data: data.replace(
        b"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
        b"http://purl.oclc.org/ooxml/spreadsheetml/main"))


def prefixed(path):
    # Every element of the sheets in a prefixed namespace, as some producers write them.
    sheets(path)

    def prefix(name, data):
        if not name.startswith("xl/worksheets/sheet"):
            return data
        text = re.sub(r"<(/?)(?![?])([A-Za-z]+)", r"<\1x:\2", data.decode())
        text = text.replace('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"',
                            'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"')
        return text.encode()
    rewrite_parts(path, prefix)


def badxml(path):
    sheets(path)
    rewrite_parts(path, lambda name, data: data[:-20] if name == "xl/worksheets/sheet1.xml" else data)


{"report": report, "shared": shared, "sheets": sheets, "strict": strict, "badxml": badxml,
 "prefixed": prefixed}[sys.argv[1]](sys.argv[2])
