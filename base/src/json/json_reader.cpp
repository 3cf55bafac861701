#include "json/json_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/huge_pages.h"
#include "core/parallel.h"
#include "json/json_grammar.h"
#include "json/json_scanner.h"
#include "json/structural_index.h"

namespace om::json {
namespace detail {

// Where a builder puts its nodes, by index in the document's arena: the arena itself, growing as
// the reader goes, or one region of it that a worker fills (see `SideBySide`).
class ArenaNodes {
 public:
  explicit ArenaNodes(NodeArena& arena) : arena_(arena) {}
  std::uint32_t size() const { return static_cast<std::uint32_t>(arena_.size()); }
  void push(const Node& n) { arena_.push_back(n); }
  Node& at(std::uint32_t i) { return arena_[i]; }
  const Node& at(std::uint32_t i) const { return arena_[i]; }

 private:
  NodeArena& arena_;
};

// `count` nodes from index `base` on. Nodes past the region are not written (their reads see a
// spare node); the worker's count then differs from the region's and its work is thrown away.
class RegionNodes {
 public:
  RegionNodes(Node* first, std::uint32_t base, std::uint32_t count)
      : first_(first), base_(base), count_(count) {}
  std::uint32_t size() const { return base_ + used_; }
  void push(const Node& n) {
    if (used_ < count_) first_[used_] = n;
    ++used_;
  }
  Node& at(std::uint32_t i) { return i - base_ < count_ ? first_[i - base_] : spare_; }
  const Node& at(std::uint32_t i) const { return i - base_ < count_ ? first_[i - base_] : spare_; }
  std::uint32_t used() const { return used_; }

 private:
  Node* first_;
  std::uint32_t base_;
  std::uint32_t count_;
  std::uint32_t used_ = 0;
  Node spare_{};
};

using Redirects = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class SideBySide;

// Documents from this size may be read side by side; below it the workers' start costs more than
// they save.
constexpr std::size_t kSideBySideMinBytes = std::size_t{2} << 20;
// Runs that ended before the text did: after this many the reader stops trying.
constexpr int kMaxFailedRuns = 4;

// The stretch a document of `size` bytes is cut into, or 0 to read it on one thread.
std::size_t side_by_side_chunk(std::size_t size) {
  if (const std::size_t forced = g_side_by_side_chunk.load(std::memory_order_relaxed)) return forced;
  const std::size_t workers = worker_count();
  if (size < kSideBySideMinBytes || workers < 2) return 0;
  return std::clamp<std::size_t>(size / (4 * workers), std::size_t{256} << 10, std::size_t{4} << 20);
}

// Builds the node arena in document order. Objects check each key against the keys already
// read in the same object: linearly while the object is small, through a hash index beyond.
template <class Nodes>
class BasicBuilder {
 public:
  static constexpr bool kStrict = true;

  BasicBuilder(Nodes nodes, StringArena& strings, Redirects& redirects)
      : nodes_(nodes), strings_(strings), redirects_(redirects) {}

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
    nodes_.push(string_node(NodeKind::String, s, at));
  }
  void begin_array(std::size_t at) { open(NodeKind::Array, at, false); }
  void begin_object(std::size_t at) { open(NodeKind::Object, at, true); }
  void end_array() { close(); }
  void end_object() {
    keys_.resize(frames_.back().key_base);
    close();
  }

  void key(const ScannedString& s) {
    const std::uint32_t k = nodes_.size();
    // Keys keep no source offset; a decoded key still needs the arena's prefix slot.
    const Node n = string_node(NodeKind::Key, s, 0);
    nodes_.push(n);
    Frame& f = frames_.back();
    const std::string_view text = string_of(n);
    const std::uint32_t earlier = find_key(f, text);
    if (earlier == kNone) {
      ++f.count;
      keys_.push_back(k);
      if (f.index) {
        f.index->emplace(text, k);
      } else if (keys_.size() - f.key_base > kLinearKeys) {
        f.index = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
        for (std::size_t i = f.key_base; i < keys_.size(); ++i) {
          f.index->emplace(string_of(nodes_.at(keys_[i])), keys_[i]);
        }
      }
      return;
    }
    // The first key keeps its place and takes this value; this key is skipped from now on.
    nodes_.at(k).flags |= kFlagShadowed;
    nodes_.at(earlier).flags |= kFlagRedirected;
    redirects_.emplace_back(earlier, k + 1);
  }

  // At the first byte of an array's element after a comma: lets `side_` read the elements from
  // here on side by side. Returns whether it did (the scanner then stands at the next element).
  bool elements_side_by_side(Scanner& s);

