#pragma once
// Compact JSON of a parsed value as it was read: no whitespace, members in document order,
// integers as read, doubles in the layout asked for: the compact layout (2.0, 0.25, 1e16) where a
// message quotes a value, the canonical layout (2.0, 1e+16, 9.9e-6) for documents handed to the
// host. Non-finite doubles (only values built in memory can hold them) are written null.

#include <cstdint>
#include <string>
#include <string_view>

#include <functional>

#include "json/json_document.h"
#include "text/number_text.h"

namespace om::json {

void write_compact(Value value, std::string& out,
                   text::FloatLayout layout = text::FloatLayout::Compact);
// The same, except that a value for which `substitute(v, out)` returns true is written by it
// (whole subtree and all) instead.
void write_compact(Value value, std::string& out, text::FloatLayout layout,
                   const std::function<bool(Value, std::string&)>& substitute);
std::string compact_text(Value value, text::FloatLayout layout = text::FloatLayout::Compact);

// One double as the compact writer spells it in `layout` (null when not finite), for writers that
// emit numbers that were never parsed.
void append_compact_double(std::string& out, double value, text::FloatLayout layout);

// Compact JSON written in document order from the writer's own data, with parsed values spliced
// in: the commas and colons are the stream's business, the caller opens and closes containers
// and names members in the order they must appear.
//
//   json::CompactStream w(out, text::FloatLayout::Canonical);
//   w.begin_object(); w.key("count"); w.u64(3); w.key("attributes"); w.value(v); w.end_object();
class CompactStream {
 public:
  CompactStream(std::string& out, text::FloatLayout layout) : out_(out), layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member name; the member's value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // null when not finite
  void boolean(bool v);
  void null();
  void value(Value v);  // a parsed value as it was read
  void json_text(std::string_view text);  // a value already written as compact JSON

 private:
  void open(char bracket);
  void close(char bracket);
  void separate();

  std::string& out_;
  text::FloatLayout layout_;
  bool first_ = true;     // nothing written yet in the innermost open container
  bool after_key_ = false;
};

}  // namespace om::json
