/*
 * Moves the metre coordinates of a JSON geometry document from one local frame into another.
 * reanchor_entry classifies each top-level value as null, a mesh (both `coordinates` and
 * `indices`) or a feature collection (`features`). It rewrites meshes through reanchor_mesh and
 * collections through reanchor_features and reanchor_geometry, stripping `bbox` members.
 * reanchor_document runs this over an already parsed Tree. reanchor_document_text instead scans
 * the text once for well-formedness and member slices, checks the origins, then parses, rewrites
 * and writes one member at a time into compact output; frame_reanchor wraps it with the
 * variant-named error.
 */
#include "frames/reanchor.h"

#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "json/json_limits.h"
#include "json/json_reader.h"
#include "json/json_scanner.h"
#include "json/string_escape.h"

namespace om::frames {
namespace {

using json::Kind;
using json::Tree;
using Id = json::Tree::Id;

// Index 0 is the x message, index 1 the y message.
constexpr std::string_view kNotFinite[2] = {"a x ordinate is not a finite number",
                                            "a y ordinate is not a finite number"};
constexpr std::string_view kResultNotFinite = "the re-anchored coordinate is not finite";

// A non-number and a number whose f64 value is not finite both give nullopt, so callers report
// them with one message.
std::optional<double> finite_number(const Tree& tree, Id id) {
  if (!tree.is_number(id)) return std::nullopt;
  const double v = tree.to_f64(id);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Fills the "got ..." slot of UnknownEntry. Object reaches the default and gives the phrase for an
// object of neither shape; Null never gets here, because reanchor_entry accepts it first.
std::string_view entry_phrase(Kind kind) {
  switch (kind) {
    case Kind::False:
    case Kind::True: return "a boolean";
    case Kind::U64:
    case Kind::I64:
    case Kind::F64: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    default: return "an object with neither";
  }
}

// The flat x y z array of a mesh; z is neither read nor tested.
std::optional<std::string> reanchor_mesh(Tree& tree, Id coordinates, const FrameAffine& a) {
  if (tree.kind(coordinates) != Kind::Array) return "`coordinates` must be a flat array";
  const auto values = tree.elements(coordinates);
  // For example, 7 values are refused with the count 7 in the message.
  if (values.size() % 3 != 0) {
    return "coordinate array length " + std::to_string(values.size()) + " is not a multiple of 3";
  }
  for (std::size_t i = 0; i < values.size(); i += 3) {
    const auto x = finite_number(tree, values[i]);
    if (!x) return std::string(kNotFinite[0]);
    const auto y = finite_number(tree, values[i + 1]);
    if (!y) return std::string(kNotFinite[1]);
    // The product and the sum are two separate roundings, x scale then + dx, the same order as the
    // buffer loop.
    const double product = *x * a.scale;
    const double x1 = product + a.dx;
    // A finite input can overflow to infinity after scaling, and such a result is refused rather
    // than written.
    if (!std::isfinite(x1)) return std::string(kResultNotFinite);
    tree.set_f64(values[i], x1);
    const double y1 = *y + a.dy;
    if (!std::isfinite(y1)) return std::string(kResultNotFinite);
    tree.set_f64(values[i + 1], y1);
  }
  return std::nullopt;
}

// A feature's geometry: nested `geometries` first, then its `coordinates` as nested positions.
// One explicit stack of pending work, popped in the order a depth-first walk would reach it.
std::optional<std::string> reanchor_geometry(Tree& tree, Id geometry, const FrameAffine& a) {
  // `positions` false marks a geometry object to inspect; true marks a `coordinates` array or one
  // of its nested arrays.
  struct Task {
    bool positions;
    Id id;
  };
  std::vector<Task> stack{{false, geometry}};
  while (!stack.empty()) {
    const Task t = stack.back();
    stack.pop_back();
    if (!t.positions) {
      // A geometry that is not an object, such as a null geometry, is skipped without error.
      if (tree.kind(t.id) != Kind::Object) continue;
      tree.remove_member(t.id, "bbox");
      // Pushed before the nested parts, so it is popped only after every nested geometry has been
      // handled.
      if (const auto c = tree.find(t.id, "coordinates")) stack.push_back({true, *c});
      if (const auto g = tree.find(t.id, "geometries"); g && tree.kind(*g) == Kind::Array) {
        const auto parts = tree.elements(*g);
        // Pushed in reverse so parts[0] is popped first.
        for (std::size_t i = parts.size(); i-- > 0;) stack.push_back({false, parts[i]});
      }
      continue;
    }
    if (tree.kind(t.id) != Kind::Array) return "a geometry `coordinates` member must be an array";
    const auto items = tree.elements(t.id);
    if (items.empty()) continue;
    // The first element decides the shape. A number makes this array a position; otherwise each
    // element is pushed as a deeper array, and a non-array element is refused when it is popped.
    if (!tree.is_number(items[0])) {
      for (std::size_t i = items.size(); i-- > 0;) stack.push_back({true, items[i]});
      continue;
    }
    // A single-number array like [5] is refused; z and any further ordinates are never read or
    // changed.
    if (items.size() < 2) {
      return "a position needs at least 2 ordinates, got " + std::to_string(items.size());
    }
    const auto x = finite_number(tree, items[0]);
    if (!x) return std::string(kNotFinite[0]);
    const auto y = finite_number(tree, items[1]);
    if (!y) return std::string(kNotFinite[1]);
    const double product = *x * a.scale;
    const double x1 = product + a.dx;
    const double y1 = *y + a.dy;
    // Both results are checked before either is written, unlike the mesh path, which writes x
    // before checking y.
    if (!std::isfinite(x1) || !std::isfinite(y1)) return std::string(kResultNotFinite);
    tree.set_f64(items[0], x1);
    tree.set_f64(items[1], y1);
  }
  return std::nullopt;
}

std::optional<std::string> reanchor_features(Tree& tree, Id collection, const FrameAffine& a) {
  // The collection's own bbox goes even if `features` then turns out to be null or invalid.
  tree.remove_member(collection, "bbox");
  // The dereference relies on reanchor_entry having found `features` on this object before
  // calling.
  const Id features = *tree.find(collection, "features");
  // A null `features` is treated as an empty collection.
  if (tree.kind(features) == Kind::Null) return std::nullopt;
  if (tree.kind(features) != Kind::Array) return "`features` must be an array";
  for (const Id feature : tree.elements(features)) {
    // Non-object features are skipped, and a feature without `geometry` keeps everything but its
    // bbox.
    if (tree.kind(feature) != Kind::Object) continue;
    tree.remove_member(feature, "bbox");
    if (const auto g = tree.find(feature, "geometry")) {
      if (auto refusal = reanchor_geometry(tree, *g, a)) return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace

// An object with both mesh keys and `features` is taken as a mesh, because the mesh test comes
// first.
Status<ReanchorError> reanchor_entry(std::string_view key, Tree& tree, Id value,
                                     const FrameAffine& affine) {
  const Kind kind = tree.kind(value);
  if (kind == Kind::Null) return Ok{};
  if (kind != Kind::Object) {
    return fail(ReanchorError::unknown_entry(std::string(key), entry_phrase(kind)));
  }
  const auto coordinates = tree.find(value, "coordinates");
  // Both keys must be present, but `indices` itself is never read or checked.
  if (coordinates && tree.find(value, "indices")) {
    if (auto refusal = reanchor_mesh(tree, *coordinates, affine)) {
      return fail(ReanchorError::bad_mesh(std::string(key), std::move(*refusal)));
    }
    return Ok{};
  }
  if (tree.find(value, "features")) {
    if (auto refusal = reanchor_features(tree, value, affine)) {
      return fail(ReanchorError::bad_feature(std::string(key), std::move(*refusal)));
    }
    return Ok{};
  }
  return fail(ReanchorError::unknown_entry(std::string(key), entry_phrase(Kind::Object)));
}

Status<ReanchorError> reanchor_document(Tree& tree, double lon0, double lat0, double lon1,
                                        double lat1) {
  // The origins are judged before the root's kind, so a bad origin outranks a non-object document.
  auto affine = frame_affine(lon0, lat0, lon1, lat1);
  if (!affine) return fail(std::move(affine).error());
  const Id root = tree.root();
  if (tree.kind(root) != Kind::Object) return fail(ReanchorError::not_a_document());
  // Stops at the first refusal, leaving earlier members already rewritten in the tree.
  for (std::uint32_t i = 0; i < tree.member_count(root); ++i) {
    auto done = reanchor_entry(tree.key(root, i), tree, tree.member_value(root, i), affine.value());
    if (!done) return done;
  }
  return Ok{};
}

namespace {

struct RawMember {
  std::string key;
  // Points into the scanned text, so it is valid only while that text lives.
  std::string_view value;  // the value's exact text
};

// What the well-formedness scan found: the members of a top-level object (a repeated key keeps
// its first place and takes its last value), or that the document is not an object.
struct Scan {
  bool object = false;
  std::vector<RawMember> members;
};

// One pass over the document: its grammar is checked (values only for well-formedness: no depth
// limit, no number range, which the member's own read judges later) and an object's members are
// kept as slices of the text.
Result<Scan, json::JsonError> scan_document(std::string_view text) {
  using E = json::JsonErrorCode;
  // The size limit is judged before any byte is scanned.
  if (text.size() > json::kMaxDocumentBytes) {
    return fail(json::JsonError::without_position(E::DocumentTooLarge));
  }
  json::detail::Scanner s(text);
  Scan scan;
  auto failed = [&]() -> Result<Scan, json::JsonError> { return fail(std::move(s.error)); };
  // Records the error code at the scanner's current peek position, then returns it through
  // `failed`.
  auto refuse = [&](E code) {
    s.fail_peek(code);
    return failed();
  };
  int c = s.peek_nonws();
  if (c != '{') {
    // A non-object document is still scanned to its end, so malformed text is reported as NotJson
    // before NotADocument.
    if (!s.skip_value()) return failed();
  } else {
    scan.object = true;
    std::unordered_map<std::string, std::size_t> seen;
    std::string scratch;
    ++s.cur;
    c = s.peek_nonws();
    if (c == '}') {
      ++s.cur;
    } else {
      if (c < 0) return refuse(E::EofWhileParsingObject);
      if (c != '"') return refuse(E::KeyMustBeAString);
      for (;;) {
        ++s.cur;  // the key's opening quote
        json::detail::ScannedString key{};
        if (!s.scan_string(key, scratch)) return failed();
        std::string key_text(key.bytes);
        c = s.peek_nonws();
        if (c != ':') {
          return refuse(c < 0 ? E::EofWhileParsingObject : E::ExpectedColon);
        }
        ++s.cur;
        c = s.peek_nonws();
        // peek_nonws has already stepped over whitespace, so the slice starts at the value's first
        // byte.
        const char* start = reinterpret_cast<const char*>(s.cur);
        if (!s.skip_value()) return failed();
        const auto length = static_cast<std::size_t>(reinterpret_cast<const char*>(s.cur) - start);
        const std::string_view value(start, length);
        // try_emplace keeps the first index, so {"a":1,"b":2,"a":3} yields members a:3 then b:2.
        const auto [it, fresh] = seen.try_emplace(key_text, scan.members.size());
        if (fresh) {
          scan.members.push_back({std::move(key_text), value});
        } else {
          scan.members[it->second].value = value;
        }
        c = s.peek_nonws();
        if (c == ',') {
          ++s.cur;
          c = s.peek_nonws();
          if (c == '"') continue;
          // For example, {"a":1,} ends here as TrailingComma.
          if (c == '}') return refuse(E::TrailingComma);
          if (c < 0) return refuse(E::EofWhileParsingValue);
          return refuse(E::KeyMustBeAString);
        }
        if (c == '}') {
          ++s.cur;
          break;
        }
        if (c < 0) return refuse(E::EofWhileParsingObject);
        return refuse(E::ExpectedObjectCommaOrEnd);
      }
    }
  }
  // Any non-whitespace byte after the top-level value is refused.
  if (s.peek_nonws() >= 0) return refuse(E::TrailingCharacters);
  return scan;
}

}  // namespace

Result<std::string, ReanchorError> reanchor_document_text(std::string_view text, double lon0,
                                                          double lat0, double lon1, double lat1) {
  auto scan = scan_document(text);
  if (!scan) return fail(ReanchorError::not_json(scan.error().message()));
  auto affine = frame_affine(lon0, lat0, lon1, lat1);
  if (!affine) return fail(std::move(affine).error());
  if (!scan.value().object) return fail(ReanchorError::not_a_document());

  std::string out;
  // Reserves the input size plus an eighth, for example 7200 bytes for a 6400-byte input.
  out.reserve(text.size() + text.size() / 8);
  out += '{';
  bool first = true;
  for (const RawMember& m : scan.value().members) {
    // Each member is parsed on its own; the depth and number-range limits the scan skipped are
    // judged here.
    auto doc = json::parse(m.value);
    if (!doc) return fail(ReanchorError::not_json(doc.error().message()));
    // The tree lives only for this iteration, so at most one member's tree exists at a time.
    Tree tree(doc.value().root());
    auto done = reanchor_entry(m.key, tree, tree.root(), affine.value());
    if (!done) return fail(std::move(done).error());
    // A comma goes before every member except the first.
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, m.key);
    out += ':';
    tree.write_compact(tree.root(), out, text::FloatLayout::Canonical);
  }
  out += '}';
  return out;
}

std::string NamedReanchorError::message() const {
  // Gives text such as "PolarOrigin: frame origin latitude ... is polar: ...".
  return std::string(error.variant_name()) + ": " + error.message();
}

Result<std::string, NamedReanchorError> frame_reanchor(std::string_view text, double lon0,
                                                       double lat0, double lon1, double lat1) {
  auto out = reanchor_document_text(text, lon0, lat0, lon1, lat1);
  // Only the error is wrapped; a success passes its text through unchanged.
  if (!out) return fail(NamedReanchorError{std::move(out).error()});
  return std::move(out).value();
}

}  // namespace om::frames
