"""The quoted form of messages: which characters it escapes, against Python's own unicodedata
when both read the same Unicode version, and the committed table against its generator."""

import pathlib
import subprocess
import sys
import unicodedata

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "scripts" / "gen_quoted_form_table.py"

# Other_Grapheme_Extend is not in unicodedata; the generator carries the list of its version.
sys.path.insert(0, str(GENERATOR.parent))
try:
    import gen_quoted_form_table as generator
finally:
    sys.path.pop(0)


@pytest.fixture(scope="module")
def same_version(hooks):
    version = hooks.quoted_form_unicode_version()
    if unicodedata.unidata_version != version:
        pytest.skip(f"unicodedata is {unicodedata.unidata_version}, the table {version}")
    return version


def expected_escape(cp):
    category = unicodedata.category(chr(cp))
    if category in ("Cc", "Cf", "Co", "Cn", "Zl", "Zp", "Mn", "Me"):
        return True
    if category == "Zs":
        return cp != 0x20
    return any(first <= cp <= last for first, last in generator.OTHER_GRAPHEME_EXTEND)


FIXED = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}


def shown(cp):
    ch = chr(cp)
    if ch in FIXED:
        return '"' + FIXED[ch] + '"'
    return f'"\\u{{{cp:x}}}"' if expected_escape(cp) else f'"{ch}"'


# Every code point of the first planes' starts and a stride through all of them (a shifted or
# truncated table shows up wherever a boundary moves), surrogates excepted: a str cannot carry
# them to the kernel as UTF-8.
SAMPLE = sorted(set(range(0x0, 0x800)) | set(range(0x800, 0x110000, 61))
                | {0x0301, 0x200B, 0x00AD, 0x2028, 0x2029, 0x1F600, 0xFE0F, 0x200D, 0x0CD5,
                   0xE0020, 0xE007F, 0xE0080, 0xF0000, 0x10FFFD, 0x10FFFF, 0x3000, 0x0020})
SAMPLE = [cp for cp in SAMPLE if not 0xD800 <= cp <= 0xDFFF]


def test_escapes_follow_unicodedata(hooks, same_version):
    wrong = [hex(cp) for cp in SAMPLE if hooks.quote_text(chr(cp)) != shown(cp)]
    assert wrong == []


def test_committed_table_is_the_generators_output(same_version):
    r = subprocess.run([sys.executable, str(GENERATOR), "--check"], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr

