/*
 * Converts one verified feature at a time into a JSON Feature object. Column tables give each
 * column its type and a name id shared by equal names, with the name's escaped key prepared once.
 * read_properties decodes the property bytes into Property slots reused across features, and
 * GeometryWriter walks the geometry tree under a byte budget while growing an envelope.
 * FeatureConverter::write builds the text in a reused TextBlock and appends it to the caller's
 * string only when the whole feature succeeds. Given a box, a walk that writes no text first tests
 * the envelope, so a feature that misses the box is checked but never written.
 */
#include "fgb_ranges/feature_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "json/compact_writer.h"
#include "json/string_escape.h"
#include "json/json_reader.h"
#include "text/number_text.h"
#include "text/utf8_check.h"

namespace om::fgb {

using wire::ColumnType;
using wire::GeometryType;

void Envelope::add(double x, double y) {
  // The first point sets all four bounds, so the box never starts from a default origin; later
  // points only widen it.
  if (!any) {
    box = {x, y, x, y};
    any = true;
    return;
  }
  box.min_x = std::min(box.min_x, x);
  box.min_y = std::min(box.min_y, y);
  box.max_x = std::max(box.max_x, x);
  box.max_y = std::max(box.max_y, y);
}

bool envelope_meets(const Envelope& envelope, const Box& bbox) {
  // An envelope without points meets every box, so empty geometries and collections always pass
  // the filter; touching edges also meet, since only strict comparisons reject.
  if (!envelope.any) return true;
  const Box& e = envelope.box;
  return !(bbox.max_x < e.min_x || bbox.max_y < e.min_y || e.max_x < bbox.min_x ||
           e.max_y < bbox.min_y);
}

Result<ColumnTable, FgbDecodeError> column_table(
    const flatbuffers::Vector<flatbuffers::Offset<wire::Column>>* columns) {
  // A null column vector gives an empty table. The names are views into the wire data, so the
  // table is valid only while those bytes are.
  ColumnTable table;
  if (columns == nullptr) return table;
  std::unordered_map<std::string_view, std::uint32_t> ids;
  table.columns.reserve(columns->size());
  table.types.reserve(columns->size());
  table.name_id.reserve(columns->size());
  for (const wire::Column* c : *columns) {
    const std::string_view name = c->name()->string_view();
    // One bad name fails the whole table, and with it the header or the feature that carries it.
    if (auto fault = text::utf8_fault(name)) {
      return fail(FgbDecodeError::with_text(FgbErrorKind::ColumnNameUtf8, {},
                                            text::utf8_fault_text(*fault)));
    }
    // Equal names share the first name id: columns a, b, a give name_id 0, 1, 0 with names a, b,
    // so both a columns fill the same property slot.
    auto [it, fresh] = ids.try_emplace(name, static_cast<std::uint32_t>(table.names.size()));
    if (fresh) {
      table.names.push_back(name);
      std::string key;
      json::append_json_string(key, name);
      key += ':';
      table.keys.push_back(std::move(key));
    }
    table.columns.push_back(c);
    table.types.push_back(c->type());
    table.name_id.push_back(it->second);
  }
  return table;
}

Result<FeatureConverter, FgbDecodeError> FeatureConverter::of_header(const wire::Header& header) {
  auto columns = column_table(header.columns());
  if (!columns.ok()) return fail(std::move(columns).error());
  FeatureConverter converter;
  converter.header_columns_ = std::move(columns).value();
  // Unknown here lets each feature's geometry name its own type.
  converter.header_type_ = header.geometry_type();
  return converter;
}

namespace {

template <class T>
T read_le(const std::uint8_t* p) {
  // memcpy reads from any alignment in the property bytes.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A 32-bit float as its shortest decimal text read back as a double (0.1f gives 0.1).
double widen_shortest(float v) {
  // Infinities and NaN skip the text round trip and keep their value.
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, v);
  double out = 0;
  std::from_chars(buf, written.ptr, out);
  return out;
}

}  // namespace

Status<FgbDecodeError> FeatureConverter::read_properties(const wire::Feature& feature) {
  // Only the slots of the previous feature's names are reset, so the cost follows that feature's
  // property count, not the table's size.
  for (const Property& p : properties_) slot_of_name_[p.name] = -1;
  properties_.clear();
  // A feature that carries columns uses its own table for this feature only; the next one falls
  // back to the header's unless it carries columns too.
  own_columns_ = feature.columns() != nullptr;
  if (own_columns_) {
    auto columns = column_table(feature.columns());
    if (!columns.ok()) return fail(std::move(columns).error());
    feature_columns_ = std::move(columns).value();
  }
  const ColumnTable& table = own_columns_ ? feature_columns_ : header_columns_;
  // slot_of_name_ only grows; −1 marks a name not yet seen in this feature.
  if (slot_of_name_.size() < table.names.size()) slot_of_name_.resize(table.names.size(), -1);
  const auto* bytes = feature.properties();
  if (bytes == nullptr) return Ok{};
  const std::uint8_t* p = bytes->data();
  const std::size_t n = bytes->size();
  std::size_t pos = 0;
  // A tail shorter than a column index ends the walk.
  while (n - pos >= 2) {
    // pos never passes n, since every advance is first checked by need, so n − pos cannot wrap.
    const std::uint16_t column = read_le<std::uint16_t>(p + pos);
    pos += 2;
    if (column >= table.columns.size()) {
      return fail(FgbDecodeError(FgbErrorKind::UnknownColumn, column));
    }
    const ColumnType type = table.types[column];
    const std::uint32_t name = table.name_id[column];
    auto cut = [&] {
      return fail(FgbDecodeError::with_text(FgbErrorKind::PropertyCut,
                                            std::string(table.names[name])));
    };
    // Comparing the remaining bytes rather than pos + k keeps a huge string length from
    // overflowing.
    auto need = [&](std::size_t k) { return n - pos >= k; };
    // The value is kept in locals and stored field by field: a Property built on the stack
    // and copied whole would be read back before its narrow stores land.
    Property::Kind kind = Property::Kind::Text;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    bool b = false;
    std::string_view text;
    switch (type) {
      case ColumnType::Byte:
        if (!need(1)) return cut();
        // Signed widths sign-extend into i and unsigned ones into u, so every integer column
        // prints as a 64-bit integer.
        kind = Property::Kind::I64, i = read_le<std::int8_t>(p + pos), pos += 1;
        break;
      case ColumnType::UByte:
        if (!need(1)) return cut();
        kind = Property::Kind::U64, u = p[pos], pos += 1;
        break;
      case ColumnType::Bool:
        if (!need(1)) return cut();
        kind = Property::Kind::Bool, b = p[pos] != 0, pos += 1;
        break;
      case ColumnType::Short:
        if (!need(2)) return cut();
        kind = Property::Kind::I64, i = read_le<std::int16_t>(p + pos), pos += 2;
        break;
      case ColumnType::UShort:
        if (!need(2)) return cut();
        kind = Property::Kind::U64, u = read_le<std::uint16_t>(p + pos), pos += 2;
        break;
      case ColumnType::Int:
        if (!need(4)) return cut();
        kind = Property::Kind::I64, i = read_le<std::int32_t>(p + pos), pos += 4;
        break;
      case ColumnType::UInt:
        if (!need(4)) return cut();
        kind = Property::Kind::U64, u = read_le<std::uint32_t>(p + pos), pos += 4;
        break;
      case ColumnType::Long:
        if (!need(8)) return cut();
        kind = Property::Kind::I64, i = read_le<std::int64_t>(p + pos), pos += 8;
        break;
      case ColumnType::ULong:
        if (!need(8)) return cut();
        kind = Property::Kind::U64, u = read_le<std::uint64_t>(p + pos), pos += 8;
        break;
      case ColumnType::Float:
        if (!need(4)) return cut();
        // A float goes through its shortest decimal, so 0.1f prints as 0.1 rather than a long
        // widened fraction.
        kind = Property::Kind::F64, f = widen_shortest(read_le<float>(p + pos)), pos += 4;
        break;
      case ColumnType::Double:
        if (!need(8)) return cut();
        kind = Property::Kind::F64, f = read_le<double>(p + pos), pos += 8;
        break;
      case ColumnType::String:
      case ColumnType::Json:
      case ColumnType::DateTime:
      case ColumnType::Binary: {
        // The four length-prefixed types share one path: a 4-byte length, then that many bytes,
        // both checked against the tail.
        if (!need(4)) return cut();
        const std::uint32_t len = read_le<std::uint32_t>(p + pos);
        pos += 4;
        if (!need(len)) return cut();
        text = std::string_view(reinterpret_cast<const char*>(p + pos), len);
        pos += len;
        // The continue skips the slot update, so a binary column leaves any earlier value under
        // the same name as it was.
        if (type == ColumnType::Binary) continue;  // binary values have no JSON form
        if (auto fault = text::utf8_fault(text)) {
          return fail(FgbDecodeError::with_text(FgbErrorKind::PropertyUtf8,
                                                std::string(table.names[name]),
                                                text::utf8_fault_text(*fault)));
        }
        // DateTime values are written as plain JSON strings.
        kind = type == ColumnType::Json ? Property::Kind::Json : Property::Kind::Text;
        break;
      }
      default:
        // Any other type code fails, reporting the code.
        return fail(FgbDecodeError(FgbErrorKind::ColumnType, static_cast<std::uint64_t>(type)));
    }
    std::int32_t& slot = slot_of_name_[name];
    // The first value for a name appends a slot; a later one overwrites it in place. So a=1, b=2,
    // a=3 gives {"a":3,"b":2}: the first position and the last value.
    if (slot < 0) {
      slot = static_cast<std::int32_t>(properties_.size());
      properties_.emplace_back();
    }
    Property& v = properties_[static_cast<std::size_t>(slot)];
    v.kind = kind;
    v.name = name;
    // Scalars store an empty text view; only the member matching the kind is written below.
    v.text = text;
    switch (kind) {
      case Property::Kind::I64: v.i = i; break;
      case Property::Kind::U64: v.u = u; break;
      case Property::Kind::F64: v.f = f; break;
      case Property::Kind::Bool: v.b = b; break;
      case Property::Kind::Text:
      case Property::Kind::Json: break;
    }
  }
  return Ok{};
}

namespace {

std::string_view geometry_type_name(GeometryType t) {
  // Unknown codes give an empty name, which open reports as a GeometryType error.
  switch (t) {
    case GeometryType::Point: return "Point";
    case GeometryType::LineString: return "LineString";
    case GeometryType::Polygon: return "Polygon";
    case GeometryType::MultiPoint: return "MultiPoint";
    case GeometryType::MultiLineString: return "MultiLineString";
    case GeometryType::MultiPolygon: return "MultiPolygon";
    case GeometryType::GeometryCollection: return "GeometryCollection";
    default: return {};
  }
}

// Room for one position: "[", two numbers, "," and "]".
constexpr std::size_t kPositionRoom = 2 * text::kCanonicalDoubleRoom + 3;

// Writes geometries into the feature's block, charging every coordinate, end and part against
// the feature's byte size: a verified table can point many parts at the same bytes, which would
// otherwise let a small feature write without bound. The JSON is written as literal pieces:
// the layout of a geometry is fixed, so no per-value separator bookkeeping is needed. Without
// kText the same walk makes the same checks and envelope but writes nothing: a feature the box
// filter drops is refused exactly as if written, without the cost of its text.
template <bool kText>
class GeometryWriter {
 public:
  using Block = TextBlock;
  GeometryWriter(Block& out, Envelope& envelope, std::size_t budget)
      : out_(out), envelope_(envelope), budget_(budget) {}

