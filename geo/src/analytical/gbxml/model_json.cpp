/*
 * Serialises an AnalyticalModel to compact JSON in one pass. ModelWriter appends straight into the
 * caller's string and keeps a single flag that decides whether the next member or item needs a
 * leading comma. Per-record writers emit keys in a fixed order and skip absent optionals.
 * write_model_json writes the top-level keys and uses the array helper for each list.
 */
#include "analytical/gbxml/model_json.h"

#include "json/string_escape.h"
#include "text/json_float.h"
#include "text/number_text.h"

namespace om::gbxml {
namespace {

// first_ is true right after an opening bracket or a key, so the next value takes no comma.
class ModelWriter {
 public:
  explicit ModelWriter(std::string& out) : out_(out) {}

  // Opens an object or array; members and items written after it are separated by commas.
  void open(char bracket) {
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    // After a closed object or array, the next sibling at the outer level needs a comma.
    first_ = false;
  }
  void key(std::string_view k) {
    separate();
    json::append_json_string(out_, k);
    out_ += ':';
    first_ = true;  // the value that follows takes no comma
  }
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  void string(std::string_view k, std::string_view v) {
    key(k);
    put_string(v);
  }
  void number(std::string_view k, double v) {
    key(k);
    put_number(v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    // key has set first_, so this separate only clears the flag and writes no comma before the
    // value.
    separate();
    out_ += v ? "true" : "false";
  }
  void put_string(std::string_view v) {
    separate();
    json::append_json_string(out_, v);
  }
  void put_number(double v) {
    separate();
    text::append_json_float(out_, v);
  }
  void point(Point3 p) {
    // open_item writes a comma if one is due, then resets first_ so the first coordinate follows
    // the bracket directly: [1,2,3].
    open_item('[');
    put_number(p.x);
    put_number(p.y);
    put_number(p.z);
    close(']');
  }
  void polygon(const Polygon& poly) {
    open_item('[');
    for (const Point3& p : poly) point(p);
    close(']');
  }
  void open_item(char bracket) {
    separate();
    open(bracket);
  }

  // A template so that optional<std::string> and other optionals of a string_view-convertible type
  // share one writer.
  template <class T>
  void optional_string(std::string_view k, const std::optional<T>& v) {
    if (v) string(k, *v);
  }
  void optional_number(std::string_view k, const std::optional<double>& v) {
    if (v) number(k, *v);
  }
  void optional_boolean(std::string_view k, const std::optional<bool>& v) {
    if (v) boolean(k, *v);
  }
  void optional_point(std::string_view k, const std::optional<Point3>& v) {
    if (!v) return;
    key(k);
    point(*v);
  }
  void optional_polygon(std::string_view k, const std::optional<Polygon>& v) {
    if (!v) return;
    key(k);
    polygon(*v);
  }

  template <class Item, class Fn>
  void array(std::string_view k, const std::vector<Item>& items, Fn&& write_item) {
    key(k);
    // Keys always appear with their array, even when empty, e.g. "openings":[].
    open_item('[');
    for (const Item& item : items) write_item(item);
    close(']');
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_zone(ModelWriter& w, const AnalyticalZone& z) {
  w.open_item('{');
  w.string("id", z.id);
  w.optional_string("ref", z.ref);
  w.optional_string("name", z.name);
  w.optional_number("floorArea", z.floor_area);
  w.optional_number("volume", z.volume);
  w.optional_boolean("conditioned", z.conditioned);
  w.optional_number("groundPerimeter", z.ground_perimeter);
  w.close('}');
}

void write_surface(ModelWriter& w, const AnalyticalSurface& s) {
  w.open_item('{');
  w.string("id", s.id);
  w.optional_string("ref", s.ref);
  w.string("zone", s.zone);
  w.string("kind", kSurfaceKinds.word(s.kind));
  w.optional_number("area", s.area);
  w.optional_point("normal", s.normal);
  w.string("boundary", kBoundaries.word(s.boundary));
  w.optional_string("adjacentZone", s.adjacent_zone);
  w.optional_string("pair", s.pair);
  w.optional_boolean("hasExterior", s.has_exterior);
  w.optional_string("construction", s.construction);
  w.optional_polygon("polygon", s.polygon);
  w.close('}');
}

void write_opening(ModelWriter& w, const AnalyticalOpening& o) {
  w.open_item('{');
  w.string("id", o.id);
  w.optional_string("ref", o.ref);
  w.string("zone", o.zone);
  w.optional_string("surface", o.surface);
  w.string("kind", kOpeningKinds.word(o.kind));
  w.optional_number("area", o.area);
  w.optional_point("normal", o.normal);
  w.string("boundary", kBoundaries.word(o.boundary));
  w.optional_string("adjacentZone", o.adjacent_zone);
  w.optional_number("u", o.u);
  w.optional_number("shgc", o.shgc);
  w.optional_number("vt", o.vt);
  // glazingBasis is an optional enum, so it goes through its word table instead of
  // optional_string.
  if (o.glazing_basis) w.string("glazingBasis", kGlazingBases.word(*o.glazing_basis));
  w.optional_number("frameFraction", o.frame_fraction);
  w.optional_string("construction", o.construction);
  w.optional_polygon("polygon", o.polygon);
  w.close('}');
}

void write_construction(ModelWriter& w, const AnalyticalConstruction& c) {
  w.open_item('{');
  w.string("id", c.id);
  w.optional_number("u", c.u);
  w.optional_number("r", c.r);
  w.close('}');
}

}  // namespace

std::string write_model_json(const AnalyticalModel& model) {
  std::string out;
  out.reserve(128);
  ModelWriter w(out);
  w.open('{');
  w.key("version");
  // Clears first_ without a comma, since the integer is appended directly to out rather than
  // through the writer, and the "source" key then takes its comma.
  w.separate();
  // The version is written as an unsigned integer, not in the float layout:
  // {"version":1,"source":"gbxml",...
  text::append_u64(out, model.version);
  w.string("source", kModelSources.word(model.source));
  // dimensions is left out when the reader never set it.
  if (model.dimensions) w.string("dimensions", kDimensionConventions.word(*model.dimensions));
  w.optional_number("northApplied", model.north_applied);
  w.array("zones", model.zones, [&](const AnalyticalZone& z) { write_zone(w, z); });
  w.array("surfaces", model.surfaces, [&](const AnalyticalSurface& s) { write_surface(w, s); });
  w.array("openings", model.openings, [&](const AnalyticalOpening& o) { write_opening(w, o); });
  w.array("constructions", model.constructions,
          [&](const AnalyticalConstruction& c) { write_construction(w, c); });
  w.array("shades", model.shades, [&](const Polygon& p) { w.polygon(p); });
  // Each warning line is a plain string item in the array.
  w.array("warnings", model.warnings, [&](const std::string& line) { w.put_string(line); });
  w.close('}');
  return out;
}

}  // namespace om::gbxml
