/*
 * Reads a facade capture in one streaming pass with CaptureReader and checks each kept building
 * mesh on demand. The pass keeps building meshes as number lists and the ground as its raw text.
 * read_facade_capture runs the reader and asks a full parse for the refusal text when the pass
 * fails. It parses the whole text again when skipped ground text would otherwise go unjudged, so a
 * syntax error always wins over a member refusal. read_capture_mesh turns one kept mesh into
 * points and triangles, from binary strings or JSON arrays.
 */
#include "capture/capture_document.h"

#include <limits>

#include "bin_encoding/bin_blob.h"
#include "capture/capture_error.h"
#include "errors/wire_error.h"
#include "flat_table/growth_safe_table.h"
#include "json/json_limits.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "wire/mesh_blobs.h"

namespace om::capture {
namespace {

using json::RecordReader;
using json::detail::Number;
using K = CaptureError::Kind;

// A JSON number can only begin with a minus sign or a digit; any other value is read generically
// and dropped.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// U64 and I64 values above 2^53 lose precision in the conversion to double.
double number_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return static_cast<double>(n.u);
    case Number::Kind::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

// What the document said about each member the checks judge.
enum class Seen : std::uint8_t { Absent, Bad, Good };

// A capture nests each mesh one level deeper than the site's group reader read it (under the
// capture's "geometries"), so a member the site accepted at the reader's limit must still read
// here: the capture allows one level more, in both readings of its bytes.
constexpr std::uint32_t kCaptureMaxDepth = json::kDefaultMaxDepth + 1;

// One pass over the text under the reader's grammar and the capture's depth limit. Values the
// capture does not keep are read as plain values (checked, then dropped); only the ground is
// skipped for its grammar alone, so its depth, its numbers' range and its escapes are judged when
// a terrain reads it.
class CaptureReader {
 public:
  explicit CaptureReader(std::string_view text) : r_(text, kCaptureMaxDepth) {}

  // Whether a ground object was skipped that no terrain will read: one the document replaced by a
  // later "ground-geometry", or any when the document is refused. Only a strict reading of the
  // whole text can then tell whether it holds a syntax error.
  bool ground_left_unjudged(bool refused) const { return dropped_ground_ || (refused && skipped_ground_); }

  // False on a syntax error.
  bool read(FacadeCapture& out, std::optional<K>& refusal) {
    // A top-level non-object is still read to its end, so a syntax error after it wins over
    // NotAnObject. A negative peek means the text ended and is handed to eof_value.
    const int c = r_.peek();
    if (c != '{') {
      if (c < 0) return r_.eof_value();
      if (!drop_value() || !r_.finish()) return false;
      refusal = K::NotAnObject;
      return true;
    }
    if (!r_.enter()) return false;
    // Each judged member starts Absent. A repeated key overwrites the earlier verdict, so the last
    // occurrence decides.
    Seen version = Seen::Absent, geometries = Seen::Absent, ground = Seen::Absent;
    bool first = true, more = true;
    std::string key;
    while (true) {
      if (!r_.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r_.colon()) return false;
      const int v = r_.peek();
      if (v < 0) return r_.eof_value();
      if (key == "v") {
        if (!read_version(version)) return false;
      } else if (key == "geometries") {
        // A repeated "geometries" discards the earlier list even when the new value is not an
        // object.
        out.geometries.clear();
        if (v == '{') {
          if (!read_geometries(out.geometries)) return false;
          geometries = Seen::Good;
        } else {
          if (!drop_value()) return false;
          geometries = Seen::Bad;
        }
      } else if (key == "ground-geometry") {
        if (!read_ground(out.ground_geometry, ground)) return false;
      } else if (key == "terrain-alignment") {
        if (!read_alignment(out.terrain_alignment)) return false;
      } else if (!drop_value()) {
        return false;
      }
    }
    if (!r_.end_object()) return false;
    r_.leave();
    if (!r_.finish()) return false;
    // Refusals are chosen only after the whole text has read cleanly, in the order version,
    // geometries, ground. An absent ground is refused; null is accepted.
    if (version != Seen::Good) refusal = K::UnsupportedVersion;
    else if (geometries != Seen::Good) refusal = K::GeometriesNotObject;
    else if (ground != Seen::Good) refusal = K::GroundNotObjectOrNull;
    return true;
  }

 private:
  // The generic reader still checks the dropped value's grammar, depth and escapes.
  bool drop_value() {
    json::OwnedValue dropped;
    return r_.read_generic(dropped);
  }

  bool read_version(Seen& seen) {
    if (!is_number_start(r_.peek())) {
      seen = Seen::Bad;
      return drop_value();
    }
    Number n{};
    if (!r_.read_number(n)) return false;
    // Any number the reader does not return as the unsigned integer 1 makes the version Bad.
    seen = n.kind == Number::Kind::U64 && n.u == 1 ? Seen::Good : Seen::Bad;
    return true;
  }

