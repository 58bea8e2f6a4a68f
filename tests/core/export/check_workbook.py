# Opens a workbook with openpyxl and prints what a reader of the exhibit relies on, as JSON: sheet
# names, frozen panes, filters, column widths, header rows, every cell's type and value (a text
# cell's reading order and wrapping too), and the document properties.
import datetime
import json
import sys
import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
report = {"sheets": [], "title": book.properties.title, "creator": book.properties.creator,
          "created": book.properties.created.isoformat() if book.properties.created else None}
for sheet in book.worksheets:
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for cell in row:
            value = cell.value
            if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
                cells.append({"type": type(value).__name__, "value": value.isoformat(), "format": cell.number_format})
            elif isinstance(value, datetime.timedelta):
                cells.append({"type": "timedelta", "value": value.total_seconds(), "format": cell.number_format})
            else:
                cells.append({"type": type(value).__name__, "value": value,
                              "reading_order": cell.alignment.readingOrder,
                              "wrap": bool(cell.alignment.wrap_text)})
        rows.append(cells)
    report["sheets"].append({
        "name": sheet.title,
        "frozen": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
        "widths": {k: v.width for k, v in sheet.column_dimensions.items()},
        "bold_header": all(c.font.b for c in sheet[1]) if sheet.max_column and sheet[1][0].value is not None else None,
        "rows": rows,
    })
print(json.dumps(report))
