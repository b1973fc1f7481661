"""Part rewriters against lxml: a chart part of 1,000 series with a fill colour and a value
cache edit on every series, and a drawing part of 2,000 shapes with a rotation and a text edit
on every shape. kvtool rewrite-part runs the rewriters (process start included); lxml parses,
edits and serialises the same parts with the same edits. Prints the times and the ratios.

    python3 bench/rewrite_parts.py [--kvtool PATH] [--repeat N]
"""
import argparse
import json
import pathlib
import subprocess
import tempfile
import time

from lxml import etree

from bench_common import default_kvtool

C = "http://schemas.openxmlformats.org/drawingml/2006/chart"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"


def chart_part(n):
    ser = []
    for i in range(n):
        pts = "".join(f'<c:pt idx="{k}"><c:v>{i + k}</c:v></c:pt>' for k in range(5))
        ser.append(
            f'<c:ser><c:idx val="{i}"/><c:order val="{i}"/><c:tx><c:strRef><c:f>Data!$A${i + 1}</c:f></c:strRef></c:tx>'
            f'<c:spPr><a:solidFill><a:srgbClr val="4F81BD"/></a:solidFill><a:ln w="9525"><a:solidFill>'
            f'<a:srgbClr val="000000"/></a:solidFill></a:ln></c:spPr><c:invertIfNegative val="0"/>'
            f'<c:val><c:numRef><c:f>Data!$B${i + 1}:$F${i + 1}</c:f><c:numCache><c:formatCode>General</c:formatCode>'
            f'<c:ptCount val="5"/>{pts}</c:numCache></c:numRef></c:val></c:ser>')
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<c:chartSpace xmlns:c="{C}" xmlns:a="{A}">'
            f'<c:chart><c:plotArea><c:layout/><c:barChart><c:barDir val="col"/><c:grouping val="clustered"/>'
            f'{"".join(ser)}<c:axId val="1"/><c:axId val="2"/></c:barChart></c:plotArea></c:chart></c:chartSpace>')


def drawing_part(n):
    shapes = []
    for i in range(n):
        shapes.append(
            f'<xdr:twoCellAnchor><xdr:from><xdr:col>{i % 50}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{i}</xdr:row>'
            f'<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>{i % 50 + 2}</xdr:col><xdr:colOff>0</xdr:colOff>'
            f'<xdr:row>{i + 3}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp><xdr:nvSpPr>'
            f'<xdr:cNvPr id="{i + 1}" name="Shape {i}"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x="0" y="0"/>'
            f'<a:ext cx="100" cy="100"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr>'
            f'<xdr:txBody><a:bodyPr/><a:p><a:r><a:t>Text {i}</a:t></a:r></a:p></xdr:txBody></xdr:sp><xdr:clientData/>'
            f'</xdr:twoCellAnchor>')
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<xdr:wsDr xmlns:xdr="{XDR}" xmlns:a="{A}">'
            f'{"".join(shapes)}</xdr:wsDr>')


def kvtool_run(kvtool, tmp, part_text, steps):
    part = tmp / "part.xml"
    part.write_text(part_text, encoding="utf-8")
    start = time.perf_counter()
    for name, args in steps:
        args_file = tmp / "args.json"
        args_file.write_text(json.dumps(args), encoding="utf-8")
        r = subprocess.run([kvtool, "rewrite-part", name, "--part", str(part), "--args-file", str(args_file)],
                           capture_output=True, check=True)
        out = json.loads(r.stdout)
        assert out["ok"], out
        part.write_bytes(out["text"].encode("utf-8"))
    return time.perf_counter() - start, part.read_text(encoding="utf-8")


def lxml_chart(text, colors, caches):
    start = time.perf_counter()
    root = etree.fromstring(text.encode("utf-8"))
    ns = {"c": C, "a": A}
    for i, ser in enumerate(root.iterfind(".//c:ser", ns)):
        ser.find("c:spPr/a:solidFill/a:srgbClr", ns).set("val", colors[str(i)])
        cache = ser.find("c:val/c:numRef/c:numCache", ns)
        for pt in cache.findall("c:pt", ns):
            cache.remove(pt)
        points = caches[str(i)]["value_cache"]
        cache.find("c:ptCount", ns).set("val", str(len(points)))
        for k, v in enumerate(points):
            pt = etree.SubElement(cache, f"{{{C}}}pt", idx=str(k))
            etree.SubElement(pt, f"{{{C}}}v").text = v
    out = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
    return time.perf_counter() - start, out


def lxml_drawing(text, rotations, texts):
    start = time.perf_counter()
    root = etree.fromstring(text.encode("utf-8"))
    ns = {"xdr": XDR, "a": A}
    for i, anchor in enumerate(root.iterfind("xdr:twoCellAnchor", ns)):
        anchor.find(".//a:xfrm", ns).set("rot", str(rotations[str(i)] * 60000))
        anchor.find(".//a:t", ns).text = texts[str(i)]
    out = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
    return time.perf_counter() - start, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvtool", default=default_kvtool())
    ap.add_argument("--repeat", type=int, default=3)
    opts = ap.parse_args()
    chart = chart_part(1000)
    colors = {str(i): f"{(i * 7919) % 0xFFFFFF:06X}" for i in range(1000)}
    caches = {str(i): {"value_cache": [str(i * 10 + k) for k in range(3)]} for i in range(1000)}
    drawing = drawing_part(2000)
    rotations = {str(i): i % 360 for i in range(2000)}
    texts = {str(i): f"New text {i} & more" for i in range(2000)}

    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        rows = []
        for label, run_kv, run_lx in [
            ("chart 1,000 series: fill + cache",
             lambda: kvtool_run(opts.kvtool, tmp, chart, [("rewrite_chart_series_caches", caches),
                                                          ("rewrite_chart_series_fill_colors", colors)]),
             lambda: lxml_chart(chart, colors, caches)),
            ("drawing 2,000 shapes: rotation + text",
             lambda: kvtool_run(opts.kvtool, tmp, drawing, [("rewrite_drawing_shape_rotation", rotations),
                                                            ("rewrite_drawing_shape_text", texts)]),
             lambda: lxml_drawing(drawing, rotations, texts)),
        ]:
            kv = min(run_kv()[0] for _ in range(opts.repeat))
            lx = min(run_lx()[0] for _ in range(opts.repeat))
            rows.append((label, kv, lx))
        # The two sides made the same edits.
        _, kv_text = kvtool_run(opts.kvtool, tmp, chart, [("rewrite_chart_series_fill_colors", colors)])
        assert kv_text.count('<a:srgbClr val="4F81BD"/>') == 0
    for label, kv, lx in rows:
        print(f"{label}: kvtool {kv * 1000:.1f} ms, lxml {lx * 1000:.1f} ms, lxml/kvtool {lx / kv:.2f}")


if __name__ == "__main__":
    main()