  bool read_ground(std::optional<std::string>& ground, Seen& seen) {
    const int c = r_.peek();
    // A later ground member discards an earlier object's text unjudged, so read_facade_capture
    // must then parse the whole text.
    if (ground) dropped_ground_ = true;
    ground.reset();
    if (c == '{') {
      const std::size_t start = r_.offset();
      // Only the grammar is checked here. Depth, number range and escapes inside are judged later
      // by the terrain parse, which is why skipped_ground_ is set.
      if (!r_.skip_value()) return false;
      ground.emplace(r_.text().substr(start, r_.offset() - start));
      skipped_ground_ = true;
      seen = Seen::Good;
      return true;
    }
    if (c == 'n') {
      if (!r_.read_null()) return false;
      seen = Seen::Good;
      return true;
    }
    seen = Seen::Bad;
    return drop_value();
  }

  // Any value sets the member. A non-string keeps is_string false and an empty text, and a later
  // occurrence replaces an earlier one.
  bool read_alignment(std::optional<AlignmentValue>& alignment) {
    AlignmentValue value;
    if (r_.peek() == '"') {
      value.is_string = true;
      if (!r_.read_string(value.text)) return false;
    } else if (!drop_value()) {
      return false;
    }
    alignment = std::move(value);
    return true;
  }

  bool read_geometries(std::vector<std::pair<std::string, CaptureMeshWire>>& out) {
    if (!r_.enter()) return false;
    // Maps each id to its slot in out. For example, ids a, b, a give [a holding the second a's
    // mesh, b].
    flat_table::Map<std::string, std::size_t> position;
    bool first = true, more = true;
    std::string key;
    while (true) {
      if (!r_.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r_.colon()) return false;
      CaptureMeshWire mesh;
      if (!read_mesh(mesh)) return false;
      const auto [at, inserted] = position.try_emplace(key, out.size());
      if (inserted) out.emplace_back(key, std::move(mesh));
      else out[at->second].second = std::move(mesh);
    }
    if (!r_.end_object()) return false;
    r_.leave();
    return true;
  }

  bool read_mesh(CaptureMeshWire& mesh) {
    const int c = r_.peek();
    if (c < 0) return r_.eof_value();
    // A non-object leaves every member absent, so read_capture_mesh later refuses it as missing
    // coordinates.
    if (c != '{') return drop_value();  // a mesh with no members
    if (!r_.enter()) return false;
    bool first = true, more = true;
    std::string key;
    while (true) {
      if (!r_.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r_.colon()) return false;
      const int v = r_.peek();
      if (v < 0) return r_.eof_value();
      bool ok = true;
      if (key == "coordinates") {
        // Clearing both the list and non_numeric first means only the last "coordinates" counts.
        mesh.coordinates.reset();
        mesh.non_numeric = false;
        ok = v == '[' ? read_coordinates(mesh) : drop_value();
      } else if (key == "indices") {
        mesh.indices = std::monostate{};
        ok = v == '[' ? read_indices(mesh.indices) : drop_value();
      } else if (key == "coordinates_bin") {
        ok = read_text(mesh.coordinates_bin);
      } else if (key == "indices_bin") {
        ok = read_text(mesh.indices_bin);
      } else {
        ok = drop_value();
      }
      if (!ok) return false;
    }
    if (!r_.end_object()) return false;
    r_.leave();
    return true;
  }

  bool read_text(std::optional<std::string>& out) {
    out.reset();
    if (r_.peek() != '"') return drop_value();
    std::string text;
    if (!r_.read_string(text)) return false;
    out = std::move(text);
    return true;
  }

  bool read_coordinates(CaptureMeshWire& mesh) {
    if (!r_.enter()) return false;
    // emplace makes the list present even for [], so an empty array is not treated as missing.
    std::vector<double>& values = mesh.coordinates.emplace();
    bool first = true, more = true;
    while (true) {
      if (!r_.next_element(first, more)) return false;
      if (!more) break;
      if (is_number_start(r_.peek())) {
        Number n{};
        if (!r_.read_number(n)) return false;
        values.push_back(number_value(n));
      } else {
        if (!drop_value()) return false;
        // The element is dropped but flagged, and read_capture_mesh then refuses the mesh as
        // non-numeric.
        mesh.non_numeric = true;
      }
    }
    if (!r_.end_array()) return false;
    r_.leave();
    return true;
  }

  // Only the first offending element counts; the rest is read and dropped.
  bool read_indices(IndexArray& indices) {
    if (!r_.enter()) return false;
    std::vector<std::uint32_t> values;
    IndexArray offending;  // monostate while every element is a u32
    bool first = true, more = true;
    while (true) {
      if (!r_.next_element(first, more)) return false;
      if (!more) break;
      if (!is_number_start(r_.peek())) {
        if (!drop_value()) return false;
        if (std::holds_alternative<std::monostate>(offending)) offending = NonIntegerIndices{};
        continue;
      }
      Number n{};
      if (!r_.read_number(n)) return false;
      if (!std::holds_alternative<std::monostate>(offending)) continue;
      // Example: [0, 1, 4294967296] yields IndicesAboveU32{4294967296}, since 2^32 exceeds the u32
      // maximum.
      if (n.kind != Number::Kind::U64) offending = NonIntegerIndices{};
      else if (n.u > std::numeric_limits<std::uint32_t>::max()) offending = IndicesAboveU32{n.u};
      else values.push_back(static_cast<std::uint32_t>(n.u));
    }
    if (!r_.end_array()) return false;
    r_.leave();
    // An empty array yields an empty index list, not an absent one.
    if (std::holds_alternative<std::monostate>(offending)) indices = std::move(values);
    else indices = offending;
    return true;
  }

