"""Site.facade_frames: per facade job its body, identity, capture document and own frame; the
capture read back by the join's reader, the frame decoded with struct, hashes built with hashlib."""

import base64
import json
import struct

import numpy as np
import pytest

import ombrival_core as om
from geometry_v2_oracle import metadata_of, read_sections
from site_reference import leaf, roll_up
from test_site_bodies import TRIANGLE, make_site, slots, triangle

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)
ALL = dict(body=True, identity=True, capture=True, artifact=True, **LIMITS)


def js(value):
    """The value as the JS dialect writes it: integral floats as integers, keys sorted."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, list):
        return [js(v) for v in value]
    if isinstance(value, dict):
        return {k: js(v) for k, v in value.items()}
    return value


def js_text(value):
    return json.dumps(js(value), separators=(",", ":"), sort_keys=True, ensure_ascii=False)


INDICES_BIN = base64.b64encode(struct.pack("<3i", 0, 1, 2)).decode()


def capture_site(**kw):
    buildings = [("b", triangle(20)), ("a", triangle(10, 1.5)), ("z\u00e9", triangle(30))]
    members = {"b": {"indices_bin": INDICES_BIN, "name": "n\u00e9", "height": 3.0, "Alpha": [1.5, 2.0]},
               "z\u00e9": {"indices": TRIANGLE, "tags": {"y": 1, "x": [True, None]}}}
    return make_site(buildings, [("k", triangle(40))], members=members, **kw)


GROUND = {"g2": {"coordinates": triangle(1, 2, 0.5), "indices": TRIANGLE, "kind": "dem"},
          "g1": {"coordinates": triangle(3, 4, 0.25), "indices": TRIANGLE}}


@pytest.mark.parametrize("ground, ground_text", [(None, "null"), ({}, "{}"), (GROUND, None)])
@pytest.mark.parametrize("alignment", ["absent", None, "as-is", "sideways"])
def test_capture_bytes_and_read_back(hooks, ground, ground_text, alignment):
    site = capture_site(ground_geometry=None if ground is None else json.dumps(ground))
    kw = {} if alignment == "absent" else {"terrain_alignment": alignment}
    [answer] = site.facade_frames([(0, ["z\u00e9", "b", "nobody", "k"])], capture=True, **kw)
    assert list(answer) == ["capture"]
    capture = answer["capture"]
    geometries = {"b": {"coordinates": triangle(20), "indices_bin": INDICES_BIN, "name": "n\u00e9",
                        "height": 3.0, "Alpha": [1.5, 2.0]},
                  "z\u00e9": {"coordinates": triangle(30), "indices": TRIANGLE,
                              "tags": {"y": 1, "x": [True, None]}}}
    if ground_text is None:
        # The ground's own frame is the site's here; its text is the body's ground slot.
        ground_text = slots(site, 0, 1)[0][2].decode()
        assert list(json.loads(ground_text)) == ["g1", "g2"]
        assert json.loads(ground_text)["g2"]["kind"] == "dem"
    expected = '{"v":1,"geometries":' + js_text(geometries) + ',"ground-geometry":' + ground_text
    if alignment != "absent":
        expected += ',"terrain-alignment":' + json.dumps(alignment)
    assert capture.decode() == expected + "}"
    meshes, read_ground, read_alignment = hooks.read_facade_capture(capture)
    assert [m[0] for m in meshes] == ["b", "z\u00e9"]
    assert meshes[0][1] == triangle(20) and meshes[0][2] is None and meshes[0][3] == INDICES_BIN
    assert meshes[1][2] == TRIANGLE and meshes[1][3] is None
    assert read_ground == (None if ground is None else ground_text)
    # Null is kept as a value that is not a text, which the reader takes as "auto-align".
    assert read_alignment == {"absent": None, None: (False, "")}.get(alignment, (True, alignment))


def test_every_member_active_is_the_plain_body_and_one_target_moves_the_rest():
    site = capture_site()
    ids = ["a", "b", "z\u00e9"]
    answer = site.facade_frames([(0, ids)], body=True)
    assert answer == [{"body": site.bodies(0, 1)}]
    data, offsets, hashes = site.facade_frames([(0, ["a"])], body=True)[0]["body"]
    ends = struct.unpack("<6I", offsets)
    assert data[:ends[1]].decode() == js_text({"a": {"coordinates": triangle(10, 1.5), "indices": TRIANGLE}})
    stored = {"b": {"indices_bin": INDICES_BIN, "name": "n\u00e9", "height": 3.0, "Alpha": [1.5, 2.0]},
              "z\u00e9": {"indices": TRIANGLE, "tags": {"y": 1, "x": [True, None]}}}
    context = {"b": {"coordinates": triangle(20), **stored["b"]}, "k": {"coordinates": triangle(40)},
               "z\u00e9": {"coordinates": triangle(30), **stored["z\u00e9"]}}
    context["k"]["indices"] = TRIANGLE
    assert data[ends[1]:ends[2]].decode() == js_text(context)
    assert hashes[0] == roll_up([leaf(triangle(10, 1.5), TRIANGLE)])
    assert hashes[1] == roll_up([leaf(triangle(x), TRIANGLE) for x in (20, 40, 30)])
    assert data[ends[2]:] == b""


def test_each_digest_is_computed_once_for_jobs_and_tiles(hooks):
    site = capture_site()
    site.facade_frames([(0, ["a"]), (0, ["b", "k"]), (0, [])], body=True, identity=True)
    filled, total = hooks.site_digest_cells(site)
    assert filled == total == 4
    site.identity(0, 1)
    site.bodies(0, 1)
    assert hooks.site_digest_cells(site) == (filled, total)


def test_identity_of_a_job():
    site = capture_site()
    [answer] = site.facade_frames([(0, ["b", "k"])], identity=True)
    mask, (target, context) = answer["identity"]
    assert mask == 3
    assert target == roll_up([leaf(triangle(20), TRIANGLE)])
    # "k" is context only: it stays context, joined by the tile's other members in id order.
    assert context == roll_up([leaf(triangle(x, y), TRIANGLE) for x, y in ((10, 1.5), (40, 0), (30, 0))])
    [nothing] = site.facade_frames([(0, [])], identity=True, capture=True)
    assert nothing["identity"][0] == 2 and nothing["identity"][1][0] == ""
    assert nothing["capture"].startswith(b'{"v":1,"geometries":{},')


def frame_meshes(frame):
    sections = read_sections(frame)
    meta = json.loads(metadata_of(frame))
    text, ends = sections[7][2], np.frombuffer(sections[8][2], "<u4")
    ids = [text[a:b].decode() for a, b in zip(ends[:-1], ends[1:])]
    groups = [meta["meshGroups"][g] for g in np.frombuffer(sections[4][2], "<u1")]
    starts = np.frombuffer(sections[5][2], "<u8")
    coords = np.frombuffer(sections[1][2], "<f4")
    return meta, ids, groups, [coords[a:b] for a, b in zip(starts[:-1], starts[1:])]


def test_artifact_frame_normalises_negative_zero_but_not_the_identity():
    zero = [-0.0, 5.0, 0.0, 1.0, 5.0, -0.0, 0.0, 6.0, 0.0]
    site = make_site([("m", zero), ("n", triangle(9))])
    # A frame first, on a site whose digests are not computed yet: no cell takes the +0.0 hash.
    site.facade_frames([(0, ["m"])], artifact=True, **LIMITS)
    assert site.identity(0, 1)[1][0] == roll_up([leaf(zero, TRIANGLE), leaf(triangle(9), TRIANGLE)])
    [answer] = site.facade_frames([(0, ["m"])], identity=True, artifact=True, capture=True, **LIMITS)
    assert answer["identity"][1][0] == roll_up([leaf(zero, TRIANGLE)])
    assert answer["identity"][1][0] != roll_up([leaf([abs(v) for v in zero], TRIANGLE)])
    artifact = answer["artifact"]
    assert list(artifact) == ["frame", "frame_byte_length", "metadata_byte_length", "mesh_count",
                              "instance_count", "target_ids"]
    frame = artifact["frame"]
    assert artifact["frame_byte_length"] == len(frame)
    assert artifact["metadata_byte_length"] == struct.unpack_from("<I", frame, 16)[0]
    assert artifact["target_ids"] == ["m"] and artifact["mesh_count"] == 2
    meta, ids, groups, coords = frame_meshes(frame)
    assert meta["meshGroups"] == ["geometries", "context-geometry"]
    assert ids == ["m", "n"] and groups == ["geometries", "context-geometry"]
    assert coords[0].tolist() == [0.0] + zero[1:] and not np.signbit(coords[0]).any()
    # The identity of the same site is still computed from -0.0 afterwards: no shared cell changed.
    assert site.identity(0, 1)[1][0] == roll_up([leaf(zero, TRIANGLE), leaf(triangle(9), TRIANGLE)])
    assert b'"coordinates":[0,5,0,1,5,0,0,6,0]' in answer["capture"]


def big_ground(triangles):
    return json.dumps({"dem": {"coordinates": triangle(1), "indices": [0, 1, 2] * triangles}})


def test_ground_cap_names_the_tile_by_index_for_bodies_and_by_id_for_artifacts():
    site = make_site([("a", triangle(10))], grid=[(0, 0), (0, 1)], ground_geometry=big_ground(500001))
    text = "ground_geometry has 500001 triangles, exceeding the 500000 cap"
    jobs = [(0, ["a"]), (0, [])]
    assert site.facade_frames(jobs, body=True) == [{"error": f"tile 0: {text}"}] * 2
    assert site.facade_frames(jobs, body=True, artifact=True, **LIMITS) == [{"error": f"tile 0: {text}"}] * 2
    assert site.facade_frames(jobs, artifact=True, **LIMITS) == [{"error": f"tile tile-0-0: {text}"}] * 2
    # Identity and capture cannot be refused.
    assert [list(a) for a in site.facade_frames(jobs, identity=True, capture=True)] == [
        ["identity", "capture"]] * 2


def test_per_job_refusals_leave_the_other_jobs_answered():
    site = make_site([("a", triangle(10)), ("b", triangle(20))], grid=[(0, 0), (0, 1)])
    jobs = [(0, ["a"]), (2, ["a"]), (1, []), (0, ["b"]), (2**64 - 1, [])]
    answers = site.facade_frames(jobs, identity=True)
    assert answers[1] == {"error": "facade tile 2 is outside the site"}
    assert answers[4] == {"error": f"facade tile {2**64 - 1} is outside the site"}
    assert [list(a) for a in (answers[0], answers[2], answers[3])] == [["identity"]] * 3
    assert site.facade_frames(jobs) == [{}, answers[1], {}, {}, answers[4]]
    # A frame over the total limit is that job's refusal alone.
    jobs = [(0, ["a"]), (1, []), (0, ["a", "b"])]
    sizes = [a["artifact"]["frame_byte_length"] for a in site.facade_frames(jobs, artifact=True, **LIMITS)]
    assert sizes[1] < sizes[0] and sizes[1] < sizes[2]
    limited = site.facade_frames(jobs, artifact=True, **dict(LIMITS, max_total_bytes=sizes[1]))
    assert limited[0]["error"].startswith("tile tile-0-0: ") and limited[2]["error"] == limited[0]["error"]
    assert limited[1]["artifact"]["frame_byte_length"] == sizes[1]


def test_whole_call_refusals_in_order():
    site = make_site([("a", triangle(10))])
    three = dict(LIMITS)
    del three["max_instances"]
    cases = [
        (lambda: site.facade_frames("ab"), TypeError, None),
        (lambda: site.facade_frames([(0, ["a"], 1)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: site.facade_frames([(0, "a")]), TypeError, None),
        (lambda: site.facade_frames([(-1, [])]), OverflowError, None),
        (lambda: site.facade_frames([(0, [])], body=1), TypeError, None),
        (lambda: site.facade_frames([(0, [])], body=None), TypeError, None),
        (lambda: site.facade_frames([], max_metadata_bytes=2**32, **{k: v for k, v in LIMITS.items()
                                                                    if k != "max_metadata_bytes"}),
         OverflowError, "out of range integral type conversion attempted"),
        (lambda: site.facade_frames([], max_total_bytes=2**64), OverflowError, None),
        (lambda: site.facade_frames([], max_meshes=1.0), TypeError, None),
        (lambda: site.facade_frames([], artifact=True, **three), ValueError,
         "facade_frames() needs all four artifact limits, or none"),
        (lambda: site.facade_frames([], max_meshes=1, bogus=1), ValueError,
         "facade_frames() needs all four artifact limits, or none"),
        (lambda: site.facade_frames([], terrain_alignment=None, Bogus=1), TypeError,
         "facade_frames() got an unexpected keyword argument Bogus"),
        (lambda: site.facade_frames([], terrain_alignment=5), TypeError, None),
        (lambda: site.facade_frames([], terrain_alignment=5, artifact=True), TypeError, None),
        (lambda: site.facade_frames([], artifact=True), ValueError,
         "facade_frames(artifact=True) needs the four artifact limits"),
        (lambda: site.facade_frames([], jobs=[]), TypeError, None),
        (lambda: site.facade_frames([], [], body=True), TypeError, None),
        (lambda: site.facade_frames(body=True), TypeError, None),
        (lambda: om.Site.facade_frames(object(), []), TypeError, None),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as e:
            call()
        assert e.type is kind
        if text is not None:
            assert str(e.value) == text
    # Accepted and without effect: limits without the artifact, an alignment without the capture.
    assert site.facade_frames([(0, ["a"])], terrain_alignment="x", **LIMITS) == [{}]
    assert site.facade_frames(jobs=[], capture=True, terrain_alignment=None) == []


def random_jobs(rng, site, n):
    ids = [f"b{i}" for i in range(40)]
    tiles = site.tile_count()
    return [(int(rng.integers(0, tiles + 1)), [ids[k] for k in rng.integers(0, 40, rng.integers(0, 6))])
            for _ in range(n)]


def test_serial_and_parallel_agree(hooks):
    from test_site_identity import random_site
    site = random_site(3, rows=2, cols=3)[0]
    jobs = random_jobs(np.random.default_rng(5), site, 30)
    answers = []
    for threads in (1, 6):
        hooks.limit_threads(threads)
        try:
            answers.append(site.facade_frames(jobs, terrain_alignment="as-is", **ALL))
        finally:
            hooks.limit_threads(0)
    assert answers[0] == answers[1]
    assert sum("error" in a for a in answers[0]) == sum(t == site.tile_count() for t, _ in jobs)
    # Two jobs naming the same tile and ids answer alike, wherever they stand.
    again = site.facade_frames(list(reversed(jobs)), terrain_alignment="as-is", **ALL)
    assert again == list(reversed(answers[0]))


def test_overlapping_calls_answer_as_one_call_alone():
    # Eight threads at once overlap these calls; the large join (16 MiB inflated) ends in the
    # allocator collection, so collections overlap one another and the small calls.
    import threading
    from test_site_identity import random_site
    from test_surface_join import LIMITS as JOIN_LIMITS, join, result, surface, zipped
    site = random_site(3, rows=2, cols=3)[0]
    jobs = random_jobs(np.random.default_rng(5), site, 12)
    policy = json.dumps({"policy_version": 1, "grid_size": 1, "max_estimated_sensors": 50})
    docs = [result({f"s{k}": surface([k, 1.5])}) for k in range(3)]
    large = [zipped(" " * (16 << 20) + json.dumps(result({"large": surface([1.0, 2.0])})))]
    calls = [lambda: site.facade_frames(jobs, terrain_alignment="as-is", **ALL),
             lambda: site.facade_scenes(jobs, **LIMITS),
             lambda: site.facade_batches(0, site.tile_count(), policy),
             lambda: join(docs, ["e0", "e1", "e2"], [0.0, 0.0, 10.0, 0.0, 20.0, 0.0]),
             lambda: om.join_surface_jobs(large, ["e"], [0.0, 0.0], **JOIN_LIMITS)]
    alone = [call() for call in calls]
    differ, faults = [], []

    def run(k):
        try:
            for i in range(40):
                n = (k + i) % len(calls)
                if calls[n]() != alone[n]:
                    differ.append(n)
        except BaseException as e:
            faults.append((k, e))

    # Daemon threads: one stuck in a call fails the test at its bound and never holds the run.
    threads = [threading.Thread(target=run, args=(k,), daemon=True) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not [t for t in threads if t.is_alive()], "a call did not return within 120 s"
    assert faults == []
    assert differ == []


def test_the_signature_ends_in_options():
    import inspect
    params = inspect.signature(om.Site.facade_frames).parameters
    assert list(params)[-1] == "options"
    assert params["options"].kind is inspect.Parameter.VAR_KEYWORD
    assert params["jobs"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


def test_a_member_at_the_site_limit_reads_back_from_its_capture(hooks):
    # The capture nests each member one level deeper than the site's reader read it; the deepest
    # member a site accepts must still come back through the join's reader.
    def site_with(depth):
        deep = json.loads("[" * depth + "]" * depth)
        members = {"b": {"indices_bin": INDICES_BIN, "deep": deep}}
        return make_site([("b", triangle(20))], [], members=members)

    depth = next(d for d in range(140, 0, -1) if _builds(site_with, d))
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        site_with(depth + 1)
    [answer] = site_with(depth).facade_frames([(0, ["b"])], capture=True)
    meshes, _, _ = hooks.read_facade_capture(answer["capture"])
    assert [m[0] for m in meshes] == ["b"]


def _builds(make, depth):
    try:
        make(depth)
    except ValueError:
        return False
    return True
