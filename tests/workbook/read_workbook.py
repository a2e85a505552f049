#!/usr/bin/python3
"""Reads a workbook with openpyxl, a reader independent of the engine, and
prints what it finds as tab-separated "key<TAB>value" lines for the tests.

Usage: read_workbook.py [--no-styles] FILE...
Each file's lines follow a "file<TAB>FILE" line. Exits 2 with the reader's
error on standard error when a file cannot be read.
"""
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.utils import get_column_letter

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def out(key, value):
    text = "" if value is None else str(value)
    print("%s\t%s" % (key, text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")))


def colour(c):
    if c is None or c.type != "rgb" or c.rgb is None:
        return "-"
    return str(c.rgb)


def rich_text(title):
    if title is None or title.tx is None or title.tx.rich is None:
        return ""
    parts = []
    for p in title.tx.rich.p:
        for r in p.r or []:
            parts.append(r.t)
    return "".join(parts)


def ref_of(data):
    if data is None:
        return ""
    for kind in ("strRef", "numRef"):
        ref = getattr(data, kind, None)
        if ref is not None:
            return ref.f
    v = getattr(data, "v", None)
    return "v:" + v if v is not None else ""


def main():
    styles = "--no-styles" not in sys.argv
    for path in sys.argv[1:]:
        if path.startswith("--"):
            continue
        out("file", path)
        rc = read(path, styles)
        if rc:
            return rc
    return 0


def read(path, styles):
    try:
        wb = openpyxl.load_workbook(path)
    except Exception as e:  # the test shows what the reader says
        print("unreadable: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 2
    out("sheets", ",".join(wb.sheetnames))
    out("active", wb.active.title if wb.active is not None else "")
    for ws in wb.worksheets:
        n = ws.title
        for row in ws.iter_rows():
            for cell in row:
                a = "%s/%s" % (n, cell.coordinate)
                v = cell.value
                if v is not None:
                    if cell.data_type == "f":
                        out("cell/" + a, "f:" + str(v))
                    elif cell.is_date:
                        out("cell/" + a, "d:" + v.isoformat())
                    elif isinstance(v, str):
                        out("cell/" + a, "s:" + v)
                    elif isinstance(v, bool):
                        out("cell/" + a, "b:" + str(v))
                    elif isinstance(v, (int, float)):
                        out("cell/" + a, "n:" + repr(float(v)))
                    else:
                        out("cell/" + a, "?:" + str(v))
                if styles and cell.has_style:
                    f = cell.font
                    out("font/" + a, "%s,%s,%d,%d,%s" % (f.name, f.sz, bool(f.b), bool(f.i), f.u or "-"))
                    fill = cell.fill
                    out("fill/" + a, colour(fill.fgColor) if fill.fill_type == "solid" else "-")
                    b = cell.border
                    out("border/" + a, ",".join((s.style or "-") if s is not None else "-"
                                                 for s in (b.left, b.right, b.top, b.bottom)))
                    al = cell.alignment
                    out("align/" + a, "%s,%s,%d" % (al.horizontal or "-", al.vertical or "-", bool(al.wrap_text)))
                    out("numfmt/" + a, cell.number_format)
        for letter, dim in sorted(ws.column_dimensions.items()):
            if dim.customWidth or dim.hidden:
                for c in range(dim.min or 1, (dim.max or dim.min or 1) + 1):
                    key = "%s/%s" % (n, get_column_letter(c))
                    out("colwidth/" + key, dim.width)
                    out("colhidden/" + key, int(bool(dim.hidden)))
        for r, dim in sorted(ws.row_dimensions.items()):
            if dim.ht is not None:
                out("rowheight/%s/%d" % (n, r), dim.ht)
        for cf in ws.conditional_formatting:
            for i, rule in enumerate(cf.rules):
                dxf = rule.dxf
                font = dxf.font if dxf is not None else None
                fill = dxf.fill if dxf is not None else None
                out("cf/%s/%s/%d" % (n, cf.sqref, i), "%s,%s,%s,%s,%s,%d,%d,%d,%d,%s" % (
                    rule.type, rule.operator or "-", "|".join(rule.formula or []),
                    colour(fill.bgColor) if fill is not None else "-",
                    colour(font.color) if font is not None else "-",
                    bool(font and font.b), bool(font and font.i), bool(font and font.u), bool(font and font.strike),
                    rule.priority))
        for i, ch in enumerate(ws._charts):
            out("chart/%s/%d" % (n, i), "%s,%s,%s,%s" % (
                type(ch).__name__, getattr(ch, "barDir", "-"), getattr(ch, "grouping", "-"), rich_text(ch.title)))
            out("chartlegend/%s/%d" % (n, i), ch.legend.position if ch.legend is not None else "none")
            try:
                out("chartaxes/%s/%d" % (n, i), "%s|%s" % (rich_text(ch.x_axis.title), rich_text(ch.y_axis.title)))
            except AttributeError:
                pass
            anchor = ch.anchor
            if hasattr(anchor, "_from"):
                out("chartfrom/%s/%d" % (n, i), "%d,%d" % (anchor._from.col, anchor._from.row))
            for k, s in enumerate(ch.series):
                out("chartseries/%s/%d/%d" % (n, i, k), "%s|%s|%s" % (ref_of(s.tx), ref_of(s.cat), ref_of(s.val)))
        out("filter/" + n, ws.auto_filter.ref)
        out("freeze/" + n, ws.freeze_panes)
        out("grid/" + n, int(ws.sheet_view.showGridLines is not False))
        out("headings/" + n, int(ws.sheet_view.showRowColHeaders is not False))
        out("header/" + n, ws.oddHeader.center.text)
        out("footer/" + n, ws.oddFooter.center.text)
        out("merged/" + n, ",".join(sorted(str(m) for m in ws.merged_cells.ranges)))
        out("dimension/" + n, ws.dimensions)
    # Defined names straight from the workbook part: openpyxl drops some reserved ones.
    with zipfile.ZipFile(path) as z:
        out("parts", ",".join(sorted(z.namelist())))
        wbxml = ET.fromstring(z.read("xl/workbook.xml"))
        names = wbxml.find(MAIN + "definedNames")
        if names is not None:
            for d in names:
                out("name/%s/%s" % (d.get("name"), d.get("localSheetId", "-")), d.text)
        views = wbxml.find(MAIN + "bookViews")
        if views is not None and len(views):
            out("activeTab", views[0].get("activeTab", "0"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
