"""Callers that lie, race or leave: host objects whose claims are false, keyword dicts changed by
another thread, arguments whose conversion changes other arguments, and threads still inside a
call when the interpreter exits."""

import ctypes
import hashlib
import io
import os
import struct
import subprocess
import sys
import textwrap
import threading
import zipfile

import pytest

import ombrival_core as om


# --- lying lengths --------------------------------------------------------------------------


def lying(base, claim):
    """A subclass of list or tuple whose __len__ answers `claim`, whatever it holds."""
    return type(f"Lying{base.__name__.title()}", (base,), {"__len__": lambda self: claim})


CLAIMS = [0, 1, 2**60]  # too short, too short by one (for two items), absurdly long


def honest_and_lying(items, bases=(list, tuple)):
    yield items
    for base in bases:
        for claim in CLAIMS + [len(items) + 3]:
            yield lying(base, claim)(items)


H = "ab" * 32
H2 = "cd" * 32

# (call taking one sequence, its items): every sequence converter behind a public function
SEQUENCE_CALLS = [
    (om.pack_coordinates, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    (om.recenter_f32, [1.0, 2.0, 3.0, 3.0, 4.0, 5.0]),
    (om.pack_indices, [0, 1, 2, 2, 1, 0]),
    (om.terrain_triangle_cap, [3, 6, 9]),
    (lambda s: om.compose_hash(s), [H, H2]),
    (lambda s: om.entity_hash_mesh(s, [0, 1, 2]), [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]),
    (lambda s: om.entity_hash_mesh([0.0] * 9, s), [0, 1, 2, 2, 1, 0]),
    (lambda s: om.entity_hash_instances("oak", s, "3"), [1.0, 2.0, 3.0, 4.0]),
    (lambda s: om.sensor_layout_hash(s, "all", 1.0, 0.1, 10), [H, H2]),
    (lambda s: om.pack_mesh(s, [0, 1, 2]), [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]),
    (lambda s: om.pack_mesh([0.0] * 9, s), [0, 1, 2, 2, 1, 0], (list,)),
    (lambda s: om.merge_terrain_mesh(s), [([0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0], [0, 1, 2]),
                                          ([5.0, 0.0, 0.0, 6.0, 0.0, 0.0, 5.0, 1.0, 0.0], [0, 1, 2])]),
    (lambda s: om.merge_terrain_mesh([(s, [0, 1, 2])]), [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]),
]


@pytest.mark.parametrize("call, items, bases", [c if len(c) == 3 else (*c, (list, tuple)) for c in SEQUENCE_CALLS])
def test_sequences_are_read_by_their_real_items(call, items, bases):
    expected = call(list(items))
    for seq in honest_and_lying(items, bases):
        assert call(seq) == expected, type(seq).__name__


class Claims:
    """A sequence that is neither list nor tuple and whose __len__ lies."""

    def __init__(self, items, claim):
        self.items, self.claim = items, claim

    def __len__(self):
        return self.claim

    def __getitem__(self, i):
        return self.items[i]  # IndexError past the real end


@pytest.mark.parametrize("claim", [2**60, 7])
def test_other_sequences_end_at_their_real_items(hooks, claim):
    values = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert om.pack_coordinates(Claims(values, claim)) == om.pack_coordinates(values)
    assert om.terrain_triangle_cap(Claims([3, 6], claim)) == om.terrain_triangle_cap([3, 6])
    # a fixed length is judged by the length such a sequence reports, never by reading past it
    with pytest.raises(ValueError, match=rf"^expected a sequence of length 3 \(got {claim}\)$"):
        hooks.convert_all(1, 2, f=Claims([1, 2, 3], claim))


def test_lying_lists_in_a_mesh_batch():
    coordinates = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    limits = dict(max_meshes=4, max_coordinate_values=100, max_indices=100, max_output_bytes=1000)
    expected = om.pack_mesh_batch(coordinates, [0, 1, 2], [(0, 9, 0, 3)], **limits)
    expected_bytes = om.pack_mesh_batch_bytes(b"\0" * 72, b"\0" * 12, [(0, 9, 0, 3)], **limits)
    for claim in CLAIMS:
        L = lying(list, claim)
        T = lying(tuple, claim)
        assert om.pack_mesh_batch(L(coordinates), L([0, 1, 2]), L([T((0, 9, 0, 3))]), **limits) == expected
        assert om.pack_mesh_batch_bytes(b"\0" * 72, b"\0" * 12, L([T((0, 9, 0, 3))]), **limits) == expected_bytes


@pytest.mark.parametrize("claim", CLAIMS)
def test_tuples_of_the_wrong_real_length_are_refused(claim):
    Pair = lying(tuple, claim)
    with pytest.raises(ValueError, match=r"^expected tuple of length 2, but got tuple of length 1$"):
        om.merge_terrain_leaf([Pair(([0.0, 0.0, 0.0],))])
    Quad = lying(tuple, claim)
    limits = dict(max_meshes=4, max_coordinate_values=100, max_indices=100, max_output_bytes=1000)
    with pytest.raises(ValueError, match=r"^expected tuple of length 4, but got tuple of length 3$"):
        om.pack_mesh_batch([0.0] * 9, [0, 1, 2], [Quad((0, 9, 0))], **limits)


@pytest.mark.parametrize("claim", CLAIMS + [5])
def test_fixed_length_sequences_count_real_items(hooks, claim):
    for base in (list, tuple):
        f = lying(base, claim)([1, 2, 3])
        assert hooks.convert_all(1, 2, f=f)[5] == (1.0, 2.0, 3.0)
        with pytest.raises(ValueError, match=r"^expected a sequence of length 3 \(got 2\)$"):
            hooks.convert_all(1, 2, f=lying(base, claim)([1, 2]))


def test_a_list_changed_by_a_conversion_is_read_as_it_now_is():
    grow = [0.0, 0.0]

    class Growing:
        def __float__(self):
            grow.append(7.0)
            return 1.0

    grow.insert(0, Growing())
    # the list holds four items once the first is converted: they are all read
    with pytest.raises(ValueError, match="coordinates length 4 is not a multiple of 3"):
        om.pack_coordinates(grow)

    shrink = [0.0, 0.0, 0.0]

    class Shrinking:
        def __float__(self):
            del shrink[1:]
            return 1.0

    shrink[0] = Shrinking()
    with pytest.raises(ValueError, match="coordinates length 1 is not a multiple of 3"):
        om.pack_coordinates(shrink)


def test_limits_are_converted_before_the_lists_are_measured():
    coordinates = [0.0] * 9

    class GrowsTheBatch:
        def __index__(self):
            coordinates.extend([0.0] * 9)  # a second mesh's coordinates that no span covers
            return 100

    with pytest.raises(ValueError) as e:
        om.pack_mesh_batch(coordinates, [0, 1, 2], [(0, 9, 0, 3)], max_meshes=GrowsTheBatch(),
                           max_coordinate_values=10, max_indices=100, max_output_bytes=1000)
    assert "18" in str(e.value) and "10" in str(e.value)

    coordinates[:] = [0.0] * 9
    with pytest.raises(ValueError) as grown:
        om.pack_mesh_batch(coordinates, [0, 1, 2], [(0, 9, 0, 3)], max_meshes=GrowsTheBatch(),
                           max_coordinate_values=100, max_indices=100, max_output_bytes=1000)
    # the spans no longer cover the grown list: refused as that list is, never packed short
    with pytest.raises(ValueError) as honest:
        om.pack_mesh_batch([0.0] * 18, [0, 1, 2], [(0, 9, 0, 3)], max_meshes=100,
                           max_coordinate_values=100, max_indices=100, max_output_bytes=1000)
    assert str(grown.value) == str(honest.value)


def test_missing_keyword_only_arguments():
    with pytest.raises(TypeError) as e:
        om.pack_mesh_batch([], [], [])
    assert str(e.value) == (
        "pack_mesh_batch() missing 4 required keyword arguments: 'max_meshes', "
        "'max_coordinate_values', 'max_indices', and 'max_output_bytes'")
    with pytest.raises(TypeError) as e:
        om.pack_mesh_batch([], [], [], max_meshes=1, max_coordinate_values=1, max_indices=1)
    assert str(e.value) == "pack_mesh_batch() missing 1 required keyword argument: 'max_output_bytes'"


# --- a keyword dict shared with another thread ----------------------------------------------


def _call_with_shared_kwargs(fn, kwargs):
    """Calls fn(**kwargs) through the C API, as an extension would, with a dict that holds the
    only references to the arguments and that another thread empties while the call runs
    without the interpreter lock."""
    py_call = ctypes.pythonapi.PyObject_Call
    py_call.restype = ctypes.py_object
    py_call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    started = threading.Event()

    def drop():
        started.wait()
        kwargs.clear()  # runs as soon as the call releases the lock

    t = threading.Thread(target=drop)
    t.start()
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)  # the caller keeps the lock until the kernel releases it
    try:
        started.set()
        result = py_call(fn, (), kwargs)
    finally:
        sys.setswitchinterval(old)
        t.join()
    assert kwargs == {}  # the other thread did drop the dict's references during the call
    return result