  // An explicit stack of collection frames replaces recursion, so nesting depth does not grow the
  // call stack; each frame remembers the next part to visit.
  Status<FgbDecodeError> write(const wire::Geometry& root, GeometryType root_type) {
    struct Frame {
      const wire::Geometry* collection;
      flatbuffers::uoffset_t next;
    };
    std::vector<Frame> stack;
    // A collection pushes a frame and leaves its parts to the loop below; any other type writes
    // its coordinates and closes at once.
    auto open = [&](const wire::Geometry& g, GeometryType t) -> Status<FgbDecodeError> {
      const std::string_view name = geometry_type_name(t);
      if (name.empty()) {
        return fail(FgbDecodeError(FgbErrorKind::GeometryType, static_cast<std::uint64_t>(t)));
      }
      if constexpr (kText) {
        // 32 bytes covers the fixed pieces: the longest pair, {"type":" and ","geometries":[,
        // takes 25.
        out_.room(name.size() + 32);
        out_.put(R"({"type":")");
        out_.put(name);
        out_.put(t == GeometryType::GeometryCollection ? std::string_view(R"(","geometries":[)")
                                                       : R"(","coordinates":)");
      }
      if (t == GeometryType::GeometryCollection) {
        stack.push_back({&g, 0});
        return Ok{};
      }
      auto done = coordinates(g, t);
      if (!done.ok()) return done;
      literal("}");
      return Ok{};
    };
    auto first = open(root, root_type);
    if (!first.ok()) return first;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const auto* parts = top.collection->parts();
      // A collection closes with "]}" once its parts run out, or at once when it has none.
      if (parts == nullptr || top.next >= parts->size()) {
        literal("]}");
        stack.pop_back();
        continue;
      }
      const wire::Geometry* part = parts->Get(top.next++);
      // Four bytes per part means parts repeated through a shared table soon exhaust the budget.
      if (!charge(4)) return fail(FgbDecodeError(FgbErrorKind::GeometryShared));
      // next has already been advanced, so a value above 1 means this is not the first part. top
      // is not used after open, which may push onto the stack and move it.
      if (top.next > 1) literal(",");
      auto step = open(*part, part->type());
      if (!step.ok()) return step;
    }
    return Ok{};
  }

