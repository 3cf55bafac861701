"""gbXML import: decoding, refusals, the model JSON and the reading of units, zones and
constructions, checked byte for byte against the lxml reference (gbxml_reference.py)."""

import json
import time

import pytest

import ombrival_core as oc
from gbxml_reference import model_json as reference_json
from real_data import read_data

REAL_FILES = ["11_Jay_St.xml", "seb.xml", "simpleBox_vasari.xml", "TestCubeAlternateUnits.xml",
              "detached_house.gbxml"]
NOT_TEXT = "gbXML is not UTF-8 or UTF-16 text"
NOT_XML = "gbXML is not well-formed XML: "


def gbxml(campus="", root='lengthUnit="Meters"', before=""):
    return f'<?xml version="1.0"?>\n{before}<gbXML {root}>{campus}</gbXML>'


def space(inner, attrs='id="sp-1"'):
    return f"<Building id=\"b\"><Space {attrs}>{inner}</Space></Building>"


def read(doc):
    return oc.analytical_from_gbxml(doc)


def refusal(doc):
    with pytest.raises(ValueError) as e:
        read(doc)
    return str(e.value)


def agree(doc: str):
    got = read(doc.encode())
    assert got == reference_json(doc.encode())
    return json.loads(got)


# Decoding -------------------------------------------------------------------------------------

def test_every_encoding_gives_the_same_bytes():
    doc = gbxml('<Campus>' + space("<Name>K\u00fcche \U0001F600</Name><Area>12.5</Area>")
                + "</Campus>", root='lengthUnit="Meters" areaUnit="SquareMeters"')
    want = read(doc.encode())
    assert json.loads(want)["zones"][0]["name"] == "K\u00fcche \U0001F600"
    declared = doc.replace('version="1.0"', 'version="1.0" encoding="ISO-8859-1"')
    forms = {
        "utf-8": doc.encode(),
        "str": doc,
        "bom": b"\xef\xbb\xbf" + doc.encode(),
        "utf-16-le": b"\xff\xfe" + doc.encode("utf-16-le"),
        "utf-16-be": b"\xfe\xff" + doc.encode("utf-16-be"),
        "utf-16-le odd byte": b"\xff\xfe" + doc.encode("utf-16-le") + b"\x41",
        "utf-16-be odd byte": b"\xfe\xff" + doc.encode("utf-16-be") + b"\x00",
        "declared latin-1": declared.encode(),
        "utf-16 declared latin-1": b"\xff\xfe" + declared.encode("utf-16-le"),
    }
    for name, data in forms.items():
        assert read(data) == want, name


@pytest.mark.parametrize("data", [
    b"<gbXML>\xff</gbXML>",                                  # not a UTF-8 byte
    b"<gbXML>\xc0\xaf</gbXML>",                              # overlong
    "<gbXML>é</gbXML>".encode("latin-1"),                    # Latin-1 with a non-ASCII byte
    b"\xef\xbb\xbf<gbXML>\xed\xa0\x80</gbXML>",              # encoded surrogate behind a BOM
    b"\xff\xfe" + "<a>".encode("utf-16-le") + b"\x00\xd8",   # lone high surrogate at the end
    b"\xfe\xff\xdc\x00\x00<",                                # lone low surrogate
    b"\xc3",                                                 # short input, cut sequence
], ids=["ff", "overlong", "latin-1", "bom-surrogate", "utf16-high", "utf16-low", "short"])
def test_not_text(data):
    assert refusal(data) == NOT_TEXT


def test_argument_types():
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        read(bytearray(b"<gbXML><Campus/></gbXML>"))
    with pytest.raises(UnicodeEncodeError):
        read("<gbXML>\ud800</gbXML>")
    assert oc.analytical_from_gbxml(data=gbxml("<Campus/>")) == read(gbxml("<Campus/>").encode())


# Refusals, in their check order ---------------------------------------------------------------

