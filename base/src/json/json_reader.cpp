#include "json/json_reader.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/huge_pages.h"
#include "json/json_grammar.h"
#include "json/json_scanner.h"

namespace om::json {
namespace detail {

// Builds the node arena in document order. Objects check each key against the keys already
// read in the same object: linearly while the object is small, through a hash index beyond.
class Builder {
 public:
  static constexpr bool kStrict = true;

  explicit Builder(Document& doc) : doc_(doc) {}

  void scalar_null(std::size_t at) { value(NodeKind::Null, 0, at); }
  void scalar_bool(bool v, std::size_t at) { value(v ? NodeKind::True : NodeKind::False, 0, at); }
  void scalar_number(const Number& n, std::size_t at) {
    switch (n.kind) {
      case Number::Kind::U64: value(NodeKind::U64, n.u, at, n.config_literal); return;
      case Number::Kind::I64:
        value(NodeKind::I64, static_cast<std::uint64_t>(n.i), at, n.config_literal);
        return;
      case Number::Kind::F64:
        value(NodeKind::F64, std::bit_cast<std::uint64_t>(n.f), at, n.config_literal);
        return;
    }
  }
  void scalar_string(const ScannedString& s, std::size_t at) {
    count_value();
    doc_.nodes_.push_back(string_node(NodeKind::String, s, at));
  }
  void begin_array(std::size_t at) { open(NodeKind::Array, at, false); }
  void begin_object(std::size_t at) { open(NodeKind::Object, at, true); }
  void end_array() { close(); }
  void end_object() {
    keys_.resize(frames_.back().key_base);
    close();
  }

  void key(const ScannedString& s) {
    const auto k = static_cast<std::uint32_t>(doc_.nodes_.size());
    // Keys keep no source offset; a decoded key still needs the arena's prefix slot.
    doc_.nodes_.push_back(string_node(NodeKind::Key, s, 0));
    Frame& f = frames_.back();
    const std::string_view text = doc_.string_of(doc_.nodes_[k]);
    const std::uint32_t earlier = find_key(f, text);
    if (earlier == kNone) {
      ++f.count;
      keys_.push_back(k);
      if (f.index) {
        f.index->emplace(text, k);
      } else if (keys_.size() - f.key_base > kLinearKeys) {
        f.index = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
        for (std::size_t i = f.key_base; i < keys_.size(); ++i) {
          f.index->emplace(doc_.string_of(doc_.nodes_[keys_[i]]), keys_[i]);
        }
      }
      return;
    }
    // The first key keeps its place and takes this value; this key is skipped from now on.
    doc_.nodes_[k].flags |= kFlagShadowed;
    doc_.nodes_[earlier].flags |= kFlagRedirected;
    doc_.redirects_.emplace_back(earlier, k + 1);
  }

  void finish() {
    auto& r = doc_.redirects_;
    std::stable_sort(r.begin(), r.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A key repeated several times takes the value read last.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i + 1 < r.size() && r[i + 1].first == r[i].first) continue;
      kept.push_back(r[i]);
    }
    r = std::move(kept);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::size_t kLinearKeys = 16;

  struct Frame {
    std::uint32_t node;
    std::uint32_t count;
    std::uint32_t key_base;
    bool object;
    std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> index;
  };

  void count_value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
  }
  void value(NodeKind kind, std::uint64_t payload, std::size_t at, std::uint16_t literal = 0) {
    count_value();
    doc_.nodes_.push_back(Node{payload, static_cast<std::uint32_t>(at), kind, 0, literal});
  }
  Node string_node(NodeKind kind, const ScannedString& s, std::size_t at) {
    Node n{0, static_cast<std::uint32_t>(s.bytes.size()), kind, 0, 0};
    const char* p = s.bytes.data();
    if (s.decoded) {
      p = doc_.strings_.store(s.bytes, static_cast<std::uint32_t>(at));
      n.flags = kFlagDecoded;
    }
    n.payload = reinterpret_cast<std::uintptr_t>(p);
    return n;
  }
  void open(NodeKind kind, std::size_t at, bool object) {
    count_value();
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    doc_.nodes_.push_back(Node{0, static_cast<std::uint32_t>(at), kind, 0, 0});
    frames_.push_back(Frame{index, 0, static_cast<std::uint32_t>(keys_.size()), object, nullptr});
  }
  void close() {
    Frame& f = frames_.back();
    const auto end = static_cast<std::uint64_t>(doc_.nodes_.size());
    doc_.nodes_[f.node].payload = end | (static_cast<std::uint64_t>(f.count) << 32);
    frames_.pop_back();
  }
  std::uint32_t find_key(const Frame& f, std::string_view key) const {
    if (f.index) {
      const auto it = f.index->find(key);
      return it == f.index->end() ? kNone : it->second;
    }
    for (std::size_t i = f.key_base; i < keys_.size(); ++i) {
      const Node& n = doc_.nodes_[keys_[i]];
      if (n.aux == key.size() && doc_.string_of(n) == key) return keys_[i];
    }
    return kNone;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> keys_;
};

bool read_value_into(Scanner& s, Document& doc, std::size_t reserve_nodes) {
  doc.source_ = s.text();
  doc.nodes_.reserve(reserve_nodes);
  // A large document's arena is filled once, front to back: on huge pages that costs a few
  // hundred page faults instead of one per 4 KiB.
  advise_huge_pages(doc.nodes_.data(), doc.nodes_.capacity() * sizeof(detail::Node));
  Builder b(doc);
  std::string scratch;
  if (!read_one_value(s, b, scratch)) return false;
  b.finish();
  return true;
}

}  // namespace detail

Result<Document, JsonError> parse(std::string_view text, ParseOptions options) {
  if (text.size() > kMaxDocumentBytes) {
    return fail(JsonError::without_position(JsonErrorCode::DocumentTooLarge));
  }
  Document doc;
  detail::Scanner s(text);
  s.remaining_depth = options.max_depth == UINT32_MAX ? UINT32_MAX : options.max_depth + 1;
  // Number arrays, the largest documents, take about one node per 8 to 12 bytes.
  if (!detail::read_value_into(s, doc, text.size() / 8 + 4)) return fail(std::move(s.error));
  if (s.peek_nonws() >= 0) {
    s.fail_peek(JsonErrorCode::TrailingCharacters);
    return fail(std::move(s.error));
  }
  return doc;
}

Result<Document, std::string> parse_named(std::string_view name, std::string_view text) {
  auto doc = parse(text);
  if (!doc) return fail(std::string(name) + " is not valid JSON: " + doc.error().message());
  return std::move(doc).value();
}

}  // namespace om::json
