#pragma once
// The one feature converter of both decodes: a verified FlatGeobuf feature written as a GeoJSON
// Feature ({"type", "properties", "geometry"}) straight into compact JSON, no text round trip.
// Numbers take the kinds that round trip would give: a whole coordinate within the JSON
// reader's integers (−2^63 ≤ v < 2^64) is an integer, −0 and every other finite coordinate a
// float; a non-finite one is the JSON reader's refusal of its text.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/fgb_wire.h"
#include "fgb_ranges/packed_rtree.h"

namespace om::fgb {

// The extent of every position of a geometry's "coordinates"; none for a geometry without
// positions (or without "coordinates": a GeometryCollection).
struct Envelope {
  bool any = false;
  Box box{};
  void add(double x, double y);
};

// Whether a decoded feature stays in a phase-3 result: no positions, or an envelope meeting the
// box (touching meets; a comparison with NaN keeps the feature).
bool envelope_meets(const Envelope& envelope, const Box& bbox);

// Columns by index, each with a dense id of its name: properties are keyed by name, and a name
// that comes twice keeps its first place and takes the later value.
struct ColumnTable {
  std::vector<const wire::Column*> columns;
  std::vector<wire::ColumnType> types;  // per column, read once from its table
  std::vector<std::uint32_t> name_id;
  std::vector<std::string_view> names;
  std::vector<std::string> keys;  // per name id: the member name as JSON, with its colon
};
Result<ColumnTable, FgbDecodeError> column_table(
    const flatbuffers::Vector<flatbuffers::Offset<wire::Column>>* columns);

// A converter's text block: a feature is written here, room checked per piece, and appended
// to the output once.
class TextBlock {
 public:
  void clear() { p_ = buf_.data(); }
  // Room for n more bytes at cursor().
  void room(std::size_t n) {
    if (static_cast<std::size_t>(buf_.data() + buf_.size() - p_) < n) grow(n);
  }
  char*& cursor() { return p_; }
  void put(char c) { *p_++ = c; }
  void put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void literal(std::string_view s) {
    room(s.size());
    put(s);
  }
  std::string_view text() const {
    return {buf_.data(), static_cast<std::size_t>(p_ - buf_.data())};
  }

 private:
  void grow(std::size_t n);
  std::vector<char> buf_;
  char* p_ = nullptr;
};

class FeatureConverter {
 public:
  // The header's columns and geometry type; the header must outlive the converter.
  static Result<FeatureConverter, FgbDecodeError> of_header(const wire::Header& header);

  // Appends the feature's JSON object to `out`; `table_size` is the size of the feature's bytes
  // (the bound on what a geometry may write). On a refusal nothing is appended. With
  // `only_meeting`, a feature whose envelope does not meet that box is checked as fully as one
  // written, but nothing is appended.
  Result<Envelope, FgbDecodeError> write(const wire::Feature& feature, std::size_t table_size,
                                         std::string& out, const Box* only_meeting = nullptr);

 private:
  struct Property {
    enum class Kind : std::uint8_t { I64, U64, F64, Bool, Text, Json } kind;
    std::uint32_t name;
    union {
      std::int64_t i;
      std::uint64_t u;
      double f;
      bool b;
    };
    std::string_view text;
  };

  Status<FgbDecodeError> read_properties(const wire::Feature& feature);

  TextBlock block_;

  ColumnTable header_columns_;
  ColumnTable feature_columns_;  // a feature that brings its own columns
  bool own_columns_ = false;  // the current feature's columns are feature_columns_
  wire::GeometryType header_type_ = wire::GeometryType::Unknown;
  std::vector<Property> properties_;
  std::vector<std::int32_t> slot_of_name_;
};

}  // namespace om::fgb