@pytest.mark.parametrize("data, want", [
    (b"<!DOCTYPE x>\xff<x/>", NOT_TEXT),                                      # text first
    (b"", NOT_XML + "no element found at 1:1"),
    (b"\xff\xfe", NOT_XML + "no element found at 1:1"),                      # a mark alone
    (b"<!DOCTYPE gbxml><gbxml/>", NOT_XML + "XML with DTD detected at 1:16"),  # DTD before root
    (b"<gbXML><Campus></gbXML>", NOT_XML + "mismatched tag at 1:18"),
    (b"<g:gbXML><Campus/></g:gbXML>", NOT_XML + "unbound prefix at 1:1"),
    (b"<gbXML>&nbsp;<Campus/></gbXML>", NOT_XML + "undefined entity at 1:8"),
    # Without a mark the bytes are UTF-8 or nothing: UTF-16 whose bytes happen to be valid UTF-8
    # (ASCII, but also letters such as U+0141 and U+4E2D, whose units hold no byte of 0x80 or
    # more) meets a NUL, which is no XML character; é (U+00E9) is no UTF-8 at all.
    (gbxml("<Campus/>").encode("utf-16-le"), NOT_XML + "not well-formed (invalid token) at 1:2"),
    (gbxml("<Campus/>").encode("utf-16-be"), NOT_XML + "not well-formed (invalid token) at 1:1"),
    ("<gbXML><Campus><Building id=\"\u0141\u4e2d\"/></Campus></gbXML>".encode("utf-16-le"),
     NOT_XML + "not well-formed (invalid token) at 1:2"),
    ("\n<gbXML><Campus/></gbXML>".encode("utf-16-le"), NOT_XML + "not well-formed (invalid token) at 2:1"),
    ("<gbXML><Campus>\u00e9</Campus></gbXML>".encode("utf-16-le"), NOT_TEXT),
    (b"<gbXML>\x00<Campus/></gbXML>", NOT_XML + "not well-formed (invalid token) at 1:8"),
    (b"<gbxml/>", "not a gbXML document: the root element is not gbXML"),       # root before Campus
    (b"<gbXML><Building/></gbXML>", "not a gbXML document: no Campus element"),
    (b"<gbXML><Building><Campus/></Building></gbXML>", "not a gbXML document: no Campus element"),
])
def test_refusals(data, want):
    assert refusal(data) == want


def test_root_in_any_namespace():
    plain = read(b"<gbXML><Campus/></gbXML>")
    for doc in [b'<gbXML xmlns="http://www.gbxml.org/schema"><Campus/></gbXML>',
                b'<g:gbXML xmlns:g="urn:x"><g:Campus/></g:gbXML>',
                b'<g:gbXML xmlns:g="urn:x"><Campus/></g:gbXML>']:
        assert read(doc) == plain


# The model JSON -------------------------------------------------------------------------------

def test_minimal_document():
    assert read(b"<gbXML><Campus/></gbXML>") == (
        b'{"version":1,"source":"gbxml","northApplied":0.0,"zones":[],"surfaces":[],'
        b'"openings":[],"constructions":[],"shades":[],"warnings":["length-unit-default: 1 '
        b'no known root lengthUnit; coordinates read as metres"]}')


@pytest.mark.parametrize("text, want", [
    ("1e16", "1e+16"), ("5", "5.0"), ("1e-7", "1e-7"), ("0.00001", "0.00001"), ("-0", "-0.0"),
    ("0.1", "0.1"), ("2.5e-7", "2.5e-7"), ("1e-400", "0.0"), ("123456789012345678", "1.2345678901234568e+17"),
])
def test_number_layout(text, want):
    doc = gbxml("<Campus>" + space(f"<Area>{text}</Area>") + "</Campus>",
                root='lengthUnit="Meters" areaUnit="SquareMeters"')
    assert f'"floorArea":{want}'.encode() in read(doc.encode())
    agree(doc)


def test_escaped_subjects():
    # A character reference keeps a tab and a line feed that attribute normalisation would turn
    # into spaces.
    doc = gbxml("<Campus>" + space("<Area>5</Area>", 'id="a&quot;b\\c&#9;&#10;\u00e9\u007f"') + "</Campus>")
    got = read(doc.encode())
    assert b'(first: a\\"b\\\\c\\t\\n\xc3\xa9\x7f)"]}' in got
    assert json.loads(got)["warnings"] == [
        'unit-unknown: 1 values with an unknown unit attribute ignored (first: a"b\\c\t\n\u00e9\x7f)',
        'zone-no-surfaces: 1 zones with no surface (first: a"b\\c\t\n\u00e9\x7f)']
    agree(doc)


# Units, north, dimensions and zones ---------------------------------------------------------