  void finish() {
    std::stable_sort(redirects_.begin(), redirects_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A key repeated several times takes the value read last.
    Redirects kept;
    for (std::size_t i = 0; i < redirects_.size(); ++i) {
      if (i + 1 < redirects_.size() && redirects_[i + 1].first == redirects_[i].first) continue;
      kept.push_back(redirects_[i]);
    }
    redirects_ = std::move(kept);
  }

  const Nodes& nodes() const { return nodes_; }
  void set_side_by_side(SideBySide* side) { side_ = side; }
  // The elements read side by side count in the open array.
  void add_elements(std::uint32_t n) { frames_.back().count += n; }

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

  static std::string_view string_of(const Node& n) {
    return std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n.payload)), n.aux);
  }
  void count_value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
  }
  void value(NodeKind kind, std::uint64_t payload, std::size_t at, std::uint16_t literal = 0) {
    count_value();
    nodes_.push(Node{payload, static_cast<std::uint32_t>(at), kind, 0, literal});
  }
  Node string_node(NodeKind kind, const ScannedString& s, std::size_t at) {
    Node n{0, static_cast<std::uint32_t>(s.bytes.size()), kind, 0, 0};
    const char* p = s.bytes.data();
    if (s.decoded) {
      p = strings_.store(s.bytes, static_cast<std::uint32_t>(at));
      n.flags = kFlagDecoded;
    }
    n.payload = reinterpret_cast<std::uintptr_t>(p);
    return n;
  }
  void open(NodeKind kind, std::size_t at, bool object) {
    count_value();
    const std::uint32_t index = nodes_.size();
    nodes_.push(Node{0, static_cast<std::uint32_t>(at), kind, 0, 0});
    frames_.push_back(Frame{index, 0, static_cast<std::uint32_t>(keys_.size()), object, nullptr});
  }
  void close() {
    Frame& f = frames_.back();
    const auto end = static_cast<std::uint64_t>(nodes_.size());
    nodes_.at(f.node).payload = end | (static_cast<std::uint64_t>(f.count) << 32);
    frames_.pop_back();
  }
  std::uint32_t find_key(const Frame& f, std::string_view key) const {
    if (f.index) {
      const auto it = f.index->find(key);
      return it == f.index->end() ? kNone : it->second;
    }
    for (std::size_t i = f.key_base; i < keys_.size(); ++i) {
      const Node& n = nodes_.at(keys_[i]);
      if (n.aux == key.size() && string_of(n) == key) return keys_[i];
    }
    return kNone;
  }

  Nodes nodes_;
  StringArena& strings_;
  Redirects& redirects_;
  SideBySide* side_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> keys_;
};

using Builder = BasicBuilder<ArenaNodes>;

// The elements of a long array of objects read on the worker pool. Where an object ends, a comma
// follows and another object begins ("}, {") there is likely a boundary between two elements of
// one array: from the reader's position, such boundaries about `chunk` bytes apart cut the text
// into stretches. Each stretch is sized (`count_value_nodes`), given its region of the arena, and
// read by a worker as elements separated by commas, which must end exactly at the next
// boundary and make exactly the nodes foreseen. The stretches that hold, in order from the first,
// are kept: a stretch that holds proves its end is an element of the same array, so the reader
// goes on from there as if it had read them itself (every node, offset and string the same).
// A stretch that does not hold (the array ended, a boundary inside a string, a fault) is thrown
// away and the reader reads it byte by byte, finding any fault with its message and position.
class SideBySide {
 public:
  SideBySide(std::string_view text, Document& doc, std::size_t chunk)
      : text_(text), doc_(doc), chunk_(chunk) {
    next_try_ = boundary_from(0);
  }

  // Whether the element at the scanner can start a run: one compare in the array loop.
  bool worth_trying(const Scanner& s) const { return s.offset() >= next_try_; }
  bool run(Scanner& s, Builder& b);

 private:
  // The first "}, {" boundary (the '{') at or after `from`, or the text's size.
  std::size_t boundary_from(std::size_t from);

  struct Stretch {
    std::size_t begin, end;
    std::uint32_t base = 0, count = 0, values = 0;
    bool held = false;
    StringArena strings;
    Redirects redirects;
  };
  void read_stretch(Stretch& st, std::uint32_t remaining_depth);

  std::string_view text_;
  Document& doc_;
  std::size_t chunk_;
  std::size_t next_try_ = 0;
  // No boundary lies at or after this offset: the tail after the last one is searched once.
  std::size_t none_from_ = ~std::size_t{0};
  int failed_runs_ = 0;
};

std::size_t SideBySide::boundary_from(std::size_t from) {
  const std::size_t n = text_.size();
  // Searched before: nothing from there on.
  if (from >= none_from_) return n;
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  for (std::size_t at = from; at < n;) {
    const void* hit = std::memchr(text_.data() + at, '}', n - at);
    if (hit == nullptr) break;
    std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) + 1;
    at = p;
    while (p < n && is_space(text_[p])) ++p;
    if (p == n || text_[p] != ',') continue;
    ++p;
    while (p < n && is_space(text_[p])) ++p;
    if (p < n && text_[p] == '{') return p;
  }
  none_from_ = from;
  return n;
}