 private:
  bool charge(std::size_t bytes) {
    // The comparison comes first, so budget_ never wraps below zero.
    if (bytes > budget_) return false;
    budget_ -= bytes;
    return true;
  }

  void literal(std::string_view s) {
    if constexpr (kText) out_.literal(s);
  }

  // What the JSON reader says of a non-finite value's own text.
  static FgbDecodeError non_finite(double v) {
    // The value is formatted and read back by the JSON reader so the error matches what that
    // reader says of such text; if it somehow parses, a generic GeometryFormat error is returned.
    const std::string text = text::format_double(v, text::FloatLayout::Positional);
    auto parsed = json::parse(text);
    if (parsed.ok()) return FgbDecodeError(FgbErrorKind::GeometryFormat);
    return FgbDecodeError::json(parsed.error());
  }

  // One finite coordinate at p (room checked by the caller): an integer when whole and within
  // the JSON reader's integers, −0 and every other value a float.
  static void number(char*& p, double v) {
    // The range runs from −2^63 inclusive to 2^64 exclusive: 3.0 writes "3", while −0.0, 2.5 and
    // 1e20 take the float form. 24 chars holds any 64-bit integer with its sign.
    if (v == std::trunc(v) && !(v == 0 && std::signbit(v)) && v >= -9223372036854775808.0 &&
        v < 18446744073709551616.0) {
      const auto r = v < 0 ? std::to_chars(p, p + 24, static_cast<std::int64_t>(v))
                           : std::to_chars(p, p + 24, static_cast<std::uint64_t>(v));
      p = r.ptr;
    } else {
      p = text::write_canonical_double(p, v);
    }
  }

