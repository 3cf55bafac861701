"""The result side of an area run, as the SDK meets it: the service's tile results arrive one
archive per tile, are merged into one area grid, and the grid becomes a PNG.

The service is played here by `service_archive`: it writes each tile's wind-speed grid as a
numeric-grid result frame (byte by byte from the frame layout, with `struct` and `array`) and
zips it (one tile in three as a GZIP member), as the service returns results. Run it alone with
`python examples/area_result.py [--out DIR]`.
"""

import argparse
import array
import gzip
import io
import json
import math
import pathlib
import struct
import sys
import zipfile

import ombrival_core as om

OUT = pathlib.Path(__file__).parent / "out"

# The area: a pentagon of about 720 × 510 m.
RING = [[6.1400, 46.2000], [6.1490, 46.2004], [6.1482, 46.2040], [6.1440, 46.2046],
        [6.1396, 46.2028], [6.1400, 46.2000]]
POLYGON = json.dumps({"type": "Polygon", "coordinates": [RING]})
ANALYSIS = "wind-speed"

# Buildings as (west, south, east, north) in metres from the area's south-west corner: the
# simulated grid has no value inside them.
BUILDINGS = [(120, 90, 190, 150), (300, 60, 340, 200), (420, 300, 520, 350), (560, 140, 610, 230),
             (220, 330, 270, 420)]
# A few cells of a faulty tile edge read 40 m/s: the trimmed legend range leaves them out.
SPIKES = [(10, 300), (11, 300), (12, 301), (400, 10)]


# ------------------------------------------------------------------ the service's side

def wind_field(x0, y0, rows, cols):
    """Wind speed (m/s) at 1.5 m over `rows` × `cols` cells whose south-west cell starts at
    (x0, y0) metres: a westerly with wakes east of every building. Row 0 is the southern row;
    cells are one metre, as in the wind preset."""
    col_part = [3.0 + 0.0015 * (x0 + j) + 0.6 * math.sin((x0 + j) / 85.0) for j in range(cols)]
    out = []
    for i in range(rows):
        y = y0 + i + 0.5
        row_gain = 0.5 * math.cos(y / 60.0)
        row = [v + row_gain for v in col_part]
        for west, south, east, north in BUILDINGS:
            if not south <= y < north:
                continue
            for j in range(max(0, west - x0), min(cols, east - x0)):
                row[j] = math.nan
            for j in range(max(0, east - x0), min(cols, east - x0 + 400)):
                row[j] *= 1.0 - 0.55 * math.exp(-(x0 + j - east) / 70.0)
        for sx, sy in SPIKES:
            if math.floor(y) == sy and 0 <= sx - x0 < cols:
                row[sx - x0] = 40.0
        out.extend(row)
    return out


def numeric_grid_frame(rows, cols, values):
    """An OMBF numeric-grid frame (family 2): f32 values (missing cells stored as zero) in
    section 1, their validity bitmap (least significant bit first) in section 2."""
    valid = [v == v for v in values]
    data = array.array("f", (v if ok else 0.0 for v, ok in zip(values, valid)))
    if sys.byteorder != "little":
        data.byteswap()
    bitmap = bytearray((len(values) + 7) // 8)
    for i, ok in enumerate(valid):
        if ok:
            bitmap[i >> 3] |= 1 << (i & 7)
    metadata = json.dumps({"schemaVersion": 1, "shape": [rows, cols], "root": "object"},
                          separators=(",", ":")).encode()
    sections = [(1, 4, len(values), data.tobytes()), (2, 1, len(bitmap), bytes(bitmap))]

    def pad8(n):
        return -n % 8

    at = 32 + 32 * len(sections) + len(metadata)
    at += pad8(at)
    records, body = b"", b""
    for role, dtype, count, payload in sections:
        records += struct.pack("<HBBIQQQ", role, dtype, 0, 0, count, at + len(body), len(payload))
        body += payload + bytes(pad8(len(payload)))
    head_len = 32 + len(records) + len(metadata)
    total = head_len + pad8(head_len) + len(body)
    header = b"OMBF\r\n\x1a\n" + struct.pack("<HHIIIQ", 1, 2, 0, len(metadata), len(sections), total)
    return header + records + metadata + bytes(pad8(head_len)) + body


def service_archive(row, col, config, as_gzip=False):
    """The result of tile (row, col): the tile's own inference window, context included, row 0
    to the south, as one frame inside a one-entry ZIP (or a GZIP member)."""
    n, step = config["inference_size_cells"], config["step_cells"]
    margin = (n - step) // 2
    x0, y0 = col * step - margin, row * step - margin
    frame = numeric_grid_frame(n, n, wind_field(x0, y0, n, n))
    if as_gzip:
        return gzip.compress(frame, compresslevel=1)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("result.ombf", frame)
    return buf.getvalue()


# ------------------------------------------------------------------ the SDK's side

def run(out_dir):
    config = json.loads(om.get_tiling_config(ANALYSIS))
    tiles = json.loads(om.generate_tiles_for_polygon(POLYGON, ANALYSIS))["tiles"]
    num_rows, num_cols = len(tiles), len(tiles[0])
    print(f"\n{ANALYSIS} over the area: {num_rows} × {num_cols} tiles of "
          f"{config['inference_size_cells']}² cells, {config['cell_size_m']} m each")

    merger = om.AreaGridMerger(num_rows, num_cols, json.dumps(config), POLYGON)
    for r, tile_row in enumerate(tiles):
        for c, tile in enumerate(tile_row):
            if tile["empty"]:
                continue
            archive = service_archive(r, c, config, as_gzip=(r + c) % 3 == 2)
            if (r, c) == (0, 1):
                # A download cut short: the tile is reported, not merged, and fetched again.
                reason = merger.push(r, c, archive[: len(archive) // 2])
                print(f"  tile ({r}, {c}) not usable: {reason}; downloaded again")
            reason = merger.push(r, c, archive)
            if reason is not None:
                raise SystemExit(f"tile ({r}, {c}) not usable: {reason}")
    grid = merger.finish()
    rows, cols = grid["shape"]
    print(f"  merged grid: {rows} × {cols} cells of {grid['values_dtype']}, "
          f"values {grid['min_legend']:.2f} to {grid['max_legend']:.2f} m/s")

    lo, hi = om.legend_range(grid["values"], "trimmed", dtype=grid["values_dtype"])
    png = om.grid_to_png(grid["values"], cols, rows, lo, hi, reverse_rows=True)
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / f"{ANALYSIS}.png"
    path.write_bytes(png)
    width, height = struct.unpack(">II", png[16:24])
    print(f"  {path}: {width} × {height} px, {len(png)} bytes")
    print(f"  legend (2nd to 98th percentile): {lo:.2f} to {hi:.2f} m/s")
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=OUT, help="where the PNG is written")
    run(parser.parse_args(argv).out)


if __name__ == "__main__":
    main()