ZONE_CASES = {
    "feet": ('lengthUnit="Feet" areaUnit="SquareFeet" volumeUnit="CubicFeet"',
             space("<Area>100</Area><Volume>100</Volume>")),
    "feet lower case": ('lengthUnit="feet" areaUnit="SquareFeet"', space("<Area>100</Area>")),
    "no units": ("", space("<Area>50</Area>") + space("<Area>50</Area>", 'id="sp-2"')),
    "own unit": ("", space('<Area unit="SquareMeters">50</Area><Volume unit="CubicYards">2</Volume>')),
    "own unit wrong": ('lengthUnit="Meters" areaUnit="SquareMeters"',
                       space('<Area unit="SquareMetres">50</Area>')),
    "unicode trim": ('lengthUnit="Meters" areaUnit="SquareMeters" volumeUnit="CubicMeters"',
                     space("<Area>\u3000\u00a0 12.5\n\u2029</Area><Volume>\u200b7</Volume>")),
    "unusable numbers": ('areaUnit="SquareMeters" volumeUnit="CubicMeters"',
                         space("<Area>abc</Area><Volume>inf</Volume>")
                         + space("<Area></Area><Volume>1e400</Volume>", 'id="s2"')
                         + space("<Area>1_000</Area><Volume>0x10</Volume>", 'id="s3"')),
    "cdata and entities": ('areaUnit="SquareMeters" volumeUnit="CubicMeters"',
                           space("<Name> A &amp; <![CDATA[<B>]]> &#x43; </Name><Area>1<![CDATA[2]]>.5</Area>")),
    "comment or pi first": ('areaUnit="SquareMeters" volumeUnit="CubicMeters"',
                            space("<Name><!-- c -->N</Name><Area><?pi x?>5</Area><Volume>6<!-- c --></Volume>")),
    "element first": ('areaUnit="SquareMeters"', space("<Area><x/>5</Area><Name><b>n</b></Name>")),
    "miles and millimetres": ('lengthUnit="Miles" areaUnit="SquareMiles" volumeUnit="CubicMillimeters"',
                              space("<Area>0.3</Area><Volume>1e9</Volume>")),
    "inches, yards, km, cm": ('lengthUnit="Inches" areaUnit="SquareKilometers" volumeUnit="CubicCentimeters"',
                              space("<Area>1.1</Area><Volume>3.3</Volume>")),
    "names and refs": ("", space('<Name>  </Name><CADObjectId> </CADObjectId>', 'id="a" ifcGUID=""')
                       + space("<Name> Hall </Name><CADObjectId> 42 [7] </CADObjectId>",
                               'id="b" ifcGUID="g"')
                       + space("", 'id="c" ifcGUID="g2"') + space("<Name/>", 'id="d"')),
    "condition types": ("", "".join(space("", f'id="{c}" conditionType="{c}"') for c in
                                    ["Heated", "Cooled", "HeatedAndCooled", "Unconditioned",
                                     "Vented", "NaturallyVentedOnly", "NaturallyVented", "heated"])),
    "no id": ("", "<Building><Space><Area>3</Area></Space><Space id=''/></Building>"),
    "space placement": ("", '<Space id="direct"/><Building><Floor><Space id="deep">'
                        '<Space id="inner"/></Space></Floor></Building><Other><Space id="x"/></Other>'),
    "duplicate ids": ('areaUnit="SquareMeters"', space("<Area>1</Area>") + space("<Area>2</Area>")),
}


@pytest.mark.parametrize("name", ZONE_CASES)
def test_zones_match_reference(name):
    root, body = ZONE_CASES[name]
    agree(gbxml(f"<Campus>{body}</Campus>", root=root))


def test_zone_values():
    root, body = ZONE_CASES["feet"]
    z = agree(gbxml(f"<Campus>{body}</Campus>", root=root))
    assert z["zones"][0]["floorArea"] == 100 * 0.3048 * 0.3048 == 9.290304
    assert z["zones"][0]["volume"] == 100 * (0.3048 * 0.3048 * 0.3048)
    assert z["warnings"] == ["zone-no-surfaces: 1 zones with no surface (first: sp-1)"]
    root, body = ZONE_CASES["no units"]
    z = agree(gbxml(f"<Campus>{body}</Campus>", root=root))
    assert z["warnings"] == ["length-unit-default: 1 no known root lengthUnit; coordinates read as "
                             "metres", "unit-unknown: 2 values with an unknown unit attribute "
                             "ignored (first: sp-1)",
                             "zone-no-surfaces: 2 zones with no surface (first: sp-1)"]
    assert all("floorArea" not in zone for zone in z["zones"])
    root, body = ZONE_CASES["names and refs"]
    zones = agree(gbxml(f"<Campus>{body}</Campus>", root=root))["zones"]
    assert [(z["id"], z.get("ref"), z.get("name")) for z in zones] == [
        ("a", "", None), ("b", "42 [7]", "Hall"), ("c", "g2", None), ("d", None, None)]
    root, body = ZONE_CASES["space placement"]
    zones = agree(gbxml(f"<Campus>{body}</Campus>", root=root))["zones"]
    assert [z["id"] for z in zones] == ["deep", "inner"]


