#!/usr/bin/python3
"""Writes the workbook a user might keep: two sheets, shared strings, a styled
cell, merged cells, a validation, a workbook name and a sheet-local name.
The texts are then moved into a shared strings part and a custom XML part is
added, as the spreadsheet application itself would have them.

Usage: make_user_workbook.py FILE
"""
import re
import sys
import zipfile

import openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

wb = openpyxl.Workbook()
data = wb.active
data.title = "Data"
data["A1"] = "old title"
data["B2"] = "user styled"
data["B2"].font = Font(name="Arial", bold=True)
data["B2"].fill = PatternFill("solid", fgColor="FF00FF00")
data["C3"] = 42
data.merge_cells("D5:E6")
dv = DataValidation(type="list", formula1='"yes,no"')
data.add_data_validation(dv)
dv.add("F1:F10")
notes = wb.create_sheet("Notes")
notes["A1"] = "keep me"
notes["A2"] = 3.25
wb.defined_names.append(DefinedName("MyTotal", attr_text="Notes!$A$2"))
local = DefinedName("LocalName", attr_text="Notes!$A$1", localSheetId=1)
wb.defined_names.append(local)
path = sys.argv[1]
wb.save(path)

with zipfile.ZipFile(path) as z:
    parts = {n: z.read(n) for n in z.namelist()}
strings = []


def shared(m):
    strings.append(m.group(2))
    return '%s t="s"><v>%d</v></c>' % (m.group(1), len(strings) - 1)


for name in ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"):
    text = parts[name].decode()
    parts[name] = re.sub(r'(<c r="[A-Z]+[0-9]+"(?: s="[0-9]+")?) t="inlineStr"><is><t>([^<]*)</t></is></c>',
                         shared, text).encode()
parts["xl/sharedStrings.xml"] = (
    '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount="%d">%s</sst>'
    % (len(strings), len(strings), "".join("<si><t>%s</t></si>" % s for s in strings))).encode()
rels = parts["xl/_rels/workbook.xml.rels"].decode()
parts["xl/_rels/workbook.xml.rels"] = rels.replace(
    "</Relationships>",
    '<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
    'Target="sharedStrings.xml" Id="rId99"/></Relationships>').encode()
parts["customXml/item1.xml"] = b'<?xml version="1.0"?><userData><kept>yes</kept></userData>'
root = parts["_rels/.rels"].decode()
parts["_rels/.rels"] = root.replace(
    "</Relationships>",
    '<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml" '
    'Target="customXml/item1.xml" Id="rId98"/></Relationships>').encode()
types = parts["[Content_Types].xml"].decode()
parts["[Content_Types].xml"] = types.replace(
    "</Types>",
    '<Override PartName="/xl/sharedStrings.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>').encode()
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    order = ["[Content_Types].xml"] + [n for n in parts if n != "[Content_Types].xml"]
    for name in order:
        z.writestr(name, parts[name])
