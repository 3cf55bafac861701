#pragma once
// An editable copy of a parsed value, for callers that rewrite a document in place before
// writing it: numbers can be replaced and object members removed. Nodes live in one arena and
// are named by index; containers list their children in a shared pool.
//
//   auto doc = json::parse(text);                      // the tree borrows its strings
//   json::Tree tree(doc.value().root());
//   if (auto c = tree.find(tree.root(), "coordinates")) ...
//   tree.set_f64(id, 1.5);
//   tree.remove_member(tree.root(), "bbox");           // the last member takes its place
//   std::string out; tree.write_compact(out, text::FloatLayout::Canonical);
//
// Members keep the source document's order (a repeated key has already taken its first place and
// its last value). Building, searching and writing never recurse on the input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"
#include "text/number_text.h"

namespace om::json {

class Tree {
 public:
  using Id = std::uint32_t;

  // Copies `value`. Strings are borrowed from its document, which must outlive the tree.
  explicit Tree(Value value);

  Id root() const { return 0; }
  Kind kind(Id id) const { return nodes_[id].kind; }
  bool is_number(Id id) const {
    const Kind k = kind(id);
    return k == Kind::U64 || k == Kind::I64 || k == Kind::F64;
  }
  // Any number, converted to the nearest double.
  double to_f64(Id id) const;
  std::string_view as_string(Id id) const;

  // Elements of an array.
  std::span<const Id> elements(Id array) const;
  // Members of an object.
  std::uint32_t member_count(Id object) const { return nodes_[object].aux; }
  std::string_view key(Id object, std::uint32_t i) const;
  Id member_value(Id object, std::uint32_t i) const;
  std::optional<Id> find(Id object, std::string_view key) const;

  // The value becomes the double `v`, written with the float layout of the writer.
  void set_f64(Id id, double v);
  // Removes the member named `key`, moving the object's last member into its place; returns
  // whether there was one.
  bool remove_member(Id object, std::string_view key);

  // Compact JSON: no whitespace, integers as read, doubles in `layout` (null when not finite).
  void write_compact(Id id, std::string& out, text::FloatLayout layout) const;

 private:
  // payload: number bits, string pointer, or the container's first slot in `slots_`.
  // aux: string length, or the container's element or member count. An object's slots hold
  // (key node, value node) pairs.
  struct Node {
    std::uint64_t payload;
    std::uint32_t aux;
    Kind kind;
  };

  Id add(Value v);
  Id add_key(std::string_view key);

  std::vector<Node> nodes_;
  std::vector<Id> slots_;
};

}  // namespace om::json
