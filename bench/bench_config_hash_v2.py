"""config_hash_v2 of a thermal-comfort request with a year of hourly weather, against the same
field selection and canonicalisation written in Python (json, hashlib)."""

import hashlib
import json
import math
import random
import struct

import ombrival_core as om
from harness import compare

REGISTRY = json.loads(om.field_registry_json())["models"]


# ---- the Python peer ----

def round6(x):
    """round(x * 1e6) / 1e6 with halves away from zero, x itself when the product overflows."""
    p = x * 1e6
    if math.isinf(p):
        return x
    t = float(math.trunc(p))
    if abs(p - t) >= 0.5:
        t += math.copysign(1.0, p)
    return t / 1e6


def float_text(r):
    """Shortest round-trip digits laid out plainly for 1e-5 <= |r| < 1e16, else as d.ddde+X."""
    s = repr(abs(r))
    mantissa, _, exp = s.partition("e")
    whole, _, frac = mantissa.partition(".")
    digits = (whole + frac).lstrip("0")
    p = len(whole) + (int(exp) if exp else 0) - (len(whole + frac) - len((whole + frac).lstrip("0")))
    digits = digits.rstrip("0") or "0"
    k = len(digits)
    sign = "-" if math.copysign(1.0, r) < 0 else ""
    if 1 <= p <= 16:
        body = digits + "0" * (p - k) + ".0" if p >= k else digits[:p] + "." + digits[p:]
    elif -4 <= p <= 0:
        body = "0." + "0" * -p + digits
    else:
        e = p - 1
        body = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if e >= 0 else "-") + str(abs(e))
    return sign + body


def number_text(x, memo):
    if isinstance(x, int):
        return str(x)
    text = memo.get(x)  # 0.0 and -0.0 share a key, and share the text "0"
    if text is not None:
        return text
    r = round6(x)
    if r == math.floor(r) and -2.0**63 <= r < 2.0**64:
        text = str(int(r))
    else:
        text = float_text(r)
    if len(memo) < 65536:
        memo[x] = text
    return text


def canonical(value, out, memo):
    if value is None:
        out.append("null")
    elif value is True:
        out.append("true")
    elif value is False:
        out.append("false")
    elif isinstance(value, (int, float)):
        out.append(number_text(value, memo))
    elif isinstance(value, str):
        out.append(json.dumps(value, ensure_ascii=False))
    elif isinstance(value, list):
        out.append("[")
        for i, v in enumerate(value):
            if i:
                out.append(",")
            canonical(v, out, memo)
        out.append("]")
    else:
        out.append("{")
        for i, k in enumerate(sorted(value, key=lambda k: k.encode())):
            if i:
                out.append(",")
            out.append(json.dumps(k, ensure_ascii=False))
            out.append(":")
            canonical(value[k], out, memo)
        out.append("}")


def python_config_hash_v2(model, control_json, group_hashes_json, inert):
    spec = {f["key"]: f for f in REGISTRY[model]["fields"]}
    control = json.loads(control_json)
    groups_in = json.loads(group_hashes_json)
    fields = {}
    for k, v in control.items():
        f = spec.get(k)
        if f is None:
            if k in inert:
                continue
            raise ValueError(f"unknown-key: {k}")
        if f["hash"] == "group":
            raise ValueError(f"group-in-control: {k}")
        if f["hash"] == "value" and v is not None:
            fields[k] = v
    for k, f in spec.items():
        if f["hash"] == "value" and k not in fields and f["serverDefault"] is not None:
            fields[k] = f["serverDefault"]
    if fields.get("partial-cells") is False and spec.get("emit-cell-tris", {}).get("hash") == "value":
        fields["emit-cell-tris"] = False
    groups = {}
    for k, v in groups_in.items():
        f = spec.get(k)
        if f is None:
            if k in inert:
                continue
            raise ValueError(f"unknown-key: {k}")
        if f["hash"] == "group":
            if not isinstance(v, str):
                raise ValueError("group-hash-not-string")
            if v:
                groups[k] = v
        elif f["hash"] == "value":
            raise ValueError(f"not-a-group: {k}")
    out = []
    canonical({"version": "config-hash-v2", "model": model, "fields": fields, "groups": groups}, out, {})
    text = "".join(out).encode()
    return hashlib.sha256(b"om-geo/config/v1" + struct.pack("<Q", len(text)) + text).hexdigest()


# ---- a realistic request ----

def year_of_weather(seed=11):
    rnd = random.Random(seed)
    hours = range(8760)
    day = [max(0.0, math.sin(math.pi * ((h % 24) - 6) / 12)) for h in hours]
    season = [math.sin(2 * math.pi * (h / 8760 - 0.3)) for h in hours]
    return {
        "dry-bulb-temperature": [round(10 + 10 * s + 5 * d + rnd.gauss(0, 1.5), 1) for s, d in zip(season, day)],
        "relative-humidity": [rnd.randint(35, 98) for _ in hours],
        "wind-speed": [round(abs(rnd.gauss(3.5, 2)), 1) for _ in hours],
        "global-horizontal-radiation": [round(700 * d * (0.7 + 0.3 * s) * rnd.uniform(0.3, 1)) for s, d in zip(season, day)],
        "direct-normal-radiation": [round(800 * d * rnd.uniform(0, 1)) for d in day],
        "diffuse-horizontal-radiation": [round(200 * d * rnd.uniform(0.3, 1)) for d in day],
        "horizontal-infrared-radiation-intensity": [rnd.randint(240, 420) for _ in hours],
        "precipitation": [round(max(0.0, rnd.gauss(-1, 1.5)), 1) for _ in hours],
        "soil-moisture-surface": [round(0.2 + 0.1 * s + rnd.uniform(-0.02, 0.02), 3) for s in season],
    }


def request():
    control = {
        "analysis-type": "thermal-comfort-index",
        "latitude": 52.3676, "longitude": 4.9041,
        "time-period": {"start": "2024-01-01T00:00", "end": "2024-12-31T23:00"},
        "physics": "advanced-moist", "annual-mode": "clustered", "annual-clusters": 400,
        "ground-albedo": 0.18, "wall-albedo": 0.3, "utci-output": "histogram",
        "geometries": {}, "vegetation-instances": {}, "subtype": "heat-stress",
        **year_of_weather(),
    }
    groups = {"geometries": "a" * 64, "vegetation": "b" * 64, "ground-geometry": "c" * 64,
              "ground-materials": "d" * 64, "context-geometry": ""}
    return json.dumps(control), json.dumps(groups)


def main():
    model = "thermal-comfort-index"
    control, groups = request()
    inert = set(om.inert_keys(model))
    ours = om.config_hash_v2(model, control, groups)
    assert python_config_hash_v2(model, control, groups, inert) == ours, "the peer disagrees"
    print(f"request: {len(control) / 1e6:.2f} MB of control JSON, 9 x 8760 weather values")
    compare("config_hash_v2 of a thermal-comfort request with a year of weather",
            lambda: om.config_hash_v2(model, control, groups),
            {"python": lambda: python_config_hash_v2(model, control, groups, inert)},
            repeat=5, number=3, target=("python", 10))


if __name__ == "__main__":
    main()
