"""Writes f16_widened.bin.gz: every binary16 pattern widened by NumPy, as float32 bit patterns
(little-endian, pattern order). The kernel's two widening paths are checked against it."""
import gzip
import pathlib

import numpy as np

table = np.arange(65536, dtype=np.uint16).view(np.float16).astype(np.float32)
out = pathlib.Path(__file__).with_name("f16_widened.bin.gz")
out.write_bytes(gzip.compress(table.astype("<f4").tobytes(), mtime=0))