  Status<FgbDecodeError> position(const flatbuffers::Vector<double>& xy, std::size_t pair) {
    // The verifier aligns a vector's length, not its doubles: read them without assuming it.
    const std::uint8_t* at = xy.Data() + 16 * pair;
    const double x = read_f64_le(at);
    const double y = read_f64_le(at + 8);
    // A non-finite coordinate fails before any of its text is written.
    if (!std::isfinite(x)) return fail(non_finite(x));
    if (!std::isfinite(y)) return fail(non_finite(y));
    if constexpr (kText) {
      out_.room(kPositionRoom);
      char*& p = out_.cursor();
      *p++ = '[';
      number(p, x);
      *p++ = ',';
      number(p, y);
      *p++ = ']';
    }
    // Both walks grow the envelope, so the checking walk yields the same box as the writing one.
    envelope_.add(x, y);
    return Ok{};
  }

  // The pairs [from, to) as an array of positions.
  Status<FgbDecodeError> line(const flatbuffers::Vector<double>* xy, std::size_t from,
                              std::size_t to) {
    // The range's 16 bytes per pair are charged up front: with a 100-byte table, at most 6 pairs
    // (96 bytes) can be written across the whole feature.
    if (!charge(16 * (to - from))) return fail(FgbDecodeError(FgbErrorKind::GeometryShared));
    literal("[");
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) literal(",");
      auto done = position(*xy, i);
      if (!done.ok()) return done;
    }
    literal("]");
    return Ok{};
  }

