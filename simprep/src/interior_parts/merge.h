#pragma once
// The shared pieces of the parts of a request: large JSON objects read as their members' raw
// values and written back from them, never parsed into trees or re-encoded, and the forms in
// which ids, keys and lists stand in messages and outputs.
//
//   auto entries = read_object_entries(text, parts_text(PartsText::RequestLabel));
//   std::string out;
//   out.reserve(text.size());
//   write_object(out, entries.value());   // the object again, whitespace between members gone

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"

namespace om::interior {

// One member of an object: its name after JSON unescaping, and its value exactly as written
// (without the whitespace around it), borrowed from the text read.
struct ObjectEntry {
  std::string key;
  std::string_view value;
};

// The members of the one JSON object `text` holds (whitespace around it allowed), in document
// order with repeated names kept. Every value is checked against the JSON grammar and its
// strings for UTF-8, without being converted. Refused with "{label} is not a JSON object:
// {the reader's message}" (field "request").
Result<std::vector<ObjectEntry>, FieldError> read_object_entries(std::string_view text,
                                                                 std::string_view label);

// The members of an object value that `read_object_entries` already checked (as a value inside
// the text it read): cut without checking the grammar again. Keys are unescaped as JSON.
std::vector<ObjectEntry> split_checked_object(std::string_view text);

// Output made of spans borrowed from the texts it was read from and small texts of its own,
// measured before it is written: a large document is then written once, straight into the
// memory that keeps it (the host's bytes), instead of into a buffer and copied again.
class Splice {
 public:
  // The span must stay valid until the splice is written.
  void borrow(std::string_view text);
  // A large text of the caller's, kept by the splice and written from where it lies.
  void adopt(std::string text);
  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }
  void append_json_string(std::string_view text);
  // Another splice's pieces, borrowed ones still borrowed.
  void append(const Splice& other);

  std::size_t size() const { return size_; }
  // Writes exactly size() bytes at `out`.
  void write_to(char* out) const;
  std::string str() const;

 private:
  struct Piece {
    const char* data;   // borrowed; null for a piece of `own_`
    std::size_t begin;  // offset into `own_` for an own piece
    std::size_t size;
  };
  // `own_` with its last piece open for appending; `grew` closes an append begun at `before`.
  std::string& own_tail();
  void grew(std::size_t before);

  std::vector<Piece> pieces_;
  std::string own_;
  std::deque<std::string> adopted_;  // a deque: its texts never move
  std::size_t size_ = 0;
};

// Appends "{", each entry as its key (a JSON string), ":" and its value bytes, "," between them,
// then "}": nothing else, no whitespace. The caller reserves the buffer; into a splice the values
// are borrowed.
void write_object(std::string& out, std::span<const ObjectEntry> entries);
void write_object(Splice& out, std::span<const ObjectEntry> entries);

// "part {key}": how the joins name a part of the plan.
std::string part_label(std::string_view key);

// A list of ids or keys in a message: "[" their quoted forms (core/message.h, `Quoted`) joined
// by ", " "]".
std::string quoted_list(std::span<const std::string> items);

// "[" each text as a JSON string, joined by "," "]".
void append_warnings_array(std::string& out, std::span<const std::string> warnings);

}  // namespace om::interior

// ---- the join of part results given as worker JSON

namespace om::interior {

struct PartsPlan;
struct Part;

// A part result of the floors tier: its members, the members of its "floors" object and its
// warnings (unescaped), all values borrowed from the result.
struct PartResult {
  std::vector<ObjectEntry> entries;
  std::vector<ObjectEntry> floors;
  std::vector<std::string> warnings;
};

// Neighbouring floors entries of one key across the parts, in plan order.
struct FloorGroup {
  std::string key;
  std::vector<std::string_view> chunks;
  std::vector<std::size_t> parts;
};

// The result read and checked against the part's floor keys.
Result<PartResult, FieldError> parse_part_result(std::string_view text, const Part& part);

// The first "warnings" value read as a list of strings; refused "{label}: warnings is not a list
// of strings".
Result<std::vector<std::string>, FieldError> read_warnings_list(std::string_view value,
                                                                std::string_view label);

// "{" each group's key, ":" and its value ("," between): a one-chunk group's raw value, else the
// text `merged` holds for it (index i of `merged` belongs to the i-th group of two chunks or
// more, and is taken over by the splice) "}".
void write_floors_object(Splice& out, std::span<const FloorGroup> groups,
                         std::span<std::string> merged);

// The bytes the single request would have produced, from one result per plan part; they borrow
// the results until written.
Result<Splice, FieldError> merge_parts_json(const PartsPlan& plan,
                                            std::span<const std::string_view> results);

}  // namespace om::interior