  // skipped_ground_ and dropped_ground_ feed ground_left_unjudged after the pass.
  RecordReader r_;
  bool skipped_ground_ = false;
  bool dropped_ground_ = false;
};

}  // namespace

// The refusal uses the same depth limit as the pass, so the plain parser judges the same nesting
// the capture allows.
std::string parse_ground_geometry(std::string_view bytes) {
  auto whole = json::parse(bytes, {.max_depth = kCaptureMaxDepth});
  if (!whole) return whole.error().message();
  return capture_text(K::GroundNotJson);
}

Result<FacadeCapture, std::string> read_facade_capture(std::string_view bytes) {
  // An oversized document is never streamed; its refusal text comes from the full parse.
  if (bytes.size() > json::kMaxDocumentBytes) return fail(parse_ground_geometry(bytes));
  FacadeCapture out;
  std::optional<K> refusal;
  CaptureReader reader(bytes);
  if (!reader.read(out, refusal)) return fail(parse_ground_geometry(bytes));
  // A syntax error anywhere in the document comes before every check of its members.
  if (reader.ground_left_unjudged(refusal.has_value())) {
    // This parse is needed only when ground text will never reach a terrain parse; otherwise a
    // clean pass already proves the syntax.
    auto whole = json::parse(bytes, {.max_depth = kCaptureMaxDepth});
    if (!whole) return fail(whole.error().message());
  }
  if (refusal) return fail(capture_text(*refusal));
  return out;
}

// Binary coordinates take precedence over the JSON array when both are present, and indices_bin
// likewise over indices.
Result<CaptureMesh, std::string> read_capture_mesh(const CaptureMeshWire& wire) {
  CaptureMesh mesh;
  if (wire.coordinates_bin) {
    auto lanes = wire::unpack_coordinates_f32(*wire.coordinates_bin, wire::BinEncoding::Raw);
    if (!lanes) return fail(lanes.error().message());
    const std::span<const float> c = lanes.value().span();
    // Points are flat x, y, z triples. For example, 9 floats give 3 points and 10 are refused.
    if (c.size() % 3 != 0) return fail(std::string(wire::kCoordinatesLength));
    mesh.positions.reserve(c.size() / 3);
    for (std::size_t v = 0; v < c.size(); v += 3) mesh.positions.push_back({c[v], c[v + 1], c[v + 2]});
  } else if (wire.coordinates) {
    // The non-numeric check comes before the length check, so a dropped element is never reported
    // as a length error.
    if (wire.non_numeric) return fail(std::string(wire::kNonNumeric));
    const std::vector<double>& c = *wire.coordinates;
    if (c.size() % 3 != 0) return fail(std::string(wire::kCoordinatesLength));
    // Rounding to binary32 and widening back gives JSON points the same precision as binary ones.
    const auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
    mesh.positions.reserve(c.size() / 3);
    for (std::size_t v = 0; v < c.size(); v += 3) mesh.positions.push_back({f32(c[v]), f32(c[v + 1]), f32(c[v + 2])});
  } else {
    return fail(std::string(wire::kMissingCoordinates));
  }

  // blob owns the decoded binary indices, so the indices span stays valid until the triangles are
  // built.
  LaneBuffer<std::uint32_t> blob;
  std::span<const std::uint32_t> indices;
  if (wire.indices_bin) {
    auto lanes = wire::unpack_indices_i32(*wire.indices_bin);
    if (!lanes) return fail(lanes.error().message());
    blob = std::move(lanes).value();
    indices = blob.span();
  } else if (const auto* list = std::get_if<std::vector<std::uint32_t>>(&wire.indices)) {
    indices = *list;
  } else if (std::holds_alternative<NonIntegerIndices>(wire.indices)) {
    return fail(std::string(kNonIntegerIndex));
  } else if (const auto* above = std::get_if<IndicesAboveU32>(&wire.indices)) {
    return fail(WireError::index_beyond_u32(above->value).message());
  } else {
    return fail(std::string(wire::kMissingIndices));
  }
  // Every index is checked against the point count before any triangle is built. For example, 4
  // points accept 0 to 3 and refuse 4.
  if (indices.size() % 3 != 0) return fail(std::string(wire::kIndicesLength));
  const std::uint64_t points = mesh.positions.size();
  for (const std::uint32_t index : indices) {
    if (index >= points) return fail(WireError::index_out_of_range(index, points).message());
  }
  mesh.triangles.reserve(indices.size() / 3);
  for (std::size_t t = 0; t < indices.size(); t += 3) mesh.triangles.push_back({indices[t], indices[t + 1], indices[t + 2]});
  return mesh;
}

}  // namespace om::capture
