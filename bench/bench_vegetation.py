"""The vegetation functions against their Python peers, 100,000 broadleaf trees:
- vegetation_points_to_meshes against numpy broadcasting (the same placement arithmetic) plus
  orjson writing the mesh list (target: at least 3x faster);
- expand_instances against numpy, base64 and the standard json module (target: at least 3x
  faster). Not against orjson: expansion stays on the calling thread with the lock held, and its
  time is the shortest-digit text of 11.7 million doubles, which orjson writes about three times
  faster than std::to_chars."""

import base64
import json
import math
import random

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

K = 0.017453292519943295
R = 6371000.0
N = 100_000
REF_LON, REF_LAT = 13.3, 52.4
REGISTRY = om.vegetation_registry_document()
BROADLEAF = json.loads(REGISTRY)["clientModels"]["archetype-broadleaf"]
TEMPLATE = np.array(BROADLEAF["mesh"]["coordinates"], dtype=np.float64).reshape(-1, 3)
INDICES = BROADLEAF["mesh"]["indices"]


def features(rng):
    return [{"type": "Feature", "id": f"tree-{i}",
             "geometry": {"type": "Point", "coordinates": [REF_LON + rng.uniform(0, 0.05),
                                                           REF_LAT + rng.uniform(0, 0.05)]},
             "properties": {"modelId": "archetype-broadleaf", "height": rng.uniform(4, 20),
                            "crownDiameter": rng.uniform(2, 12)}}
            for i in range(N)]


def python_meshes(features_json):
    feats = orjson.loads(features_json)
    lon = np.array([f["geometry"]["coordinates"][0] for f in feats])
    lat = np.array([f["geometry"]["coordinates"][1] for f in feats])
    h = np.array([f["properties"]["height"] for f in feats])
    c = np.array([f["properties"]["crownDiameter"] for f in feats])
    cos_ref = math.cos(REF_LAT * K)
    tx = cos_ref * (((lon - REF_LON) * K) * R)
    ty = ((lat - REF_LAT) * K) * R
    sxy = c / BROADLEAF["crownDiameter"]
    sz = h / BROADLEAF["height"]
    placed = np.empty((len(feats), TEMPLATE.shape[0], 3))
    placed[:, :, 0] = TEMPLATE[:, 0] * sxy[:, None] + tx[:, None]
    placed[:, :, 1] = TEMPLATE[:, 1] * sxy[:, None] + ty[:, None]
    placed[:, :, 2] = TEMPLATE[:, 2] * sz[:, None] + 0.0
    flat = placed.reshape(len(feats), -1)
    return orjson.dumps([{"mesh_id": 0, "coordinates": row, "indices": INDICES}
                         for row in flat], option=orjson.OPT_SERIALIZE_NUMPY)


def python_expand(instances_json):
    doc = json.loads(instances_json)
    out = {}
    for group in doc["groups"]:
        rec = np.frombuffer(base64.b64decode(group["instances_bin"]), dtype="<f8").reshape(-1, 4)
        placed = np.empty((len(rec), TEMPLATE.shape[0], 3))
        placed[:, :, 0] = TEMPLATE[:, 0] * rec[:, 0:1] + rec[:, 2:3]
        placed[:, :, 1] = TEMPLATE[:, 1] * rec[:, 0:1] + rec[:, 3:4]
        placed[:, :, 2] = TEMPLATE[:, 2] * rec[:, 1:2] + 0.0
        for tree_id, row in zip(group["ids"], placed.reshape(len(rec), -1).tolist()):
            out[tree_id] = {"mesh_id": 0, "coordinates": row, "indices": INDICES}
    return json.dumps(out, separators=(",", ":"))


def main():
    rng = random.Random(49)
    feats = features(rng)
    text = json.dumps(feats)
    ours = om.vegetation_points_to_meshes(text, REF_LON, REF_LAT, REGISTRY)
    assert json.loads(ours) == json.loads(python_meshes(text))
    compare(f"vegetation_points_to_meshes, {N:,} broadleaf trees",
            lambda: om.vegetation_points_to_meshes(text, REF_LON, REF_LAT, REGISTRY),
            {"numpy + orjson": lambda: python_meshes(text)},
            repeat=3, target=("numpy + orjson", 3.0))

    instances = om.instances_from_points(text, REF_LON, REF_LAT, REGISTRY, "1.3.0")
    assert json.loads(om.expand_instances(instances, REGISTRY, "1.3.0")) == json.loads(
        python_expand(instances))
    compare(f"expand_instances, {N:,} broadleaf trees",
            lambda: om.expand_instances(instances, REGISTRY, "1.3.0"),
            {"numpy + base64 + json": lambda: python_expand(instances)},
            repeat=3, target=("numpy + base64 + json", 3.0))


if __name__ == "__main__":
    main()
