"""The real files the tests and benchmarks read: tests/data, carried by the repository with each
folder's licence and the files' provenance (tests/data/README.md). Nothing outside the repository
is read, and a missing file is an error, never a skip."""

import os

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")


def data_path(*parts):
    """The path of a real file, given as its folder and name below tests/data."""
    return os.path.join(DATA, *parts)


def read_data(*parts):
    """The bytes of a real file below tests/data."""
    with open(data_path(*parts), "rb") as f:
        return f.read()
