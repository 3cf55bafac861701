// The registry document, written from the field table at compile time: the text the host reads
// and the lookups the schedule hash uses come from the same rows, so they cannot disagree, and
// the call that returns the document only copies it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "registry/field_registry.h"
#include "registry/field_table.h"

namespace om::registry {
namespace {

using table::kModels;

// ---- Invariants of the table, checked where it is compiled ----

constexpr bool printable_ascii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Every text of the table is printable ASCII without a quote or a backslash, so the document is
// ASCII and its strings need no escapes.
constexpr bool plain_text(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// A range bound is written as a number with a fraction: an optional minus, digits, a point,
// digits.
constexpr bool fraction_number(std::string_view s) {
  if (s.empty()) return true;
  std::size_t i = s[0] == '-' ? 1 : 0;
  std::size_t digits_before = 0, points = 0, digits_after = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '.') {
      ++points;
    } else if (s[i] >= '0' && s[i] <= '9') {
      ++(points == 0 ? digits_before : digits_after);
    } else {
      return false;
    }
  }
  return points == 1 && digits_before > 0 && digits_after > 0;
}

constexpr bool field_is_well_formed(const FieldMeta& f) {
  if (f.key.empty() || !plain_text(f.key) || !plain_text(f.doc)) return false;
  if (!printable_ascii(f.server_default)) return false;  // written as JSON, not as a string
  if ((f.type == JsonType::array) != f.item_type.has_value()) return false;
  if (!f.group.empty() && f.group != "weather") return false;
  if (!fraction_number(f.minimum) || !fraction_number(f.maximum) ||
      !fraction_number(f.exclusive_minimum)) {
    return false;
  }
  for (std::string_view v : f.enum_values) {
    if (!plain_text(v)) return false;
  }
  for (const auto* notes : {&f.rejected_values, &f.deprecated_values}) {
    for (const ValueNote& n : *notes) {
      if (!plain_text(n.value) || !plain_text(n.explanation)) return false;
    }
  }
  return true;
}

constexpr bool models_are_well_formed() {
  for (const ModelSpec& m : kModels) {
    if (!plain_text(m.name) || !plain_text(m.request_type)) return false;
    std::size_t i = 0;
    bool ok = true;
    m.for_each_field([&](const FieldMeta& f) {
      ok = ok && field_is_well_formed(f);
      std::size_t j = 0;
      m.for_each_field([&](const FieldMeta& g) {
        if (j++ < i && g.key == f.key) ok = false;  // a key appears once per model
      });
      ++i;
    });
    if (!ok) return false;
  }
  return true;
}

constexpr std::size_t total_fields() {
  std::size_t n = 0;
  for (const ModelSpec& m : kModels) m.for_each_field([&](const FieldMeta&) { ++n; });
  return n;
}

// The inert-key rows name the models in model order, and no inert key is a field of its model.
constexpr bool inert_rows_match_models() {
  if (std::size(table::kInert) != std::size(kModels)) return false;
  for (std::size_t i = 0; i < std::size(kModels); ++i) {
    if (table::kInert[i].model != kModels[i].name) return false;
    for (std::string_view key : table::kInert[i].keys) {
      bool is_field = false;
      kModels[i].for_each_field([&](const FieldMeta& f) { is_field = is_field || f.key == key; });
      if (is_field) return false;
    }
  }
  return true;
}

static_assert(std::size(kModels) == 10);
static_assert(total_fields() == 231);
static_assert(models_are_well_formed());
static_assert(inert_rows_match_models());

// ---- The writer, run once to measure and once to fill ----

struct Measure {
  std::size_t size = 0;
  constexpr void put(std::string_view s) { size += s.size(); }
};

template <std::size_t N>
struct Fill {
  std::array<char, N> text{};
  std::size_t size = 0;
  constexpr void put(std::string_view s) {
    std::copy(s.begin(), s.end(), text.begin() + static_cast<std::ptrdiff_t>(size));
    size += s.size();
  }
};

template <class Out>
constexpr void put_string(Out& out, std::string_view s) {
  out.put("\"");
  out.put(s);
  out.put("\"");
}

template <class Out>
constexpr void put_member(Out& out, std::string_view key) {
  out.put(",");
  put_string(out, key);
  out.put(":");
}

template <class Out>
constexpr void put_notes(Out& out, std::string_view key, std::span<const ValueNote> notes) {
  if (notes.empty()) return;
  put_member(out, key);
  out.put("{");
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) out.put(",");
    put_string(out, notes[i].value);
    out.put(":");
    put_string(out, notes[i].explanation);
  }
  out.put("}");
}

template <class Out>
constexpr void put_field(Out& out, const FieldMeta& f) {
  out.put("{\"key\":");
  put_string(out, f.key);
  put_member(out, "type");
  put_string(out, json_type_name(f.type));
  if (f.item_type) {
    put_member(out, "itemType");
    put_string(out, json_type_name(*f.item_type));
  }
  if (!f.enum_values.empty()) {
    put_member(out, "enum");
    out.put("[");
    for (std::size_t i = 0; i < f.enum_values.size(); ++i) {
      if (i) out.put(",");
      put_string(out, f.enum_values[i]);
    }
    out.put("]");
  }
  if (f.internal) {
    put_member(out, "internal");
    out.put("true");
  }
  const std::pair<std::string_view, std::string_view> bounds[] = {
      {"minimum", f.minimum}, {"maximum", f.maximum}, {"exclusiveMinimum", f.exclusive_minimum}};
  for (const auto& [name, text] : bounds) {
    if (text.empty()) continue;
    put_member(out, name);
    out.put(text);
  }
  put_notes(out, "rejectedValues", f.rejected_values);
  put_notes(out, "deprecatedValues", f.deprecated_values);
  if (!f.group.empty()) {
    put_member(out, "group");
    put_string(out, f.group);
  }
  put_member(out, "doc");
  put_string(out, f.doc);
  put_member(out, "hash");
  put_string(out, hash_class_name(f.hash_class));
  put_member(out, "serverDefault");
  out.put(f.has_server_default() ? f.server_default : "null");
  out.put("}");
}

template <class Out>
constexpr void put_document(Out& out) {
  out.put("{\"registryVersion\":1,\"models\":{");
  for (std::size_t m = 0; m < std::size(kModels); ++m) {
    if (m) out.put(",");
    put_string(out, kModels[m].name);
    out.put(":{\"requestType\":");
    put_string(out, kModels[m].request_type);
    out.put(",\"fields\":[");
    bool first = true;
    kModels[m].for_each_field([&](const FieldMeta& f) {
      if (!first) out.put(",");
      first = false;
      put_field(out, f);
    });
    out.put("]}");
  }
  out.put("}}\n");
}

constexpr std::size_t kDocumentSize = [] {
  Measure m;
  put_document(m);
  return m.size;
}();

constexpr Fill<kDocumentSize> kDocument = [] {
  Fill<kDocumentSize> f;
  put_document(f);
  return f;
}();
static_assert(kDocument.size == kDocumentSize);

}  // namespace

std::string_view field_registry_json() { return {kDocument.text.data(), kDocument.text.size()}; }

}  // namespace om::registry
