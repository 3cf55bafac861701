"""Site.facade_scenes: one frame per tile with each job's targets side by side, a range per job,
and the tile's refusals with the jobs' ids written escaped."""

import json

import numpy as np
import pytest

from geometry_v2_oracle import metadata_of, read_sections
from test_site_bodies import make_site, triangle

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)


def frame_ids(frame):
    sections = read_sections(frame)
    meta = json.loads(metadata_of(frame))
    text, ends = sections[7][2], np.frombuffer(sections[8][2], "<u4")
    ids = [text[a:b].decode() for a, b in zip(ends[:-1], ends[1:])]
    groups = [meta["meshGroups"][g] for g in np.frombuffer(sections[4][2], "<u1")]
    return [i for i, g in zip(ids, groups) if g == "geometries"], meta


def four_site(**kw):
    buildings = [(f"b{k}", triangle(10 * k)) for k in (1, 2, 3, 4)] + [("far", triangle(600))]
    return make_site(buildings, [("k", triangle(70))], grid=[(0, 0), (0, 1)], **kw)


def targets(answer):
    return answer["targets"]["scene"], answer["targets"]["start"], answer["targets"]["count"]


def test_targets_stand_together_then_the_untargeted_members():
    site = four_site()
    scenes, jobs = site.facade_scenes([(0, ["b2"]), (0, ["b3", "b1"])], **LIMITS)
    assert [s["tile"] for s in scenes] == [0]
    assert list(scenes[0]) == ["frame", "frame_byte_length", "metadata_byte_length", "mesh_count",
                               "instance_count", "tile"]
    ids, meta = frame_ids(scenes[0]["frame"])
    assert ids == ["b2", "b1", "b3", "b4"]
    assert scenes[0]["mesh_count"] == 5 and meta["meshGroups"] == ["geometries", "context-geometry"]
    assert scenes[0]["frame_byte_length"] == len(scenes[0]["frame"])
    assert jobs == [{"targets": {"scene": 0, "start": 0, "count": 1}, "target_ids": ["b2"]},
                    {"targets": {"scene": 0, "start": 1, "count": 2}, "target_ids": ["b1", "b3"]}]


def test_equal_sets_share_a_range_and_tiles_follow_first_appearance():
    site = four_site()
    jobs = [(1, ["far"]), (0, ["b1", "b2"]), (1, ["far", "far"]), (0, ["b2", "b1", "b1", "nobody", "k"]),
            (0, ["b4"])]
    scenes, answers = site.facade_scenes(jobs, **LIMITS)
    assert [s["tile"] for s in scenes] == [1, 0]
    assert [targets(a) for a in answers] == [(0, 0, 1), (1, 0, 2), (0, 0, 1), (1, 0, 2), (1, 2, 1)]
    assert answers[1]["target_ids"] == answers[3]["target_ids"] == ["b1", "b2"]
    assert frame_ids(scenes[1]["frame"])[0] == ["b1", "b2", "b4", "b3"]
    assert site.facade_scenes([], **LIMITS) == ([], [])


@pytest.mark.parametrize("second, text", [
    (["b2"], 'two facade jobs share some targets: ["b2"]'),
    (["b3", "b2", "b3"], 'two facade jobs share some targets: ["b3", "b2", "b3"]'),
    ([], "a facade job has no target in the tile: []"),
    (["k", "e\u0301\"\\\t\n"], 'a facade job has no target in the tile: ["k", "e\\u{301}\\"\\\\\\t\\n"]'),
])
def test_tile_refusals_reach_every_job_of_the_tile(second, text):
    site = four_site()
    scenes, answers = site.facade_scenes([(0, ["b1", "b2"]), (1, ["far"]), (0, second), (0, ["b4"])], **LIMITS)
    assert [s["tile"] for s in scenes] == [1]
    refusal = {"error": f"facade tile tile-0-0: {text}"}
    assert answers == [refusal, {"targets": {"scene": 0, "start": 0, "count": 1}, "target_ids": ["far"]},
                       refusal, refusal]


def test_outside_tiles_and_limits_refuse_their_tile_only():
    site = four_site()
    scenes, answers = site.facade_scenes([(2, ["b1"]), (1, ["far"])], **LIMITS)
    assert answers[0] == {"error": "facade tile 2 is outside the site"}
    assert targets(answers[1]) == (0, 0, 1)
    # The first tile's scene is over the limit: the next tile's scene is still scene 0.
    small = scenes[0]["frame_byte_length"]
    scenes, answers = site.facade_scenes([(0, ["b1"]), (0, ["b2"]), (1, ["far"])],
                                         **dict(LIMITS, max_total_bytes=small))
    assert [s["tile"] for s in scenes] == [1]
    assert answers[0]["error"].startswith("tile tile-0-0: ") and answers[1] == answers[0]
    assert targets(answers[2]) == (0, 0, 1)


def test_argument_conversion():
    site = four_site()
    with pytest.raises(TypeError):
        site.facade_scenes([(0, ["b1"])], max_total_bytes=1, max_metadata_bytes=1, max_meshes=1)
    with pytest.raises(OverflowError):
        site.facade_scenes([(-1, [])], **LIMITS)
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 1$"):
        site.facade_scenes([(0,)], **LIMITS)
    with pytest.raises(OverflowError):
        site.facade_scenes([], **dict(LIMITS, max_metadata_bytes=2**32))


def test_serial_and_parallel_agree(hooks):
    from test_site_identity import random_site
    site = random_site(4, rows=2, cols=3)[0]
    rng = np.random.default_rng(9)
    members = [json.loads(site.tile_ids(t))["members"] for t in range(site.tile_count())]
    jobs = []
    for t, ids in enumerate(members):
        rng.shuffle(ids)
        for k in range(0, len(ids), 3):
            jobs.append((t, ids[k:k + 3]))
    jobs = [jobs[i] for i in rng.permutation(len(jobs))]
    answers = []
    for threads in (1, 6):
        hooks.limit_threads(threads)
        try:
            answers.append(site.facade_scenes(jobs, **LIMITS))
        finally:
            hooks.limit_threads(0)
    assert answers[0] == answers[1]
    scenes, results = answers[0]
    for (tile, ids), result in zip(jobs, results):
        if "error" in result:
            continue
        scene = scenes[result["targets"]["scene"]]
        assert scene["tile"] == tile and sorted(result["target_ids"]) == sorted(ids)
        start, count = result["targets"]["start"], result["targets"]["count"]
        assert frame_ids(scene["frame"])[0][start:start + count] == result["target_ids"]