  // Rings (or lines) split at `ends`; without ends, all pairs make one (or none when empty).
  Status<FgbDecodeError> rings(const wire::Geometry& g) {
    auto pairs = pair_count(g);
    if (!pairs.ok()) return fail(std::move(pairs).error());
    const std::size_t n = pairs.value();
    const auto* ends = g.ends();
    literal("[");
    // With ends [3,5] over 5 pairs, the rings are pairs [0,3) and [3,5).
    if (ends == nullptr || ends->size() == 0) {
      if (n > 0) {
        auto done = line(g.xy(), 0, n);
        if (!done.ok()) return done;
      }
    } else {
      if (!charge(4 * std::size_t{ends->size()})) {
        return fail(FgbDecodeError(FgbErrorKind::GeometryShared));
      }
      std::size_t from = 0;
      bool first = true;
      for (const std::uint32_t end : *ends) {
        // Ends must be non-decreasing and at most n; pairs after the last end are not written.
        if (end < from || end > n) return fail(FgbDecodeError(FgbErrorKind::GeometryEnds));
        if (!first) literal(",");
        first = false;
        auto done = line(g.xy(), from, end);
        if (!done.ok()) return done;
        from = end;
      }
    }
    literal("]");
    return Ok{};
  }

  static Result<std::size_t, FgbDecodeError> pair_count(const wire::Geometry& g) {
    const auto* xy = g.xy();
    if (xy == nullptr) return std::size_t{0};
    // An odd count of doubles cannot form pairs and fails the geometry.
    if (xy->size() % 2 != 0) return fail(FgbDecodeError(FgbErrorKind::GeometryOddXy));
    return std::size_t{xy->size() / 2};
  }

  Status<FgbDecodeError> coordinates(const wire::Geometry& g, GeometryType t) {
    switch (t) {
      case GeometryType::Point: {
        auto pairs = pair_count(g);
        if (!pairs.ok()) return fail(std::move(pairs).error());
        // An empty point is written as [].
        if (pairs.value() == 0) {
          literal("[]");
          return Ok{};
        }
        // Only the first pair is charged and written, however many the vector holds.
        if (!charge(16)) return fail(FgbDecodeError(FgbErrorKind::GeometryShared));
        return position(*g.xy(), 0);
      }
      case GeometryType::MultiPoint:
      case GeometryType::LineString: {
        auto pairs = pair_count(g);
        if (!pairs.ok()) return fail(std::move(pairs).error());
        if (pairs.value() == 0) {
          literal("[]");
          return Ok{};
        }
        return line(g.xy(), 0, pairs.value());
      }
      case GeometryType::MultiLineString:
      case GeometryType::Polygon:
        return rings(g);
      default: {  // MultiPolygon: each part a polygon, whatever type it names
        const auto* parts = g.parts();
        literal("[");
        // Without parts, the geometry's own rings form a single polygon, and with no xy either the
        // result is [].
        if (parts == nullptr) {
          if (g.xy() != nullptr) {
            auto done = rings(g);
            if (!done.ok()) return done;
          }
        } else {
          bool first = true;
          for (const wire::Geometry* part : *parts) {
            if (!charge(4)) return fail(FgbDecodeError(FgbErrorKind::GeometryShared));
            if (!first) literal(",");
            first = false;
            auto done = rings(*part);
            if (!done.ok()) return done;
          }
        }
        literal("]");
        return Ok{};
      }
    }
  }

  Block& out_;
  Envelope& envelope_;
  std::size_t budget_;
};

}  // namespace

