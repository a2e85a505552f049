#!/usr/bin/python3
"""Reads a workbook with openpyxl, a reader independent of the runner, and
prints what the grid writer tests check, one "key<TAB>JSON value" line each,
sorted: per worksheet its cells
(value and kind), fonts, fills, borders, column widths, row heights,
conditional formats, charts, auto filter, frozen panes, window and page
settings, and the workbook's sheet order and active sheet.

Usage: read_workbook.py FILE
"""
import datetime
import json
import sys

import openpyxl


def colour(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def cell_value(c):
    v = c.value
    if c.data_type == "f":
        return ["formula", v]
    if isinstance(v, datetime.datetime):
        return ["date", v.strftime("%Y-%m-%d")]
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, (int, float)):
        return ["number", v]
    return ["text", v]


def chart_info(ch):
    kind = type(ch).__name__
    info = {"kind": kind, "series": []}
    if kind == "BarChart":
        info["barDir"] = ch.type
        info["grouping"] = ch.grouping
    title = None
    if ch.title is not None and ch.title.tx is not None and ch.title.tx.rich is not None:
        title = "".join(r.t for p in ch.title.tx.rich.p for r in (p.r or []))
    info["title"] = title
    info["legend"] = None if ch.legend is None else (ch.legend.position or "r")
    for s in ch.series:
        entry = {"values": s.val.numRef.f if s.val is not None and s.val.numRef is not None else None}
        if s.cat is not None:
            ref = s.cat.strRef or s.cat.numRef
            entry["categories"] = ref.f if ref is not None else None
        if s.tx is not None:
            entry["name"] = s.tx.strRef.f if s.tx.strRef is not None else s.tx.v
        info["series"].append(entry)
    for axis_name in ("x_axis", "y_axis"):
        axis = getattr(ch, axis_name, None)
        if axis is not None and axis.title is not None and axis.title.tx is not None and axis.title.tx.rich is not None:
            info[axis_name + "_title"] = "".join(r.t for p in axis.title.tx.rich.p for r in (p.r or []))
    return info


def main(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "active": wb.active.title if wb.active is not None else None, "data": {}}
    for ws in wb.worksheets:
        cells = {}
        styles = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells[c.coordinate] = cell_value(c)
                if c.has_style:
                    b = c.border
                    styles[c.coordinate] = {
                        "font": [c.font.name, c.font.sz, bool(c.font.b), bool(c.font.i), c.font.u is not None],
                        "fill": colour(c.fill.fgColor) if c.fill is not None and c.fill.fill_type == "solid" else None,
                        "border": [b.left.style, b.top.style, b.right.style, b.bottom.style],
                        "halign": c.alignment.horizontal,
                        "valign": c.alignment.vertical,
                        "wrap": bool(c.alignment.wrap_text),
                        "numfmt": c.number_format,
                    }
        widths = {}
        for key, dim in ws.column_dimensions.items():
            widths[key] = [dim.width if dim.customWidth else None, bool(dim.hidden)]
        heights = {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None}
        cfs = []
        for rng in ws.conditional_formatting:
            for rule in rng.rules:
                cfs.append({"range": str(rng.sqref), "type": rule.type, "operator": rule.operator,
                            "formula": list(rule.formula or []),
                            "fill": colour(rule.dxf.fill.bgColor) if rule.dxf is not None and rule.dxf.fill is not None else None,
                            "bold": bool(rule.dxf.font.b) if rule.dxf is not None and rule.dxf.font is not None else False})
        out["data"][ws.title] = {
            "cells": cells,
            "styles": styles,
            "widths": widths,
            "heights": heights,
            "conditional": cfs,
            "charts": [chart_info(ch) for ch in ws._charts],
            "autofilter": ws.auto_filter.ref,
            "freeze": ws.freeze_panes,
            "gridlines": ws.sheet_view.showGridLines,
            "headings": ws.sheet_view.showRowColHeaders,
            "header": ws.oddHeader.center.text,
            "footer": ws.oddFooter.center.text,
        }
    lines = {"sheets": out["sheets"], "active": out["active"]}
    for title, data in out["data"].items():
        for coord, value in data["cells"].items():
            lines["%s!%s" % (title, coord)] = value
        for coord, style in data["styles"].items():
            for k, v in style.items():
                lines["%s!%s.%s" % (title, coord, k)] = v
        for col, v in data["widths"].items():
            lines["%s.width.%s" % (title, col)] = v
        for row, v in data["heights"].items():
            lines["%s.height.%s" % (title, row)] = v
        for k in ("conditional", "charts", "autofilter", "freeze", "gridlines", "headings", "header", "footer"):
            lines["%s.%s" % (title, k)] = data[k]
    for k in sorted(lines):
        sys.stdout.write("%s\t%s\n" % (k, json.dumps(lines[k], default=str, separators=(",", ":"))))


if __name__ == "__main__":
    main(sys.argv[1])
