"""The gbXML reader alone (decoding and the XML tree, through the test hooks) against
lxml.etree.fromstring on about 100 MB: the Campus of 11_Jay_St.xml repeated inside one root.
Targets: at least 1x lxml's speed, and a peak memory growth below lxml's (each measured in a
fresh process). The full read is benchmarked with the surfaces stage."""

import os
import subprocess
import sys
import tempfile

from harness import compare, load_hooks

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data",
                      "gbxml", "11_Jay_St.xml")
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


def main():
    hooks = load_hooks()
    if hooks is None:
        sys.exit("build the C++ tests first (the reader is reached through the test hooks)")
    from lxml import etree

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
