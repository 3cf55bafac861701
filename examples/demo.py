"""A tour of what the kernel does today: version, and a request body packed as the one-entry
archive the service accepts."""

import hashlib
import pathlib

import ombrival_core as om

DATA = pathlib.Path(__file__).parent / "data"


def main():
    print(f"ombrival_core {om.__core_version__}: {len(om.__all__) - 1} functions and classes")

    payload = (DATA / "sample_payload.json").read_bytes()
    archive = om.zip_payload_json(payload)
    print(f"payload.json: {len(payload)} bytes -> archive {len(archive)} bytes, "
          f"sha256 {hashlib.sha256(archive).hexdigest()}")

    print("terrain cap for index arrays of 900000 and 700002 values:",
          om.terrain_triangle_cap([900000, 700002]))


if __name__ == "__main__":
    main()
