"""A tour of what the kernel does today: a small bundled request, then the result side of an area
run (tile archives merged, coloured and written as a PNG under examples/out/, or --out DIR)."""

import argparse
import array
import hashlib
import json
import pathlib

import ombrival_core as om

import area_result

DATA = pathlib.Path(__file__).parent / "data"

# A unit cube wound inward: 8 corners, 12 triangles.
CUBE = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1]
INWARD = [0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 5, 1, 0, 4, 5,
          1, 6, 2, 1, 5, 6, 2, 7, 3, 2, 6, 7, 3, 4, 0, 3, 7, 4]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=area_result.OUT,
                        help="where the area PNG is written")
    out_dir = parser.parse_args(argv).out

    functions = [n for n in om.__all__ if callable(getattr(om, n))]
    print(f"ombrival_core {om.__core_version__}: {len(functions)} functions")

    payload = (DATA / "sample_payload.json").read_bytes()
    archive = om.zip_payload_json(payload)
    print(f"\npayload.json: {len(payload)} bytes -> archive {len(archive)} bytes, "
          f"sha256 {hashlib.sha256(archive).hexdigest()}")
    request = json.loads(payload)
    print("config_hash of its config:", om.config_hash(json.dumps(request["config"])))

    # The same mesh as JSON and as wire blobs is one mesh, with one content hash.
    blobs = om.pack_mesh(CUBE, INWARD)
    as_json = {"coordinates": CUBE, "indices": INWARD}
    print("\nmesh leaf:               ", om.entity_hash_mesh(CUBE, INWARD))
    print("geometries group (JSON): ", om.geometry_group_hash("geometries", json.dumps({"b1": as_json})))
    print("geometries group (blobs):", om.geometry_group_hash("geometries", json.dumps({"b1": blobs})))

    # A ninth vertex duplicates corner 4 and one triangle uses it: welded, then turned outward.
    coords = array.array("f", CUBE + [0, 0, 1]).tobytes()
    faces = array.array("I", INWARD[:-3] + [3, 7, 8]).tobytes()
    _, _, report = om.clean_mesh(coords, faces)
    print("\nclean_mesh of the inward cube with a split corner:",
          {k: v for k, v in report.items() if v})

    print("\nterrain cap for index arrays of 900000 and 700002 values:",
          om.terrain_triangle_cap([900000, 700002]))

    area_result.run(out_dir)


if __name__ == "__main__":
    main()