void TextBlock::grow(std::size_t n) {
  // resize may move the data, so the cursor is rebuilt from its offset. The buffer at least
  // doubles and always leaves n plus 4096 bytes free.
  const std::size_t used = static_cast<std::size_t>(p_ - buf_.data());
  buf_.resize(std::max(2 * buf_.size(), used + n + 4096));
  p_ = buf_.data() + used;
}

Result<Envelope, FgbDecodeError> FeatureConverter::write(const wire::Feature& feature,
                                                         std::size_t table_size,
                                                         std::string& out,
                                                         const Box* only_meeting) {
  auto read = read_properties(feature);
  if (!read.ok()) return fail(std::move(read).error());
  const ColumnTable& table = own_columns_ ? feature_columns_ : header_columns_;
  TextBlock& b = block_;
  // The block is reused across features; clearing it drops any text left by an earlier feature
  // that failed or was filtered out.
  b.clear();
  b.literal(R"({"type":"Feature","properties":{)");
  bool first = true;
  // Properties come out in slot order, that is, by each name's first appearance in this feature.
  for (const Property& p : properties_) {
    const std::string& key = table.keys[p.name];
    // The key, a comma and any scalar value; strings and JSON values ask for their own room.
    b.room(key.size() + 1 + text::kCanonicalDoubleRoom);
    if (!first) b.put(',');
    first = false;
    b.put(key);
    char*& c = b.cursor();
    switch (p.kind) {
      case Property::Kind::I64: c = std::to_chars(c, c + 24, p.i).ptr; break;
      case Property::Kind::U64: c = std::to_chars(c, c + 24, p.u).ptr; break;
      case Property::Kind::F64:
        // A non-finite float property becomes null, since JSON has no form for it.
        if (std::isfinite(p.f)) {
          c = text::write_canonical_double(c, p.f);
        } else {
          b.put("null");
        }
        break;
      case Property::Kind::Bool: b.put(p.b ? std::string_view("true") : "false"); break;
      case Property::Kind::Text:
        b.room(json::json_string_bound(p.text.size()));
        b.cursor() = json::write_json_string(b.cursor(), p.text);
        break;
      case Property::Kind::Json: {
        std::string value;
        // JSON column text that parses is rewritten compactly; text that does not parse becomes a
        // JSON string of itself.
        auto doc = json::parse(p.text);
        if (doc.ok()) {
          json::write_compact(doc.value().root(), value, text::FloatLayout::Canonical);
        } else {
          json::append_json_string(value, p.text);
        }
        b.literal(value);
        break;
      }
    }
  }
  b.literal("}");
  const wire::Geometry* geometry = feature.geometry();
  // A missing geometry fails the feature even though its properties were built; out is untouched.
  if (geometry == nullptr) return fail(FgbDecodeError(FgbErrorKind::GeometryFormat));
  b.literal(R"(,"geometry":)");
  const GeometryType type =
      header_type_ == GeometryType::Unknown ? geometry->type() : header_type_;
  // A collection has "geometries", not "coordinates": nothing for the box filter to test.
  auto filtered = [&](const Envelope& e) {
    return type == GeometryType::GeometryCollection ? Envelope{} : e;
  };
  // The checking walk runs first and refuses exactly what the writing walk would; a feature that
  // misses the box returns its envelope without writing any text.
  if (only_meeting != nullptr) {
    Envelope envelope;
    GeometryWriter<false> walk(b, envelope, table_size);
    auto checked = walk.write(*geometry, type);
    if (!checked.ok()) return fail(std::move(checked).error());
    if (!envelope_meets(filtered(envelope), *only_meeting)) return filtered(envelope);
  }
  Envelope envelope;
  // The writing walk starts with a fresh budget of table_size, so it repeats the same charges as
  // the check.
  GeometryWriter<true> g(b, envelope, table_size);
  auto done = g.write(*geometry, type);
  if (!done.ok()) return fail(std::move(done).error());
  b.literal("}");
  // Only here does out change, so a feature that fails anywhere leaves the caller's text as it
  // was.
  out.append(b.text());
  return filtered(envelope);
}

}  // namespace om::fgb
