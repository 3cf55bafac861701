"""gbXML import.

- The reader alone (decoding and the XML tree, through the test hooks) against
  lxml.etree.fromstring on about 100 MB: the Campus of 11_Jay_St.xml repeated inside one root.
  Targets: at least 1x lxml's speed, and a peak memory growth below lxml's (each measured in a
  fresh process).
- `analytical_from_gbxml` of 11_Jay_St.xml, and of its Spaces and Surfaces x10 (new ids), against
  lxml plus the same reading in Python (the tests' reference, tests/python/gbxml_reference.py).
  Target: at least 5x.
- One zone of 20,000 small surfaces (a split curtain wall, every panel wound inward: the worst
  case of the quadratic ray test): the full read, the orientation pass alone (hooks) and the
  share of ray tests the boxes settle. No target; reported.
"""

import os
import re
import subprocess
import sys
import tempfile

from harness import best_time, compare, load_hooks

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))
from real_data import data_path  # noqa: E402

SOURCE = data_path("gbxml", "11_Jay_St.xml")
TARGET_BYTES = 100_000_000


def big_document():
    data = open(SOURCE, "rb").read()
    start, end = data.index(b"<Campus"), data.index(b"</Campus>") + len(b"</Campus>")
    campus = data[start:end]
    copies = max(1, (TARGET_BYTES - len(data)) // len(campus) + 1)
    return data[:start] + campus * copies + data[end:]


PEAK = """
import sys
sys.path.insert(0, {hooks!r})
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
data = open({path!r}, "rb").read()
if {which!r} == "ours":
    import _ombrival_test_hooks as h
    run = lambda: h.gbxml_tree_elements(data)
else:
    from lxml import etree
    parser = etree.XMLParser(huge_tree=True)
    run = lambda: etree.fromstring(data, parser)
open("/proc/self/clear_refs", "w").write("5")
before = status("VmRSS:")
tree = run()
print(status("VmHWM:") - before)
"""


def peak_growth(path, which):
    hooks_dir = os.path.dirname(load_hooks().__file__)
    code = PEAK.format(hooks=hooks_dir, path=path, which=which)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return int(out.stdout)


def copies_of_spaces_and_surfaces(data, n):
    """The document with every Space and Surface repeated n times; copy k's ids, spaceIdRef and
    surfaceIdRef values start with "k{k}-", so each copy is its own set of zones."""
    text = data.decode("utf-8-sig")
    out = text
    for tag in ("Space", "Surface"):
        blocks = re.findall(rf"<{tag}\s.*?</{tag}>", text, flags=re.S)
        end = out.rindex(f"</{tag}>") + len(f"</{tag}>")
        extra = "".join(re.sub(r'(\s)(id|spaceIdRef|surfaceIdRef)="', rf'\1\2="k{k}-', b)
                        for k in range(1, n) for b in blocks)
        out = out[:end] + extra + out[end:]
    return out.encode()


def curtain_wall(columns=500, rows=10, panel=0.7):
    """One zone: a floor, a roof and four walls each split into rows x columns panels of
    panel x panel metres (20,000 for the defaults), all wound inward."""
    side = columns * panel
    height = rows * panel

    def loop(points):
        return "<PlanarGeometry><PolyLoop>" + "".join(
            "<CartesianPoint>" + "".join(f"<Coordinate>{c!r}</Coordinate>" for c in p)
            + "</CartesianPoint>" for p in points) + "</PolyLoop></PlanarGeometry>"

    def surface(sid, stype, points):
        return (f'<Surface id="{sid}" surfaceType="{stype}"><AdjacentSpaceId spaceIdRef="z"/>'
                f"{loop(points)}</Surface>")

    parts = [surface("floor", "SlabOnGrade", [(0.0, 0.0, 0.0), (0.0, side, 0.0), (side, side, 0.0),
                                              (side, 0.0, 0.0)]),
             surface("roof", "Roof", [(0.0, 0.0, height), (side, 0.0, height),
                                      (side, side, height), (0.0, side, height)])]
    # Each wall by its origin and its along-wall direction, the panels wound towards the inside.
    walls = [((0.0, 0.0), (1.0, 0.0)), ((side, 0.0), (0.0, 1.0)), ((side, side), (-1.0, 0.0)),
             ((0.0, side), (0.0, -1.0))]
    for w, ((ox, oy), (ux, uy)) in enumerate(walls):
        for r in range(rows):
            for c in range(columns):
                a, b = c * panel, (c + 1) * panel
                z0, z1 = r * panel, (r + 1) * panel
                p = [(ox + ux * a, oy + uy * a, z0), (ox + ux * a, oy + uy * a, z1),
                     (ox + ux * b, oy + uy * b, z1), (ox + ux * b, oy + uy * b, z0)]
                parts.append(surface(f"w{w}-{r}-{c}", "ExteriorWall", p))
    return (f'<gbXML lengthUnit="Meters"><Campus><Building id="b"><Space id="z"/></Building>'
            f'{"".join(parts)}</Campus></gbXML>').encode()


def model_benchmarks(hooks):
    import ombrival_core as oc
    from lxml import etree
    from gbxml_reference import model_json

    data = open(SOURCE, "rb").read()
    parser = etree.XMLParser(huge_tree=True)
    assert oc.analytical_from_gbxml(data) == model_json(data)
    compare("analytical_from_gbxml: 11_Jay_St.xml (967 KB)",
            lambda: oc.analytical_from_gbxml(data),
            {"lxml + Python reading": lambda: model_json(data),
             "lxml parse alone": lambda: etree.fromstring(data, parser)},
            repeat=7, target=("lxml + Python reading", 5.0))
    big = copies_of_spaces_and_surfaces(data, 10)
    assert oc.analytical_from_gbxml(big) == model_json(big)
    compare(f"analytical_from_gbxml: its Spaces and Surfaces x10 ({len(big) / 1e6:.1f} MB)",
            lambda: oc.analytical_from_gbxml(big),
            {"lxml + Python reading": lambda: model_json(big)},
            repeat=5, target=("lxml + Python reading", 5.0))

    wall = curtain_wall()
    t = best_time(lambda: oc.analytical_from_gbxml(wall), repeat=3)
    seconds, tests, skipped = hooks.gbxml_ray_stats(wall)
    print(f"one zone of 20,002 surfaces (20,000 panels wound inward), {len(wall) / 1e6:.1f} MB")
    print(f"  analytical_from_gbxml {t * 1e3:10.1f} ms; orientation pass {seconds * 1e3:.1f} ms")
    print(f"  ray tests {tests:,}, settled by the boxes {skipped:,} ({skipped / tests:.4%})")


def main():
    hooks = load_hooks()
    if hooks is None:
        sys.exit("build the C++ tests first (the reader is reached through the test hooks)")
    from lxml import etree

    model_benchmarks(hooks)
    if "--models-only" in sys.argv:
        return
    data = big_document()
    parser = etree.XMLParser(huge_tree=True)
    print(f"document: {len(data) / 1e6:.1f} MB, {hooks.gbxml_tree_elements(data):,} elements")
    compare("XML reader: tree of the whole document",
            lambda: hooks.gbxml_tree_elements(data),
            {"lxml.etree.fromstring": lambda: etree.fromstring(data, parser)},
            repeat=3, target=("lxml.etree.fromstring", 1.0))

    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(data)
    try:
        ours, lxml_peak = peak_growth(f.name, "ours"), peak_growth(f.name, "lxml")
    finally:
        os.unlink(f.name)
    print(f"peak memory growth: ours {ours / 1e6:.1f} MB, lxml {lxml_peak / 1e6:.1f} MB "
          f"({ours / len(data):.2f}x and {lxml_peak / len(data):.2f}x the document)")
    print(f"  target: below lxml's: {'met' if ours < lxml_peak else 'MISSED'}")


if __name__ == "__main__":
    main()
