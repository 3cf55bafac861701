/*
 * Reads a JSON document in one pass into the per-surface data of a surface archive, or finds that
 * it is not one. JsonSurfaceReader walks the root object with its own member loop: the surfaces
 * member fills SurfaceEntry records keyed by id, while every other root member is copied as its
 * source text into root_json_. Each surface's lists go into shared SurfaceReadBuffers vectors,
 * each entry keeps start and end offsets into them, and its header texts stay as views into the
 * document. After the walk, run applies its checks in a fixed order and hands the entries, headers
 * and buffers to lay_out_surface_columns.
 */
#include "surface_archive/surface_json_reader.h"

#include <bit>
#include <limits>

#include "binary_result/result_error.h"
#include "flat_table/growth_safe_table.h"
#include "grid_json/arm_walk.h"
#include "json/json_limits.h"
#include "json/string_escape.h"
#include "surface_archive/surface_layout.h"
#include "surface_archive/surface_messages.h"

namespace om::surface_archive {

using json::JsonErrorCode;
using json::detail::Number;
using json::detail::ScannedString;
using json::detail::Scanner;

namespace {

// Every null or refused list element is stored as this value, so each element adds exactly one
// double to its buffer.
const double kNaN = std::bit_cast<double>(kMissingF64Bits);

bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The surfaces member as the reader last saw it.
enum class SurfacesSeen : std::uint8_t { None, NotObject, Object };

// Holds the scanner and all state of one read; run moves root_json_, entries_ and buffers_ out, so
// a reader serves a single call.
class JsonSurfaceReader {
 public:
  explicit JsonSurfaceReader(std::string_view text) : s_(text) {
    // Starts one above the limit because open_object fails when its decrement reaches zero: with a
    // limit D, D nested objects leave a budget of 1, and one more fails.
    s_.remaining_depth = json::kDefaultMaxDepth + 1;
  }

  Result<SurfaceRead, SurfaceResultError> run();

 private:
  bool read_root();
  bool read_root_object();
  bool read_surfaces_object();
  bool read_surface_object(SurfaceEntry& entry);
  bool read_number_list(std::vector<double>& buffer, NumberList& list);
  bool read_list_number(int c, std::vector<double>& buffer, bool& refused);
  bool read_cell_tris(TriangleList& list);
  bool next_member_name(bool& first, bool& more, std::string_view& name);
  bool open_object();
  // A value read only to be consumed: a number converted when `convert` (the reader reads it as
  // a number there), anything else checked.
  bool consume_value(bool convert);
  // A value copied as its exact source text.
  bool raw_value(std::string_view& raw);
  void append_member(std::string& out, bool& first, std::string_view name, std::string_view raw);

