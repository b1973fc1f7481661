"""Turns plain formulas of a saved workbook into dynamic-array formulas as a desktop spreadsheet
application writes them: the cell carries the cell metadata (cm) of a metadata part whose record
marks a dynamic array, and its formula is an array formula over the anchor (t="array"), until a
recalculation spills it. openpyxl writes every formula it is given as a plain formula, which a
spreadsheet program reads as a legacy formula of one value."""
import re
import zipfile

METADATA = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<metadata xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:xda="http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray">'
    '<metadataTypes count="1"><metadataType name="XLDAPR" minSupportedVersion="120000" copy="1" pasteAll="1" '
    'pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" '
    'coerce="1" cellMeta="1"/></metadataTypes><futureMetadata name="XLDAPR" count="1"><bk><extLst><ext '
    'uri="{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}"><xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/>'
    '</ext></extLst></bk></futureMetadata><cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata>'
    "</metadata>")
CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml"
RELATIONSHIP = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata"

CELL = re.compile(r'<c r="([A-Z]+[0-9]+)"([^>]*)><f>')


def mark_dynamic(path, cells=None, parts=("xl/worksheets/sheet1.xml",)):
    """Rewrites the package at `path`: the plain formulas of the given worksheet parts (all of
    them, or only those whose references are in `cells`) become dynamic-array formulas."""
    with zipfile.ZipFile(path) as z:
        contents = {n: z.read(n) for n in z.namelist()}

    def dynamic(m):
        ref, attrs = m.group(1), m.group(2)
        if cells is not None and ref not in cells:
            return m.group(0)
        return f'<c r="{ref}"{attrs} cm="1"><f t="array" ref="{ref}">'

    for part in parts:
        contents[part] = CELL.sub(dynamic, contents[part].decode()).encode()
    contents["xl/metadata.xml"] = METADATA.encode()
    types = contents["[Content_Types].xml"].decode()
    if "/xl/metadata.xml" not in types:
        contents["[Content_Types].xml"] = types.replace(
            "</Types>", f'<Override PartName="/xl/metadata.xml" ContentType="{CONTENT_TYPE}"/></Types>').encode()
    rels = contents["xl/_rels/workbook.xml.rels"].decode()
    if 'Target="metadata.xml"' not in rels and 'Target="/xl/metadata.xml"' not in rels:
        contents["xl/_rels/workbook.xml.rels"] = rels.replace(
            "</Relationships>", f'<Relationship Id="rIdMeta" Type="{RELATIONSHIP}" Target="metadata.xml"/>'
                                "</Relationships>").encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in contents.items():
            z.writestr(name, data)
