/*
 * Writes parsed values as compact JSON, and lets writers stream their own data as compact JSON
 * with parsed values spliced in. write_compact walks containers on an explicit stack of frames.
 * Each frame holds the iterators of one open array or object and whether it has written an element
 * yet. Scalars go through write_scalar, where non-finite doubles become null. CompactStream keeps
 * two flags across calls, first_ and after_key_, and each key or value first calls separate to
 * choose between a comma and nothing.
 */
#include "json/compact_writer.h"

#include <cmath>
#include <vector>

#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::json {
namespace {

// Only non-containers reach this. The Array and Object cases write nothing because open pushes a
// frame for them instead.
void write_scalar(Value v, std::string& out, text::FloatLayout layout) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::False: out += "false"; break;
    case Kind::True: out += "true"; break;
    case Kind::U64: text::append_u64(out, v.as_u64()); break;
    case Kind::I64: text::append_i64(out, v.as_i64()); break;
    case Kind::F64: append_compact_double(out, v.as_f64(), layout); break;
    case Kind::String: append_json_string(out, v.as_string()); break;
    case Kind::Array:
    case Kind::Object: break;
  }
}

}  // namespace

void append_compact_double(std::string& out, double value, text::FloatLayout layout) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  text::append_double(out, value, layout);
}

void write_compact(Value value, std::string& out, text::FloatLayout layout) {
  write_compact(value, out, layout, {});
}

void write_compact(Value value, std::string& out, text::FloatLayout layout,
                   const std::function<bool(Value, std::string&)>& substitute) {
  // An explicit stack of open containers: the document's depth is bounded, but the writer does
  // not rely on it.
  struct Frame {
    bool object;
    Value::ElementIterator element;
    Value::ElementIterator element_end;
    Value::MemberIterator member;
    Value::MemberIterator member_end;
    bool first;
  };
  std::vector<Frame> stack;
  auto open = [&](Value v) {
    // Asked before the container test, so a substitute that returns true replaces a whole subtree
    // and no frame is pushed for it.
    if (substitute && substitute(v, out)) return;
    if (v.is_array()) {
      out += '[';
      auto r = v.elements();
      stack.push_back({false, r.begin(), r.end(), {}, {}, true});
    } else if (v.is_object()) {
      out += '{';
      auto r = v.members();
      stack.push_back({true, {}, {}, r.begin(), r.end(), true});
    } else {
      write_scalar(v, out, layout);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // An exhausted frame closes its container. An empty array gets '[' from open and ']' on the
    // next pass, giving "[]".
    if (f.object ? f.member == f.member_end : f.element == f.element_end) {
      out += f.object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    if (f.object) {
      const Member m = *f.member;
      // Advanced before open, because open may push a frame and reallocate the stack, which would
      // leave f dangling.
      ++f.member;
      append_json_string(out, m.key);
      out += ':';
      open(m.value);
    } else {
      const Value v = *f.element;
      ++f.element;
      open(v);
    }
  }
}

std::string compact_text(Value value, text::FloatLayout layout) {
  std::string out;
  write_compact(value, out, layout);
  return out;
}

void CompactStream::separate() {
  // The key has already written the colon, so the value that follows takes no comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void CompactStream::open(char bracket) {
  separate();
  out_ += bracket;
  first_ = true;
}

void CompactStream::close(char bracket) {
  // The closed container counts as an element of its parent: begin_array, begin_array, end_array,
  // u64(1) writes "[[],1".
  out_ += bracket;
  first_ = false;
}

void CompactStream::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void CompactStream::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
}

void CompactStream::u64(std::uint64_t v) {
  separate();
  text::append_u64(out_, v);
}

void CompactStream::i64(std::int64_t v) {
  separate();
  text::append_i64(out_, v);
}

void CompactStream::f64(double v) {
  separate();
  append_compact_double(out_, v, layout_);
}

void CompactStream::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void CompactStream::null() {
  separate();
  out_ += "null";
}

void CompactStream::json_text(std::string_view text) {
  separate();
  out_ += text;
}

void CompactStream::value(Value v) {
  separate();
  write_compact(v, out_, layout_);
}

}  // namespace om::json