  Scanner s_;
  std::string scratch_;
  std::string name_scratch_;
  SurfaceReadBuffers buffers_;
  // Surfaces in first-seen id order; by_id_ maps each id to its index here.
  std::vector<SurfaceEntry> entries_;
  flat_table::Map<std::string, std::size_t> by_id_;
  // Opened here and closed in run after the last member.
  std::string root_json_ = "{";
  bool root_first_ = true;
  bool root_is_object_ = false;
  // Set by an output or values member at the root.
  bool grid_shaped_ = false;
  SurfacesSeen surfaces_ = SurfacesSeen::None;
  // The last retired root name seen, as a view into kRetiredRootFields.
  std::optional<std::string_view> retired_root_;
  // Set when a triangle offset had to be clamped to kMaxColumnLength.
  bool triangle_overflow_ = false;
};

bool JsonSurfaceReader::open_object() {
  // Each object costs one unit of depth, given back by next_member_name when it consumes the
  // closing brace.
  if (--s_.remaining_depth == 0) return s_.fail_peek(JsonErrorCode::RecursionLimitExceeded);
  ++s_.cur;
  return true;
}

// One member step shared by the root, surfaces and surface objects: with more false the object is
// closed; otherwise the scanner sits before the value, which the caller must consume before the
// next call.
bool JsonSurfaceReader::next_member_name(bool& first, bool& more, std::string_view& name) {
  int c = s_.peek_nonws();
  if (!first) {
    if (c == '}') {
      ++s_.cur;
      ++s_.remaining_depth;
      more = false;
      return true;
    }
    if (c != ',') {
      return s_.fail_peek(c < 0 ? JsonErrorCode::EofWhileParsingObject
                                : JsonErrorCode::ExpectedObjectCommaOrEnd);
    }
    ++s_.cur;
    c = s_.peek_nonws();
    if (c == '}') return s_.fail_peek(JsonErrorCode::TrailingComma);
    // A comma followed by the end of the text is reported as a missing value, unlike the end of
    // the text where a comma is expected.
    if (c < 0) return s_.fail_peek(JsonErrorCode::EofWhileParsingValue);
  } else {
    first = false;
    if (c == '}') {
      ++s_.cur;
      ++s_.remaining_depth;
      more = false;
      return true;
    }
    if (c < 0) return s_.fail_peek(JsonErrorCode::EofWhileParsingObject);
  }
  if (c != '"') return s_.fail_peek(JsonErrorCode::KeyMustBeAString);
  ++s_.cur;
  ScannedString key{};
  if (!s_.scan_string(key, name_scratch_, true)) return false;
  name = key.bytes;  // in the document, or in name_scratch_ when it held an escape
  c = s_.peek_nonws();
  if (c != ':') {
    return s_.fail_peek(c < 0 ? JsonErrorCode::EofWhileParsingObject : JsonErrorCode::ExpectedColon);
  }
  ++s_.cur;
  more = true;
  return true;
}

bool JsonSurfaceReader::consume_value(bool convert) {
  const int c = s_.peek_nonws();
  if (c < 0) return s_.fail_peek(JsonErrorCode::EofWhileParsingValue);
  // With convert a number goes through scan_number's conversion; otherwise, and for any other
  // value, only the grammar is checked.
  if (convert && is_number_start(c)) {
    Number n{};
    return s_.scan_number(n, true);
  }
  return skip_raw_value(s_, scratch_);
}

bool JsonSurfaceReader::raw_value(std::string_view& raw) {
  if (s_.peek_nonws() < 0) return s_.fail_peek(JsonErrorCode::EofWhileParsingValue);
  const std::size_t start = s_.offset();
  if (!skip_raw_value(s_, scratch_)) return false;
  // The view points into the document text, not into scratch_, so later reads leave it valid.
  raw = s_.text().substr(start, s_.offset() - start);
  return true;
}

void JsonSurfaceReader::append_member(std::string& out, bool& first, std::string_view name,
                                      std::string_view raw) {
  // first tracks whether a comma is needed before this member; the name is JSON-escaped.
  if (!first) out.push_back(',');
  first = false;
  json::append_json_string(out, name);
  out.push_back(':');
  out.append(raw);
}

bool JsonSurfaceReader::read_root() {
  const int c = s_.peek_nonws();
  if (c < 0) return s_.fail_peek(JsonErrorCode::EofWhileParsingValue);
  // Only an object root can be a surface document; any other root value is still read whole so a
  // syntax error is reported first.
  if (c == '{') {
    root_is_object_ = true;
    if (!read_root_object()) return false;
  } else if (!consume_value(true)) {
    return false;
  }
  if (s_.peek_nonws() >= 0) return s_.fail_peek(JsonErrorCode::TrailingCharacters);
  return true;
}

bool JsonSurfaceReader::read_root_object() {
  if (!open_object()) return false;
  bool first = true, more = false;
  std::string_view name;
  for (;;) {
    if (!next_member_name(first, more, name)) return false;
    if (!more) break;
    if (name == "surfaces") {
      if (s_.peek_nonws() == '{') {
        // A later surfaces object replaces the earlier one whole.
        entries_.clear();
        by_id_.clear();
        surfaces_ = SurfacesSeen::Object;
        if (!read_surfaces_object()) return false;
      } else {
        // A non-object surfaces value makes the document not a surface one unless a later surfaces
        // object overrides it; surfaces itself is never copied to root_json_.
        surfaces_ = SurfacesSeen::NotObject;
        if (!consume_value(true)) return false;
      }
      continue;
    }
    // Either name marks the document as grid-shaped, which run turns into NotSurface; the member
    // is still copied.
    if (name == "output" || name == "values") grid_shaped_ = true;
    for (std::string_view r : kRetiredRootFields) {
      // Later matches overwrite earlier ones, so the last retired name in document order is the
      // one reported.
      if (name == r) retired_root_ = r;
    }
    // The name may live in the scratch buffer, which the value's own strings can reuse.
    const std::size_t mark = root_json_.size();
    if (!root_first_) root_json_.push_back(',');
    json::append_json_string(root_json_, name);
    root_json_.push_back(':');
    std::string_view raw;
    if (!raw_value(raw)) {
      // Drops the partly written member so root_json_ ends after a whole member.
      root_json_.resize(mark);
      return false;
    }
    root_json_.append(raw);
    root_first_ = false;
  }
  return true;
}

bool JsonSurfaceReader::read_surfaces_object() {
  if (!open_object()) return false;
  bool first = true, more = false;
  std::string_view name;
  for (;;) {
    if (!next_member_name(first, more, name)) return false;
    if (!more) break;
    SurfaceEntry entry;
    // The id is copied because name may sit in name_scratch_, which the member names of an object
    // value overwrite.
    entry.id.assign(name);
    if (s_.peek_nonws() == '{') {
      entry.is_object = true;
      if (!read_surface_object(entry)) return false;
    } else if (!consume_value(true)) {
      return false;
    }
    // A repeated id replaces the earlier entry at its first position: ids a, b, a give [a (second
    // value), b].
    const auto [it, fresh] = by_id_.try_emplace(entry.id, entries_.size());
    if (fresh) entries_.push_back(std::move(entry));
    else entries_[it->second] = std::move(entry);
  }
  return true;
}

bool JsonSurfaceReader::read_surface_object(SurfaceEntry& entry) {
  if (!open_object()) return false;
  // All surfaces share one fields string; each entry's object text is the slice from fields_start
  // to fields_end.
  std::string& fields = buffers_.fields;
  entry.fields_start = fields.size();
  fields.push_back('{');
  bool written_first = true;
  bool first = true, more = false;
  std::string_view name;
  for (;;) {
    if (!next_member_name(first, more, name)) return false;
    if (!more) break;
    const SurfaceMember member = classify_surface_member(name);
    switch (member.kind) {
      case SurfaceMemberKind::Values:
        // values are kept only as numbers in buffers_.values and never written to fields.
        if (!read_number_list(buffers_.values, entry.values)) return false;
        break;
      case SurfaceMemberKind::CellArea:
        if (!read_number_list(buffers_.cell_areas, entry.cell_area)) return false;
        if (!written_first) fields.push_back(',');
        written_first = false;
        // Only a placeholder goes into fields: null when the list was null, 0 otherwise, whatever
        // the list held.
        fields.append(entry.cell_area.state == ListState::Null ? "\"cell-area\":null"
                                                               : "\"cell-area\":0");
        break;
      case SurfaceMemberKind::CellTris:
        // cell-tris is kept only in the triangle buffers and never written to fields.
        if (!read_cell_tris(entry.cell_tris)) return false;
        break;
      case SurfaceMemberKind::Header: {
        std::string_view raw;
        if (!raw_value(raw)) return false;
        // A repeated header member overwrites the stored text, while both copies go into fields.
        entry.header[static_cast<std::size_t>(member.header)] = raw;
        append_member(fields, written_first, kHeaderNames[static_cast<std::size_t>(member.header)],
                      raw);
        break;
      }
      case SurfaceMemberKind::Other: {
        entry.has_extra_fields = true;
        for (std::size_t b = 0; b < std::size(kRetiredSurfaceFields); ++b) {
          // Bit b marks the retired name at index b; run reports the lowest bit that is set.
          if (name == kRetiredSurfaceFields[b]) entry.retired |= static_cast<std::uint8_t>(1u << b);
        }
        // Written before the value is read: the name may sit in the scratch buffer.
        if (!written_first) fields.push_back(',');
        written_first = false;
        json::append_json_string(fields, name);
        fields.push_back(':');
        std::string_view raw;
        if (!raw_value(raw)) return false;
        fields.append(raw);
        break;
      }
    }
  }
  fields.push_back('}');
  entry.fields_end = fields.size();
  return true;
}

// One element of a number list at its first byte `c`: a number appended as itself, null and
// anything else as NaN; `refused` when it was neither a number nor null.
bool JsonSurfaceReader::read_list_number(int c, std::vector<double>& buffer, bool& refused) {
  refused = false;
  if (is_number_start(c)) {
    double v;
    // short_decimal is tried first; when it returns false, the number is scanned fully and
    // converted by number_value.
    if (!grid_json::detail::short_decimal(s_, v)) {
      Number n{};
      if (!s_.scan_number(n, true)) return false;
      v = grid_json::number_value(n);
    }
    buffer.push_back(v);
    return true;
  }
  // null is matched by its first byte, then the rest of the word.
  if (c == 'n') {
    ++s_.cur;
    if (!s_.scan_ident("ull")) return false;
    buffer.push_back(kNaN);
    return true;
  }
  // Any other value still adds one NaN, keeping one entry per element, and is then skipped whole.
  refused = true;
  buffer.push_back(kNaN);
  return skip_raw_value(s_, scratch_);
}

bool JsonSurfaceReader::read_number_list(std::vector<double>& buffer, NumberList& list) {
  // Reset so a repeated member replaces the earlier list's state; the earlier numbers stay in the
  // buffer, unreferenced.
  list = NumberList{};
  const int c0 = s_.peek_nonws();
  if (c0 == 'n') {
    list.state = ListState::Null;
    ++s_.cur;
    return s_.scan_ident("ull");
  }
  if (c0 != '[') {
    list.state = ListState::WrongType;
    // A value that is neither null nor an array is consumed with its numbers only checked for
    // their grammar.
    return consume_value(false);
  }
  list.state = ListState::Array;
  list.start = list.end = buffer.size();
  int c;
  if (!grid_json::detail::open_array(s_, c)) return false;
  if (c != ']') {
    for (std::uint64_t index = 0;; ++index) {
      bool refused;
      if (!read_list_number(c, buffer, refused)) return false;
      // Only the first refused index is kept: [1,"x",null,{}] appends four doubles and records
      // index 1, since null is allowed.
      if (refused && list.state == ListState::Array) {
        list.state = ListState::BadElement;
        list.bad_index = index;
      }
      if (!grid_json::detail::next_element(s_, c)) return false;
      if (c == ']') break;
    }
  }
  // Adds back one unit of the depth budget after the closing bracket, as next_member_name does
  // after a closing brace.
  ++s_.remaining_depth;
  // end - start equals the element count, which check_surface_entry compares with the cell count.
  list.end = buffer.size();
  return true;
}

bool JsonSurfaceReader::read_cell_tris(TriangleList& list) {
  list = TriangleList{};
  std::vector<double>& numbers = buffers_.triangle_numbers;
  std::vector<TriangleCell>& cells = buffers_.cells;
  const int c0 = s_.peek_nonws();
  if (c0 == 'n') {
    list.state = TriangleListState::Null;
    ++s_.cur;
    return s_.scan_ident("ull");
  }
  if (c0 != '[') {
    list.state = TriangleListState::WrongType;
    return consume_value(false);
  }
  list.state = TriangleListState::Array;
  list.start = list.end = cells.size();
  // Offsets are stored as u32 and clamp at kMaxColumnLength; a clamp sets triangle_overflow_,
  // which run turns into the shape-bound error.
  const auto u32_at = [&](std::size_t n) {
    if (n > kMaxColumnLength) triangle_overflow_ = true;
    return static_cast<std::uint32_t>(n > kMaxColumnLength ? kMaxColumnLength : n);
  };
  // Only the first refusal in the list is kept: once the state leaves Array, later cells change
  // nothing.
  const auto refuse_cell = [&](TriangleListState state, std::uint64_t cell, std::uint64_t element) {
    if (list.state != TriangleListState::Array) return;
    list.state = state;
    list.bad_cell = cell;
    list.bad_element = element;
  };
  int c;
  if (!grid_json::detail::open_array(s_, c)) return false;
  if (c != ']') {
    for (std::uint64_t cell = 0;; ++cell) {
      TriangleCell tc;
      // start and end bracket this cell's numbers in the buffer shared by every cell of every
      // surface.
      tc.start = u32_at(numbers.size());
      if (c == '[') {
        int e;
        if (!grid_json::detail::open_array(s_, e)) return false;
        std::uint64_t count = 0;
        std::optional<std::uint64_t> bad;
        if (e != ']') {
          for (;; ++count) {
            bool refused = false;
            if (!read_list_number(e, numbers, refused)) return false;
            // Unlike in values, a null inside a cell counts as bad; the index is that of the first
            // bad element.
            if ((refused || e == 'n') && !bad) bad = count;
            if (!grid_json::detail::next_element(s_, e)) return false;
            if (e == ']') {
              ++count;
              break;
            }
          }
        }
        ++s_.remaining_depth;
        // Only cells given as arrays set mask to 1.
        tc.mask = 1;
        // A cell's number count must be a multiple of nine, so 18 passes and 10 fails, while an
        // empty cell passes; a count error wins over a bad number in the same cell.
        if (count % 9 != 0) refuse_cell(TriangleListState::IncompleteCell, cell, 0);
        else if (bad) refuse_cell(TriangleListState::BadNumber, cell, *bad);
      } else if (c == 'n') {
        // A null cell adds no numbers and is not refused.
        ++s_.cur;
        if (!s_.scan_ident("ull")) return false;
      } else {
        if (!skip_raw_value(s_, scratch_)) return false;
        // Any other cell value is skipped and counts as an incomplete cell.
        refuse_cell(TriangleListState::IncompleteCell, cell, 0);
      }
      tc.end = u32_at(numbers.size());
      cells.push_back(tc);
      if (!grid_json::detail::next_element(s_, c)) return false;
      if (c == ']') break;
    }
  }
  ++s_.remaining_depth;
  list.end = cells.size();
  return true;
}

Result<SurfaceRead, SurfaceResultError> JsonSurfaceReader::run() {
  // The size limit is checked before any scanning, so this error carries no position.
  if (s_.text().size() > json::kMaxDocumentBytes) {
    return fail(SurfaceResultError::invalid_json(
        json::JsonError::without_position(JsonErrorCode::DocumentTooLarge).message()));
  }
  if (!read_root()) return fail(SurfaceResultError::invalid_json(s_.error.message()));
  // Retired root names are reported even when the document would not be a surface one, but only
  // once it parsed.
  if (retired_root_) return fail(SurfaceResultError::retired_field(std::string(*retired_root_)));
  // Not a surface document when the root isn't an object, its last surfaces member isn't an
  // object, or an output or values member sits at the root.
  if (!root_is_object_ || surfaces_ != SurfacesSeen::Object || grid_shaped_) return SurfaceRead{NotSurface{}};
  for (const SurfaceEntry& e : entries_) {
    if (e.retired == 0) continue;
    // Entries are checked in entries_ order; within one entry, the lowest retired-field index is
    // named.
    const std::string_view first = kRetiredSurfaceFields[std::countr_zero(e.retired)];
    return fail(SurfaceResultError::message_of(
        surface_message(SurfaceMessage::RetiredSurfaceField, e.id, first)));
  }
  std::vector<SurfaceHeader> headers;
  headers.reserve(entries_.size());
  std::uint64_t cells = 0, triangle_numbers = 0;
  for (const SurfaceEntry& e : entries_) {
    // The first entry that fails its checks decides the error; later entries are not checked.
    auto h = check_surface_entry(e, buffers_);
    if (!h) return fail(SurfaceResultError::message_of(std::move(h).error()));
    cells += h.value().cell_count;
    if (e.cell_tris.present()) {
      const auto& c = buffers_.cells;
      if (e.cell_tris.end > e.cell_tris.start) {
        // A surface's triangle numbers span from its first cell's start to its last cell's end;
        // the guard skips an empty list, which has no cell to index.
        triangle_numbers += c[e.cell_tris.end - 1].end - c[e.cell_tris.start].start;
      }
    }
    headers.push_back(h.value());
  }
  // Every offset is a u32: 2^32 cells or triangle numbers cannot be laid out.
  if (cells > kMaxColumnLength || triangle_numbers > kMaxColumnLength || triangle_overflow_) {
    return fail(SurfaceResultError::message_of(ResultError::shape_bound().message()));
  }
  // Closes the root object copied so far.
  root_json_.push_back('}');
  return SurfaceRead{lay_out_surface_columns(take_json_text(std::move(root_json_)),
                                             std::move(entries_), std::move(headers),
                                             std::move(buffers_))};
}

}  // namespace

// values, cell-area and cell-tris are matched before the header names; any other name is Other.
SurfaceMember classify_surface_member(std::string_view name) {
  if (name == "values") return {SurfaceMemberKind::Values};
  if (name == "cell-area") return {SurfaceMemberKind::CellArea};
  if (name == "cell-tris") return {SurfaceMemberKind::CellTris};
  for (std::size_t i = 0; i < kHeaderMembers; ++i) {
    if (name == kHeaderNames[i]) return {SurfaceMemberKind::Header, static_cast<HeaderMember>(i)};
  }
  return {SurfaceMemberKind::Other};
}

Result<SurfaceHeader, std::string> check_surface_entry(const SurfaceEntry& e,
                                                       const SurfaceReadBuffers& buffers) {
  (void)buffers;
  // Checks run in the order object, header, values, cell-area, cell-tris; the first failure gives
  // the message.
  if (!e.is_object) return fail(surface_message(SurfaceMessage::NotObject, e.id));
  auto header = surface_header_json(e.id, e.header);
  if (!header) return header;
  const std::uint64_t n = header.value().cell_count;
  const auto cells_expected = [&](std::string_view member) {
    return fail(surface_message(SurfaceMessage::CellsExpected, e.id, member, n));
  };
  const auto check_list = [&](const NumberList& list, std::string_view member,
                              bool required) -> Status<std::string> {
    // An optional list may be absent or null; otherwise a list must be present and hold exactly n
    // elements, one per cell.
    if (!required && (list.state == ListState::Absent || list.state == ListState::Null)) {
      return Ok{};
    }
    // Length is checked before element errors, so a list with a bad element and the wrong length
    // reports CellsExpected with n.
    if (!list.present() || list.end - list.start != n) return cells_expected(member);
    if (list.state == ListState::BadElement) {
      return fail(surface_message(SurfaceMessage::ListElement, e.id, member, list.bad_index));
    }
    return Ok{};
  };
  if (auto r = check_list(e.values, "values", true); !r) return fail(std::move(r).error());
  if (auto r = check_list(e.cell_area, "cell-area", false); !r) return fail(std::move(r).error());
  const TriangleList& t = e.cell_tris;
  // cell-tris is optional in the same way; when given it needs one entry per cell, and an
  // incomplete cell is reported before a bad number.
  if (t.state != TriangleListState::Absent && t.state != TriangleListState::Null) {
    if (!t.present() || t.end - t.start != n) return cells_expected("cell-tris");
    if (t.state == TriangleListState::IncompleteCell) {
      return fail(surface_message(SurfaceMessage::IncompleteTriangles, e.id, {}, t.bad_cell));
    }
    if (t.state == TriangleListState::BadNumber) {
      return fail(
          surface_message(SurfaceMessage::TriangleNumber, e.id, {}, t.bad_cell, t.bad_element));
    }
  }
  return header;
}

std::string take_json_text(std::string&& buffer) { return std::move(buffer); }

// The header texts stored in the entries are views into text.
Result<SurfaceRead, SurfaceResultError> read_surface_json(std::string_view text) {
  JsonSurfaceReader reader(text);
  return reader.run();
}

}  // namespace om::surface_archive
