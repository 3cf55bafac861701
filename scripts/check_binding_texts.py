#!/usr/bin/env python3
"""Lists the string literals of the Python bindings that are texts of their own.

The boundary writes no text of its own: refusals, fixed words and result keys come from the
kernel's tables, and the boundary's calling-convention texts live in one table
(bindings/python/src/boundary/boundary_texts.h). What a wrapper file may still spell out:

  - the text signatures, docstrings and module strings passed to the registration macros
    (OM_FUNCTION*, OM_METHOD*, OM_HOST_METHOD, OM_GETTER, OM_CONSTRUCTOR, OM_CLASS_TYPE*,
    OM_REGISTERED_CLASS_TYPE*), and
    docstring constants (a variable named k...Doc, a macro named ..._DOC);
  - parameter names: a literal that names a parameter of a signature in the same file;
  - registration and host names: the group names of registration_table.h and dunder names
    (__all__, __name__, __core_version__, ...);
  - #include paths, static_assert messages and the empty text.

Every other literal is listed as file:line, its category and its text; the exit status is 1 when
there is any. The categories are a heuristic: "result key" for a literal given to dict_set,
"text" for the rest.

    python3 scripts/check_binding_texts.py [--root DIR]
"""

from __future__ import annotations

import argparse
import re
import sys
from dataclasses import dataclass
from pathlib import Path

BINDINGS = Path("bindings/python/src")
TABLE_FILE = "boundary/boundary_texts.h"
REGISTRATION_FILE = "registration_table.h"

# Macros whose literal arguments are signatures, docstrings or module strings.
REGISTRATION_MACROS = {
    "OM_FUNCTION", "OM_FUNCTION_DOC", "OM_FUNCTION_NOARGS", "OM_METHOD", "OM_METHOD_DOC",
    "OM_HOST_METHOD", "OM_GETTER", "OM_CONSTRUCTOR", "OM_CLASS_TYPE",
    "OM_CLASS_TYPE_NO_CONSTRUCTOR", "OM_CLASS_TYPE_WITH_SLOTS", "OM_REGISTERED_CLASS_TYPE",
    "OM_REGISTERED_CLASS_TYPE_WITH_SLOTS", "OM_REGISTERED_CLASS_TYPE_NO_CONSTRUCTOR",
}
SIGNATURE_MACROS = {"OM_FUNCTION", "OM_FUNCTION_DOC", "OM_CONSTRUCTOR"}
METHOD_MACROS = {"OM_METHOD", "OM_METHOD_DOC", "OM_HOST_METHOD"}
# Literals the compiler reads: diagnostics and attribute arguments.
COMPILER_CALLS = {"static_assert", "tls_model", "__attribute__", "_Pragma"}

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
DUNDER = re.compile(r"__[A-Za-z0-9_]+__")


@dataclass
class Literal:
    start: int  # offset of the first literal of an adjacent run
    end: int  # offset just past its last literal
    line: int
    text: str  # the run's value, escapes left as written