@pytest.mark.parametrize("azimuth, north, warned", [
    ("<CADModelAzimuth>0</CADModelAzimuth>", "0.0", False),
    ("<CADModelAzimuth>-0</CADModelAzimuth>", "-0.0", False),
    ("<CADModelAzimuth>x</CADModelAzimuth>", "0.0", False),
    ("", "0.0", False),
    ("<CADModelAzimuth> 30 </CADModelAzimuth><CADModelAzimuth>40</CADModelAzimuth>", "30.0", True),
    ("<CADModelAzimuth>-0.000000</CADModelAzimuth>", "-0.0", False),
])
def test_north_angle(azimuth, north, warned):
    doc = gbxml(f"<Campus><Location>{azimuth}</Location></Campus>")
    got = read(doc.encode())
    assert f'"northApplied":{north}'.encode() in got
    assert (b"north-rotation-applied: 1 non-zero CADModelAzimuth" in got) == warned
    agree(doc)


@pytest.mark.parametrize("value, want", [
    ("InteriorSurface", "internal"), ("Centerline", "centreline"), ("ExteriorSurface", "external"),
    ("Centreline", None), ("centerline", None),
])
def test_dimensions(value, want):
    m = agree(gbxml("<Campus/>", root=f'lengthUnit="Meters" SurfaceReferenceLocation="{value}"'))
    assert m.get("dimensions") == want
    assert list(m)[:3] == ["version", "source", "dimensions" if want else "northApplied"]


# Constructions and window types ---------------------------------------------------------------

def material(mid, inner):
    return f'<Material id="{mid}">{inner}</Material>'


def layer(lid, *mids):
    return f'<Layer id="{lid}">' + "".join(f'<MaterialId materialIdRef="{m}"/>' for m in mids) + "</Layer>"


def construction(cid, inner):
    return f'<Construction id="{cid}">{inner}</Construction>'


LAYERS = (layer("L1", "M-r2", "M-k") + layer("L2", "M-mm") + layer("L-bad", "M-zero")
          + material("M-r2", "<R-value>2</R-value>")
          + material("M-k", '<Thickness unit="Meters">0.2</Thickness><Conductivity>0.04</Conductivity>')
          + material("M-mm", '<Thickness unit="Millimeters">100</Thickness>'
                     '<Conductivity unit="WPerMeterK">0.04</Conductivity>')
          + material("M-zero", "<Thickness>1</Thickness><Conductivity>0</Conductivity>"))

