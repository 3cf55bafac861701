"""A small FlatGeobuf writer for test fixtures: our own FlatBuffers layout (tables written
front to back, children after the fields that point at them, every position aligned from the
size prefix as writers do), a packed R-tree in feature order, and raw hooks to damage a file.

Only what the tests need; GDAL reads its files back, which checks the writer independently.
"""

import math
import struct

MAGIC = b"fgb\x03fgb\x00"

# Geometry types and column types, by their wire codes.
UNKNOWN, POINT, LINESTRING, POLYGON, MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, COLLECTION = range(8)
(BYTE, UBYTE, BOOL, SHORT, USHORT, INT, UINT, LONG, ULONG, FLOAT, DOUBLE, STRING, JSON, DATETIME,
 BINARY) = range(15)

_SCALAR = {"u8": ("<B", 1), "bool": ("<B", 1), "u16": ("<H", 2), "i32": ("<i", 4),
           "u32": ("<I", 4), "u64": ("<Q", 8), "f64": ("<d", 8)}
_VECTOR = {"vec_u8": ("<B", 1), "vec_u32": ("<I", 4), "vec_f64": ("<d", 8)}


class Table:
    """A table: {field index: (kind, value)}; kinds are scalar codes, 'str', 'vec_*', 'table',
    'vec_table'."""

    def __init__(self, **fields):
        self.fields = dict(fields)

    def set(self, index, kind, value):
        self.fields[index] = (kind, value)
        return self


class _Buffer:
    def __init__(self):
        self.b = bytearray(8)  # size prefix and root offset, filled at the end

    def align(self, n, extra=0):
        while (len(self.b) + extra) % n:
            self.b.append(0)

    def put(self, fmt, value):
        pos = len(self.b)
        self.b += struct.pack(fmt, value)
        return pos

    def place(self, kind, value):
        """Places a child object after everything so far; returns its position."""
        if kind == "table":
            return self.table(value)
        if kind == "str":
            self.align(4)
            data = value.encode() if isinstance(value, str) else bytes(value)
            pos = self.put("<I", len(data))
            self.b += data + b"\0"
            return pos
        if kind in _VECTOR:
            fmt, size = _VECTOR[kind]
            self.align(max(size, 4), 4)
            pos = self.put("<I", len(value))
            if kind == "vec_u8":
                self.b += bytes(value)
            else:
                for v in value:
                    self.b += struct.pack(fmt, v)
            return pos
        if kind == "vec_table":
            self.align(4)
            pos = self.put("<I", len(value))
            slots = [self.put("<I", 0) for _ in value]
            for slot, child in zip(slots, value):
                at = self.table(child)
                struct.pack_into("<I", self.b, slot, at - slot)
            return pos
        raise ValueError(kind)

    def table(self, t):
        count = max(t.fields) + 1 if t.fields else 0
        # Inline layout: soffset, then fields largest first (each aligned within an 8-aligned table).
        order = sorted(t.fields, key=lambda i: -(_SCALAR.get(t.fields[i][0], ("", 4))[1]))
        layout, at = {}, 4
        for i in order:
            size = _SCALAR.get(t.fields[i][0], ("", 4))[1]
            at = (at + size - 1) // size * size
            layout[i] = at
            at += size
        inline = (at + 3) // 4 * 4
        self.align(2)
        vtable = len(self.b)
        self.b += struct.pack("<HH", 4 + 2 * count, inline)
        for i in range(count):
            self.b += struct.pack("<H", layout.get(i, 0))
        self.align(8)
        pos = len(self.b)
        self.b += bytes(inline)
        struct.pack_into("<i", self.b, pos, pos - vtable)
        children = []
        for i, (kind, value) in t.fields.items():
            if kind in _SCALAR:
                struct.pack_into(_SCALAR[kind][0], self.b, pos + layout[i], value)
            else:
                children.append((pos + layout[i], kind, value))
        for slot, kind, value in children:
            at = self.place(kind, value)
            struct.pack_into("<I", self.b, slot, at - slot)
        return pos


def size_prefixed(root):
    """The size-prefixed buffer of a root table."""
    buf = _Buffer()
    at = buf.table(root)
    buf.align(4)
    struct.pack_into("<I", buf.b, 4, at - 4)
    struct.pack_into("<I", buf.b, 0, len(buf.b) - 4)
    return bytes(buf.b)