void SideBySide::read_stretch(Stretch& st, std::uint32_t remaining_depth) {
  BasicBuilder<RegionNodes> b(RegionNodes(doc_.nodes_.data() + st.base, st.base, st.count),
                              st.strings, st.redirects);
  Scanner s(text_);
  s.cur += st.begin;
  s.remaining_depth = remaining_depth;
  std::string scratch;
  for (;;) {
    if (!read_one_value(s, b, scratch)) return;
    ++st.values;
    if (s.peek_nonws() != ',') return;
    ++s.cur;
    s.peek_nonws();
    if (s.offset() >= st.end) break;
  }
  st.held = s.offset() == st.end && b.nodes().used() == st.count;
}

bool SideBySide::run(Scanner& s, Builder& b) {
  const std::size_t at = s.offset();
  if (at != next_try_) {
    // The boundary before was no element's start: look again from here.
    next_try_ = boundary_from(at);
    if (at != next_try_) return false;
  }
  std::vector<std::size_t> cuts{at};
  for (std::size_t from = at + chunk_; from < text_.size();) {
    const std::size_t cut = boundary_from(from);
    if (cut >= text_.size()) break;
    cuts.push_back(cut);
    from = cut + chunk_;
  }
  next_try_ = cuts.back() + 1;
  if (cuts.size() < 3) return false;
  std::vector<Stretch> stretches(cuts.size() - 1);
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    stretches[i].begin = cuts[i];
    stretches[i].end = cuts[i + 1];
  }
  const WideScan width = wide_scan();
  // Isolated: while this thread waits for the stretches it takes no task of its caller's callers
  // (a reading may run inside another task, which may hold what such a task waits for).
  run_isolated([&] {
    parallel_for(ExecutionPolicy::Parallel, stretches.size(), [&](std::size_t i) {
      Stretch& st = stretches[i];
      const std::uint64_t count = count_value_nodes(text_.substr(st.begin, st.end - st.begin), width);
      st.count = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
    });
  });
  std::uint64_t next_index = doc_.nodes_.size();
  for (Stretch& st : stretches) {
    st.base = static_cast<std::uint32_t>(next_index);
    next_index += st.count;
  }
  if (next_index >= 0xFFFFFFFFu) return false;
  const std::size_t before = doc_.nodes_.size();
  doc_.nodes_.resize(static_cast<std::size_t>(next_index));
  const std::uint32_t depth = s.remaining_depth;
  run_isolated([&] {
    parallel_for(ExecutionPolicy::Parallel, stretches.size(),
                 [&](std::size_t i) { read_stretch(stretches[i], depth); });
  });
  std::size_t held = 0;
  while (held < stretches.size() && stretches[held].held) ++held;
  if (held < stretches.size()) {
    // A run that ended early (the array ended, a cut inside an inner array or a string, a
    // fault) cost the stretches read after it: the reader tries again only so often.
    next_try_ = ++failed_runs_ >= kMaxFailedRuns ? text_.size()
                : held == 0                      ? at + chunk_
                                                 : stretches[held].begin + 1;
  }
  if (held == 0) {
    doc_.nodes_.resize(before);
    return false;
  }
  std::uint32_t values = 0;
  for (std::size_t i = 0; i < held; ++i) {
    Stretch& st = stretches[i];
    values += st.values;
    doc_.strings_.absorb(std::move(st.strings));
    doc_.redirects_.insert(doc_.redirects_.end(), st.redirects.begin(), st.redirects.end());
  }
  doc_.nodes_.resize(stretches[held - 1].base + stretches[held - 1].count);
  b.add_elements(values);
  s.cur += stretches[held - 1].end - at;
  return true;
}

template <>
inline bool BasicBuilder<ArenaNodes>::elements_side_by_side(Scanner& s) {
  return side_ != nullptr && side_->worth_trying(s) && side_->run(s, *this);
}

template <class Nodes>
inline bool BasicBuilder<Nodes>::elements_side_by_side(Scanner&) {
  return false;
}

bool read_document_into(Scanner& s, Document& doc, std::size_t reserve_nodes, bool side_by_side) {
  doc.source_ = s.text();
  doc.nodes_.reserve(reserve_nodes);
  // A large document's arena is filled once, front to back: on huge pages that costs a few
  // hundred page faults instead of one per 4 KiB.
  advise_huge_pages(doc.nodes_.data(), doc.nodes_.capacity() * sizeof(detail::Node));
  Builder b(ArenaNodes(doc.nodes_), doc.strings_, doc.redirects_);
  std::unique_ptr<SideBySide> side;
  const std::size_t chunk = side_by_side ? side_by_side_chunk(s.text().size()) : 0;
  if (chunk != 0 && fast_paths_enabled()) {
    side = std::make_unique<SideBySide>(s.text(), doc, chunk);
    b.set_side_by_side(side.get());
  }
  std::string scratch;
  if (!read_one_value(s, b, scratch)) return false;
  b.finish();
  return true;
}

bool read_value_into(Scanner& s, Document& doc, std::size_t reserve_nodes) {
  return read_document_into(s, doc, reserve_nodes, false);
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
  if (!detail::read_document_into(s, doc, text.size() / 8 + 4, options.side_by_side)) {
    return fail(std::move(s.error));
  }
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