CONSTRUCTION_CASES = {
    "u and layers": construction("c", '<U-value>0.35</U-value><LayerId layerIdRef="L-bad"/>'),
    "u in btu": construction("c", '<U-value unit="BtuPerHourSquareFtF">0.1</U-value>'),
    "u unit unknown": construction("c", '<U-value unit="W">0.1</U-value><LayerId layerIdRef="L1"/>'),
    "r 7": construction("c", '<LayerId layerIdRef="L1"/>'),
    "r 2.5": construction("c", '<LayerId layerIdRef="L2"/>'),
    "r sums layers": construction("c", '<LayerId layerIdRef="L1"/><Name/><LayerId/><LayerId layerIdRef="L2"/>'),
    "r units": construction("c", '<LayerId layerIdRef="L-r"/>') + layer("L-r", "M-r", "M-r-si", "M-r-bad")
    + material("M-r", '<R-value unit="HrSquareFtFPerBTU">3</R-value>')
    + material("M-r-si", '<R-value unit="SquareMeterKPerW">1</R-value>')
    + material("M-r-bad", '<R-value unit="RSI">9</R-value><Thickness>0.1</Thickness>'
               '<Conductivity unit="WPerCmC">0.5</Conductivity>'),
    "feet thickness": construction("c", '<LayerId layerIdRef="L-f"/>') + layer("L-f", "M-f")
    + material("M-f", '<Thickness>1</Thickness><Conductivity unit="BtuPerHourFtF">1</Conductivity>'),
    "thickness unit unknown": construction("c", '<LayerId layerIdRef="L-t"/>') + layer("L-t", "M-t")
    + material("M-t", '<Thickness unit="Furlongs">1</Thickness><Conductivity>2</Conductivity>'),
    "conductivity zero": construction("c", '<LayerId layerIdRef="L-bad"/><LayerId layerIdRef="L1"/>')
    + construction("c2", '<LayerId layerIdRef="L-bad"/>'),
    "conductivity negative": construction("c", '<LayerId layerIdRef="L-n"/>') + layer("L-n", "M-n")
    + material("M-n", "<Thickness>1</Thickness><Conductivity>-2</Conductivity>"),
    "conductivity unit unknown": construction("c", '<LayerId layerIdRef="L-u"/>') + layer("L-u", "M-u")
    + material("M-u", '<Thickness>1</Thickness><Conductivity unit="W">2</Conductivity>'),
    "thickness missing": construction("c", '<LayerId layerIdRef="L-m"/>') + layer("L-m", "M-m")
    + material("M-m", "<Conductivity>2</Conductivity>"),
    "thickness unusable": construction("c", '<LayerId layerIdRef="L-m"/>') + layer("L-m", "M-m")
    + material("M-m", "<Thickness>thick</Thickness><Conductivity>2</Conductivity>"),
    "layer dangling": construction("c", '<LayerId layerIdRef="nope"/>'),
    "material dangling": construction("c", '<LayerId layerIdRef="L-d"/>') + layer("L-d", "nope"),
    "no usable layers": construction("a", "<Name>x</Name>") + construction("b", "<LayerId/>")
    + construction("c", '<LayerId layerIdRef="L-e"/>') + '<Layer id="L-e"><MaterialId/></Layer>'
    + construction("d", "") + "<Construction/>",
    "duplicate tables": construction("c", '<LayerId layerIdRef="L-x"/>') + layer("L-x", "M-x")
    + material("M-x", "<R-value>1</R-value>") + material("M-x", "<R-value>4</R-value>")
    + layer("L-x", "M-x", "M-x"),
    "nested": '<Campus/><Other><Construction id="hidden"><U-value>1</U-value></Construction></Other>',
}


@pytest.mark.parametrize("name", CONSTRUCTION_CASES)
def test_constructions_match_reference(name):
    agree(gbxml("<Campus/>" + LAYERS + CONSTRUCTION_CASES[name]))


@pytest.mark.parametrize("name, want", [
    ("u and layers", {"id": "c", "u": 0.35}),
    ("u in btu", {"id": "c", "u": 0.56782633408}),
    ("u unit unknown", {"id": "c", "r": 7.0}),
    ("r 7", {"id": "c", "r": 7.0}),
    ("r 2.5", {"id": "c", "r": 2.5}),
    ("feet thickness", {"id": "c", "r": 0.3048 / 1.7307346664}),
    ("conductivity zero", {"id": "c"}),
])
def test_construction_values(name, want):
    m = agree(gbxml("<Campus/>" + LAYERS + CONSTRUCTION_CASES[name], root='lengthUnit="Feet"'))
    assert m["constructions"][0] == want


def test_construction_warnings():
    m = agree(gbxml("<Campus/>" + LAYERS + CONSTRUCTION_CASES["conductivity zero"]))
    assert m["warnings"] == ["construction-incomplete: 2 constructions with a layer that has no "
                             "R-value and no Thickness/Conductivity; no r written (first: c)"]
    m = agree(gbxml("<Campus/>" + LAYERS + CONSTRUCTION_CASES["no usable layers"]))
    assert m["warnings"] == [] and m["constructions"] == [{"id": i} for i in "abcd"]


WINDOW_CASES = {
    "percent above 1": '<SolarHeatGainCoeff unit="Percent">45</SolarHeatGainCoeff>',
    "percent at most 1": '<SolarHeatGainCoeff unit="Percent">0.45</SolarHeatGainCoeff>'
    '<Transmittance type="Visible" unit="Percent">1</Transmittance>',
    "no unit": "<SolarHeatGainCoeff>0.45</SolarHeatGainCoeff>",
    "angles": '<SolarHeatGainCoeff solarIncidentAngle="60" unit="Percent">0.1</SolarHeatGainCoeff>'
    '<SolarHeatGainCoeff solarIncidentAngle=" 0 " unit="Percent">0.2</SolarHeatGainCoeff>',
    "only angle 60": '<SolarHeatGainCoeff solarIncidentAngle="60" unit="Percent">0.3</SolarHeatGainCoeff>',
    "u units": '<U-value unit="BtuPerHourSquareFtF">1</U-value><U-value unit="x">1</U-value>',
    "u unit unknown": '<U-value unit="x">1</U-value>',
    "visible cases": '<Transmittance type="visible" unit="Percent">0.5</Transmittance>'
    '<Transmittance type="Solar" unit="Percent">0.5</Transmittance>'
    '<Transmittance type=" Visible" unit="Percent">0.5</Transmittance>',
}