def column(name, ctype):
    return Table().set(0, "str", name).set(1, "u8", ctype)


def header(geometry_type=UNKNOWN, columns=(), features_count=None, index_node_size=None, name="t"):
    t = Table().set(0, "str", name).set(2, "u8", geometry_type)
    if columns:
        t.set(7, "vec_table", [column(n, c) for n, c in columns])
    if features_count is not None:
        t.set(8, "u64", features_count)
    if index_node_size is not None:
        t.set(9, "u16", index_node_size)
    return t


def geometry(xy=None, ends=None, parts=None, gtype=None):
    t = Table()
    if ends is not None:
        t.set(0, "vec_u32", ends)
    if xy is not None:
        t.set(1, "vec_f64", [v for p in xy for v in p])
    if gtype is not None:
        t.set(6, "u8", gtype)
    if parts is not None:
        t.set(7, "vec_table", parts)
    return t


_PROPERTY = {BYTE: "<b", UBYTE: "<B", BOOL: "<?", SHORT: "<h", USHORT: "<H", INT: "<i",
             UINT: "<I", LONG: "<q", ULONG: "<Q", FLOAT: "<f", DOUBLE: "<d"}


def properties(values):
    """[(column index, column type, value)] as the properties bytes."""
    out = bytearray()
    for index, ctype, value in values:
        out += struct.pack("<H", index)
        if ctype in _PROPERTY:
            out += struct.pack(_PROPERTY[ctype], value)
        else:
            data = value.encode() if isinstance(value, str) else bytes(value)
            out += struct.pack("<I", len(data)) + data
    return bytes(out)


def feature(geom=None, props=None, raw_properties=None):
    t = Table()
    if geom is not None:
        t.set(0, "table", geom)
    if props is not None:
        raw_properties = properties(props)
    if raw_properties is not None:
        t.set(1, "vec_u8", raw_properties)
    return t


def _boxes_of(geom):
    xs, ys = [], []
    stack = [geom]
    while stack:
        g = stack.pop()
        kind_value = g.fields.get(1)
        if kind_value:
            flat = kind_value[1]
            xs += flat[0::2]
            ys += flat[1::2]
        if 7 in g.fields:
            stack += g.fields[7][1]
    return (min(xs), min(ys), max(xs), max(ys)) if xs else (math.nan,) * 4


def packed_rtree(boxes, offsets, node_size):
    """The index of leaves in the given order: levels root first, 40-byte items."""
    sizes = [len(boxes)]
    n = len(boxes)
    while True:
        n = -(-n // node_size)
        sizes.append(n)
        if n == 1:
            break
    total = sum(sizes)
    nodes = [None] * total
    end = total
    starts = []
    for size in sizes:
        starts.append(end - size)
        end -= size
    for i, (box, off) in enumerate(zip(boxes, offsets)):
        nodes[starts[0] + i] = (*box, off)
    for level in range(1, len(sizes)):
        for j in range(sizes[level]):
            first = starts[level - 1] + j * node_size
            last = min(first + node_size, starts[level - 1] + sizes[level - 1])
            kids = nodes[first:last]
            nodes[starts[level] + j] = (min(k[0] for k in kids), min(k[1] for k in kids),
                                        max(k[2] for k in kids), max(k[3] for k in kids), first)
    return b"".join(struct.pack("<ddddQ", *n) for n in nodes)


def fgb_file(head, features, node_size=16, index=True, boxes=None, count=None):
    """A whole file; `head` a header Table (features_count and index_node_size are set here).
    A feature given as bytes is taken as its size-prefixed body (pass `boxes` then)."""
    bodies = [f if isinstance(f, bytes) else size_prefixed(f) for f in features]
    head.set(8, "u64", len(features) if count is None else count)
    head.set(9, "u16", node_size if index else 0)
    out = MAGIC + size_prefixed(head)
    if index and features:
        offsets, at = [], 0
        for b in bodies:
            offsets.append(at)
            at += len(b)
        if boxes is None:
            boxes = [_boxes_of(f.fields[0][1]) if 0 in f.fields else (math.nan,) * 4
                     for f in features]
        out += packed_rtree(boxes, offsets, node_size)
    return out + b"".join(bodies)


def padded(body, extra):
    """A size-prefixed body with `extra` unreferenced bytes after its table."""
    return struct.pack("<I", len(body) - 4 + extra) + body[4:] + bytes(extra)
