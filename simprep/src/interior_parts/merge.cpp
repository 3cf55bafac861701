#include "interior_parts/merge.h"

#include <cstring>

#include "binary_result/daylight/json_in.h"
#include "core/message.h"
#include "interior_parts/parts_texts.h"
#include "json/string_escape.h"

namespace om::interior {

Result<std::vector<ObjectEntry>, FieldError> read_object_entries(std::string_view text,
                                                                 std::string_view label) {
  auto members = result::read_raw_object(text, result::RepeatedKeys::Keep);
  if (!members) {
    return fail(request_error(parts_text(PartsText::NotJsonObject, label, members.error())));
  }
  std::vector<ObjectEntry> entries;
  entries.reserve(members.value().size());
  for (auto& [key, value] : members.value()) entries.push_back({std::move(key), value});
  return entries;
}

void write_object(std::string& out, std::span<const ObjectEntry> entries) {
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, entries[i].key);
    out += ':';
    out += entries[i].value;
  }
  out += '}';
}

void Splice::borrow(std::string_view text) {
  if (text.empty()) return;
  size_ += text.size();
  if (!pieces_.empty() && pieces_.back().data != nullptr &&
      pieces_.back().data + pieces_.back().size == text.data()) {
    pieces_.back().size += text.size();
    return;
  }
  pieces_.push_back({text.data(), 0, text.size()});
}

std::string& Splice::own_tail() {
  if (pieces_.empty() || pieces_.back().data != nullptr) pieces_.push_back({nullptr, own_.size(), 0});
  return own_;
}

void Splice::grew(std::size_t before) {
  const std::size_t added = own_.size() - before;
  pieces_.back().size += added;
  size_ += added;
}

void Splice::append(std::string_view text) {
  if (text.empty()) return;
  const std::size_t before = own_tail().size();
  own_ += text;
  grew(before);
}

void Splice::append_json_string(std::string_view text) {
  const std::size_t before = own_tail().size();
  json::append_json_string(own_, text);
  grew(before);
}

void Splice::append(const Splice& other) {
  for (const Piece& p : other.pieces_) {
    if (p.data != nullptr) {
      borrow({p.data, p.size});
    } else {
      append(std::string_view(other.own_).substr(p.begin, p.size));
    }
  }
}

void Splice::write_to(char* out) const {
  for (const Piece& p : pieces_) {
    std::memcpy(out, p.data != nullptr ? p.data : own_.data() + p.begin, p.size);
    out += p.size;
  }
}

std::string Splice::str() const {
  std::string out(size_, '\0');
  if (size_ != 0) write_to(out.data());
  return out;
}

void write_object(Splice& out, std::span<const ObjectEntry> entries) {
  out.append('{');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.append(',');
    out.append_json_string(entries[i].key);
    out.append(':');
    out.borrow(entries[i].value);
  }
  out.append('}');
}

std::string part_label(std::string_view key) { return parts_text(PartsText::PartLabel, key); }

std::string quoted_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

void append_warnings_array(std::string& out, std::span<const std::string> warnings) {
  out += '[';
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, warnings[i]);
  }
  out += ']';
}

}  // namespace om::interior