def test_an_argument_dropped_by_another_thread_stays_alive_for_the_call():
    payload = os.urandom(1 << 22)
    # bytes(bytes) is the same object: a copy through bytearray is held by the dict alone
    archive = _call_with_shared_kwargs(om.zip_payload_json, {"payload": bytes(bytearray(payload))})
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        assert hashlib.sha256(z.read("payload.json")).digest() == hashlib.sha256(payload).digest()


def test_the_classic_convention_holds_its_arguments_too(hooks):
    # a tuple and a dict reach this entry as they are: the dict is the caller's own
    data = os.urandom(1 << 22)
    got = _call_with_shared_kwargs(hooks.byte_sum_classic, {"data": bytes(bytearray(data))})
    assert got == sum(data)


def test_mesh_buffers_dropped_by_another_thread_stay_alive_for_the_call():
    n = 100_000
    triangle = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    coordinates = struct.pack(f"<{9 * n}f", *(triangle * n))
    indices = struct.pack(f"<{3 * n}I", *range(3 * n))
    expected = om.clean_mesh(coordinates, indices)
    got = _call_with_shared_kwargs(om.clean_mesh, {"coordinates": bytes(bytearray(coordinates)),
                                                       "indices": bytes(bytearray(indices))})
    assert got == expected
    assert got[2]["vertices_welded"] == 3 * n - 3


# --- threads inside a call at interpreter exit ----------------------------------------------


def test_a_daemon_thread_inside_a_call_does_not_abort_the_exit():
    script = textwrap.dedent("""
        import os, threading, time
        import ombrival_core as om
        payload = os.urandom(1 << 22)
        def work():
            while True:
                om.zip_payload_json(payload)
        for _ in range(4):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(0.2)
    """)
    for _ in range(3):
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        assert "terminate" not in r.stderr
