#!/usr/bin/python3
"""Reads an .xls file with xlrd and prints what it found as JSON, for the workbook tests.

Besides the cells it reports what the tests cannot see through a reader's cell API: the record
types of the workbook stream (to tell CONTINUE and DATEMODE records apart), the date system, the
cell formats (number format, font, top border) and the column widths.
"""
import datetime
import json
import struct
import sys

import xlrd
import xlrd.book
from xlrd import compdoc

CELL_TYPES = {
    xlrd.XL_CELL_EMPTY: "empty",
    xlrd.XL_CELL_BLANK: "empty",
    xlrd.XL_CELL_TEXT: "text",
    xlrd.XL_CELL_NUMBER: "number",
    xlrd.XL_CELL_DATE: "date",
    xlrd.XL_CELL_BOOLEAN: "boolean",
    xlrd.XL_CELL_ERROR: "error",
}


def record_counts(path):
    with open(path, "rb") as f:
        data = f.read()
    doc = compdoc.CompDoc(data, logfile=sys.stderr)
    stream = doc.get_named_stream("Workbook")
    counts = {}
    pos = 0
    while pos + 4 <= len(stream):
        rtype, length = struct.unpack_from("<HH", stream, pos)
        counts["%04X" % rtype] = counts.get("%04X" % rtype, 0) + 1
        pos += 4 + length
    return counts, len(stream), pos == len(stream), stream


def shared_strings(stream):
    """The SST's strings, decoded by xlrd from the SST record and the CONTINUE records after it."""
    pos = 0
    parts = None
    while pos + 4 <= len(stream):
        rtype, length = struct.unpack_from("<HH", stream, pos)
        data = stream[pos + 4: pos + 4 + length]
        if rtype == 0x00FC:
            parts = [data]
        elif rtype == 0x003C and parts is not None:
            parts.append(data)
        elif parts is not None:
            break
        pos += 4 + length
    unique = struct.unpack_from("<i", parts[0], 4)[0]
    return xlrd.book.unpack_SST_table(parts, unique)[0]


def extsst_ok(stream):
    """Checks that every EXTSST bucket points at the start of the string it stands for."""
    strings = shared_strings(stream)
    pos = 0
    sst_at = None
    while pos + 4 <= len(stream):
        rtype, length = struct.unpack_from("<HH", stream, pos)
        if rtype == 0x00FC:
            sst_at = pos
        if rtype == 0x00FF:
            per_bucket = struct.unpack_from("<H", stream, pos + 4)[0]
            buckets = (length - 2) // 8
            if buckets != (len(strings) + per_bucket - 1) // per_bucket:
                return False
            for b in range(buckets):
                ib, cb = struct.unpack_from("<IH", stream, pos + 6 + 8 * b)
                rec_type = struct.unpack_from("<H", stream, ib - cb)[0]
                if rec_type not in (0x00FC, 0x003C) or ib - cb < sst_at:
                    return False
                cch, flags = struct.unpack_from("<HB", stream, ib)
                wanted = strings[b * per_bucket]
                if cch != len(wanted.encode("utf-16-le")) // 2:
                    return False
                n = min(cch, 8)
                raw = stream[ib + 3: ib + 3 + n * (2 if flags & 1 else 1)]
                text = raw.decode("utf-16-le" if flags & 1 else "latin-1")
                if not wanted.startswith(text):
                    return False
            return True
        pos += 4 + length
    return False


def iso_date(book, value):
    try:
        t = xlrd.xldate_as_tuple(value, book.datemode)
    except xlrd.xldate.XLDateAmbiguous:
        # xlrd declines the two months before the 1900 system's invented 29 February.
        d = datetime.datetime(1899, 12, 31) + datetime.timedelta(days=value)
        t = (d.year, d.month, d.day, d.hour, d.minute, d.second)
    text = "%04d-%02d-%02d" % t[:3]
    if t[3:] != (0, 0, 0):
        text += " %02d:%02d:%02d" % t[3:]
    return text


def cell_json(book, cell):
    """[type, value, XF index, date text]: compact, because the largest sheet has 458,752 cells."""
    kind = CELL_TYPES[cell.ctype]
    value = cell.value if kind in ("text", "number", "date", "error") else None
    iso = iso_date(book, cell.value) if kind == "date" else None
    return [kind, value, cell.xf_index, iso]


def xf_json(book, xf):
    font = book.font_list[xf.font_index]
    return {
        "fmt": book.format_map[xf.format_key].format_str,
        "bold": bool(font.bold),
        "weight": font.weight,
        "font": font.name,
        "height": font.height,
        "top_border": xf.border.top_line_style,
    }


def main(path):
    counts, stream_size, records_fill_stream, stream = record_counts(path)
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        sheets.append({
            "name": sheet.name,
            "nrows": sheet.nrows,
            "ncols": sheet.ncols,
            "widths": {str(c): info.width for c, info in sheet.colinfo_map.items()},
            "cells": [[cell_json(book, cell) for cell in sheet.row(r)]
                      for r in range(sheet.nrows)],
        })
    # dumps, not dump: only dumps uses the C encoder, many times faster on a large sheet.
    sys.stdout.write(json.dumps({
        "datemode": book.datemode,
        "records": counts,
        "stream_size": stream_size,
        "records_fill_stream": records_fill_stream,
        "extsst_ok": extsst_ok(stream),
        "sheets": sheets,
        "xfs": [xf_json(book, xf) for xf in book.xf_list],
    }, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