@pytest.mark.parametrize("name", WINDOW_CASES)
def test_window_type_warnings_match_reference(name):
    body = WINDOW_CASES[name]
    doc = gbxml(f'<Campus/><WindowType id="w1">{body}</WindowType><WindowType id="w1">{body}</WindowType>')
    agree(doc)


def test_percent_warning_is_counted_per_read():
    m = agree(gbxml('<Campus/>' + "".join(f'<WindowType id="w{i}">{WINDOW_CASES["percent at most 1"]}'
                                          '</WindowType>' for i in range(3))))
    assert m["warnings"] == ['percent-as-fraction: 6 unit="Percent" values of at most 1 read as '
                             "fractions (first: w0)"]


# Real exports ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name", REAL_FILES)
def test_real_exports_match_reference(name):
    data = read_data("gbxml", name)
    assert read(data) == reference_json(data)
    assert read(data.decode("utf-8-sig")) == read(data)


def test_real_export_figures():
    m = json.loads(read(read_data("gbxml", "11_Jay_St.xml")))
    assert len(m["zones"]) == 14 and len(m["constructions"]) == 9
    assert (len(m["surfaces"]), len(m["openings"]), len(m["shades"])) == (213, 54, 15)
    # Five interior surfaces name one space twice, and no zone's shell closes within 1 %.
    assert m["northApplied"] == 0.0 and [w.split(":")[0] for w in m["warnings"]] == [
        "surface-same-space", "floor-area-mismatch", "zone-unclosed"]
    assert m["warnings"][2].startswith("zone-unclosed: 14 ")


# Hostile documents ----------------------------------------------------------------------------

LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
          + "".join(f'<!ENTITY lol{i} "{("&lol" + str(i - 1) + ";") * 10 if i > 1 else "&lol;" * 10}">'
                    for i in range(1, 10))
          + ']><gbXML><Campus><Building><Space id="&lol9;"/></Building></Campus></gbXML>')


@pytest.mark.parametrize("doc", [
    LAUGHS,
    '<!DOCTYPE gbXML [<!ENTITY x SYSTEM "file:///etc/passwd">]><gbXML><Campus>&x;</Campus></gbXML>',
    '<!DOCTYPE gbXML SYSTEM "http://127.0.0.1:9/never.dtd"><gbXML><Campus/></gbXML>',
    '<!DOCTYPE gbXML [<!ENTITY % p SYSTEM "http://127.0.0.1:9/p">%p;]><gbXML><Campus/></gbXML>',
], ids=["billion-laughs", "xxe", "external-dtd", "parameter-entity"])
def test_dtds_are_refused_at_once(doc):
    start = time.perf_counter()
    assert refusal(doc.encode()).startswith(NOT_XML + "XML with DTD detected at 1:")
    assert time.perf_counter() - start < 1


@pytest.mark.parametrize("levels, ok", [(1024, True), (1025, False), (1_000_000, False)])
def test_nesting_depth(levels, ok):
    inner = levels - 2  # gbXML and Campus are two of the levels
    doc = "<gbXML><Campus>" + "<a>" * inner + "</a>" * inner + "</Campus></gbXML>"
    if ok:
        assert json.loads(read(doc.encode()))["zones"] == []
    else:
        assert refusal(doc.encode()) == NOT_XML + f"elements nested deeper than 1024 levels at 1:{15 + 3 * 1022 + 1}"


def test_namespace_count():
    def doc(n):
        decls = " ".join(f'xmlns:p{i}="urn:n{i}"' for i in range(n))
        return f"<gbXML {decls}><Campus/></gbXML>".encode()
    assert json.loads(read(doc(65536)))["zones"] == []
    assert refusal(doc(65537)) == NOT_XML + "more than 2^16 unique namespaces were parsed at 1:1"