def strip_and_collect(src: str) -> tuple[str, list[Literal]]:
    """The source with comments, character and string literals blanked (same length, newlines
    kept), and the string literals, adjacent ones joined."""
    out = list(src)
    literals: list[Literal] = []
    i, n = 0, len(src)

    def blank(a: int, b: int) -> None:
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "'" and not (i > 0 and (src[i - 1].isalnum() or src[i - 1] == "_")):
            j = i + 1
            while j < n and src[j] != "'":
                j += 2 if src[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
        elif c == '"':
            # a prefix (u8, L, u, U, R) is part of the literal
            p = i
            while p > 0 and (src[p - 1].isalnum() or src[p - 1] == "_"):
                p -= 1
            prefix = src[p:i]
            if prefix not in ("", "u8", "L", "u", "U", "R", "u8R", "LR", "uR", "UR"):
                p, prefix = i, ""
            if prefix.endswith("R"):
                k = src.index("(", i)
                delim = ")" + src[i + 1:k] + '"'
                j = src.index(delim, k) + len(delim)
                value = src[k + 1:j - len(delim)]
            else:
                j = i + 1
                while j < n and src[j] != '"':
                    j += 2 if src[j] == "\\" else 1
                value = src[i + 1:j]
                j += 1
            blank(p, j)
            literals.append(Literal(p, j, src.count("\n", 0, p) + 1, value))
            i = j
        else:
            i += 1
    stripped = "".join(out)
    # join literals separated only by blanks (and the backslashes of a macro's lines)
    joined: list[Literal] = []
    for lit in literals:
        if joined and stripped[joined[-1].end:lit.start].replace("\\", "").strip() == "":
            joined[-1].text += lit.text
            joined[-1].end = lit.end
        else:
            joined.append(lit)
    return stripped, joined


def enclosing_call(stripped: str, pos: int) -> str | None:
    """The name before the innermost unclosed '(' around pos, within the statement."""
    depth = 0
    i = pos - 1
    while i >= 0:
        c = stripped[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                if c == "[":
                    return None
                j = i - 1
                while j >= 0 and stripped[j] in " \t\n\\":
                    j -= 1
                k = j
                while k >= 0 and (stripped[k].isalnum() or stripped[k] == "_"):
                    k -= 1
                return stripped[k + 1:j + 1] or None
            depth -= 1
        elif c in ";{}" and depth == 0:
            # a brace opened by an initialiser belongs to the statement; keep looking
            if c == "{":
                i -= 1
                continue
            return None
        i -= 1
    return None


def statement_head(stripped: str, pos: int) -> str:
    """The text of the statement before pos (back to the previous ';', '{' or '}' at depth 0,
    or the start of a #define line)."""
    i = pos - 1
    depth = 0
    while i >= 0:
        c = stripped[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0 and c == "{":
                break
            depth -= 1 if depth else 0
        elif c == ";" and depth == 0:
            break
        elif c == "\n" and stripped[i + 1:].lstrip().startswith("#"):
            break
        i -= 1
    return stripped[i + 1:pos]


def signature_params(sig: str) -> set[str]:
    body = sig.strip()[1:-1]
    names = set()
    for item in body.split(","):
        item = item.strip()
        if item in ("", "*", "/"):
            continue
        name = item.split("=", 1)[0].strip()
        if IDENTIFIER.fullmatch(name):
            names.add(name)
    return names


def registration_names(root: Path) -> set[str]:
    """The group and row names of the registration list."""
    path = root / BINDINGS / REGISTRATION_FILE
    names: set[str] = set()
    for group, name in re.findall(r"\b(?:F|C|P|PC)\((\w+),\s*(\w+)(?:,\s*\w+)?\)", path.read_text()):
        names.update((group, name))
    return names


def check_file(path: Path, rel: str, registered: set[str]) -> list[tuple[int, str, str]]:
    src = path.read_text()
    stripped, literals = strip_and_collect(src)
    if rel == TABLE_FILE:
        return []
    params: set[str] = set()
    for lit in literals:
        call = enclosing_call(stripped, lit.start)
        if call in SIGNATURE_MACROS | METHOD_MACROS and lit.text.startswith("("):
            params |= signature_params(lit.text)
    found = []
    for lit in literals:
        line_start = src.rfind("\n", 0, lit.start) + 1
        line_text = src[line_start:src.find("\n", lit.start)]
        if re.match(r"\s*#\s*include\b", line_text):
            continue
        if lit.text == "":
            continue
        call = enclosing_call(stripped, lit.start)
        if call in REGISTRATION_MACROS or call in COMPILER_CALLS:
            continue
        head = statement_head(stripped, lit.start)
        if re.search(r"\bk\w*Doc\s*=", head) or re.match(r"\s*#\s*define\s+\w+_DOC\b", head):
            continue
        if DUNDER.fullmatch(lit.text):
            continue
        if IDENTIFIER.fullmatch(lit.text) and (lit.text in params or lit.text in registered):
            if call != "dict_set":
                continue
        category = "result key" if call == "dict_set" else "text"
        found.append((lit.line, category, lit.text))
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    base = args.root / BINDINGS
    registered = registration_names(args.root)
    total = 0
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(base).as_posix()
        for line, category, text in check_file(path, rel, registered):
            print(f"{BINDINGS / rel}:{line}: {category}: \"{text}\"")
            total += 1
    if total:
        print(f"{total} literal(s) in the bindings are texts of their own: move them into the "
              f"kernel's tables (or, for the boundary's calling convention, {TABLE_FILE})",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
