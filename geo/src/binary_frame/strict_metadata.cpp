#include "binary_frame/strict_metadata.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/json_document.h"
#include "json/json_grammar.h"
#include "json/json_limits.h"
#include "json/json_record.h"

namespace om::binary_frame {
namespace {

using json::detail::Number;
using json::detail::ScannedString;
using json::detail::Scanner;

// Checks keys and depth as the grammar walks the text. Each open object has its own key set: a
// short list searched linearly, indexed by a hash set once it grows.
class StrictSink {
 public:
  static constexpr bool kStrict = true;
  static constexpr bool kChecks = true;

  explicit StrictSink(std::uint16_t max_depth) : max_depth_(max_depth) {}

  bool enter_value(Scanner& s) {
    if (open_.size() < max_depth_) return true;
    s.error = json::JsonError::record_at("metadata nesting limit exceeded", s.text(), s.offset() + 1);
    return false;
  }

  void scalar_null(std::size_t) {}
  void scalar_bool(bool, std::size_t) {}
  void scalar_number(const Number&, std::size_t) {}
  void scalar_string(const ScannedString&, std::size_t) {}
  void begin_array(std::size_t) { open_.push_back(Open{false, keys_.size(), nullptr}); }
  void end_array() { open_.pop_back(); }
  void begin_object(std::size_t) { open_.push_back(Open{true, keys_.size(), nullptr}); }
  void end_object() {
    keys_.resize(open_.back().key_base);
    open_.pop_back();
  }

  bool key(const ScannedString& str, Scanner& s) {
    // Escaped keys were decoded into the scanner's scratch buffer, which the next string reuses.
    const std::string_view k =
        str.decoded ? std::string_view(decoded_.store(str.bytes, 0), str.bytes.size()) : str.bytes;
    Open& o = open_.back();
    bool repeated = false;
    if (o.index) {
      repeated = !o.index->insert(k).second;
    } else {
      for (std::size_t i = o.key_base; i < keys_.size() && !repeated; ++i) repeated = keys_[i] == k;
      if (!repeated && keys_.size() - o.key_base >= kLinearKeys) {
        o.index = std::make_unique<std::unordered_set<std::string_view>>(
            keys_.begin() + static_cast<std::ptrdiff_t>(o.key_base), keys_.end());
        o.index->insert(k);
      }
    }
    if (repeated) return s.fail_record_here("duplicate metadata key");
    keys_.push_back(k);
    return true;
  }

 private:
  static constexpr std::size_t kLinearKeys = 16;
  struct Open {
    bool object;
    std::size_t key_base;
    std::unique_ptr<std::unordered_set<std::string_view>> index;
  };

  std::uint16_t max_depth_;
  std::vector<Open> open_;
  std::vector<std::string_view> keys_;
  json::detail::StringArena decoded_;
};

}  // namespace

Status<FrameError> parse_strict_metadata(std::string_view metadata, std::uint16_t max_depth) {
  Scanner s(metadata);
  const int c = s.peek_nonws();
  if (c != '{') {
    // Not an object: described the way a typed read of an object describes what it met.
    json::RecordReader r(metadata, json::kDefaultMaxDepth);
    if (c < 0) r.eof_value();
    else r.invalid_type("a JSON object");
    return fail(FrameError::metadata_not_strict(r.take_error().message()));
  }
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  StrictSink sink(max_depth);
  std::string scratch;
  if (!json::detail::read_one_value(s, sink, scratch)) {
    return fail(FrameError::metadata_not_strict(s.error.message()));
  }
  if (s.peek_nonws() >= 0) {
    s.fail_peek(json::JsonErrorCode::TrailingCharacters);
    return fail(FrameError::metadata_not_strict(s.error.message()));
  }
  return Ok{};
}

}  // namespace om::binary_frame
