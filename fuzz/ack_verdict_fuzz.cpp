// The acknowledgement verdict over any bytes: the text up to the first NUL is the accept body,
// the rest the expected names, NUL-separated (names reach the kernel as the host's UTF-8 text,
// so an input whose names are not UTF-8 is passed over). Beyond not crashing: a body the reader refuses is
// refused whatever the names; otherwise the verdict is one compact object whose "status" is one
// of the three words with a "reason" exactly when it is not "acknowledged", and when every
// expected name is a registry group the verdict depends only on their set (reversed and
// repeated, the same text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binary_geometry/geometry_groups.h"
#include "fuzz_check.h"
#include "geometry_reuse/ack_verdict.h"
#include "json/json_reader.h"
#include "text/utf8_valid.h"

using om::fuzz::require;
namespace gr = om::geometry_reuse;
namespace json = om::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  const std::string_view body = all.substr(0, cut);
  std::vector<std::string> expected;
  bool all_known = true;
  if (cut != std::string_view::npos) {
    std::string_view rest = all.substr(cut + 1);
    for (;;) {
      const std::size_t next = rest.find('\0');
      expected.emplace_back(rest.substr(0, next));
      if (!om::text::utf8_valid(expected.back())) return 0;
      all_known = all_known && om::find_geometry_group(expected.back()) != nullptr;
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }

  auto doc = json::parse(body);
  if (!doc.ok()) {
    require(!doc.error().message().empty());
    return 0;
  }
  const gr::AckVerdict verdict = gr::verify_geometry_ack(doc.value().root(), expected);
  const std::string text = gr::write_ack_verdict(verdict);

  auto written = json::parse(text);
  require(written.ok());
  const json::Value root = written.value().root();
  require(root.is_object());
  const auto status = root.find("status");
  require(status && status->is_string());
  const std::string_view word = status->as_string();
  require(word == "acknowledged" || word == "not-acknowledged" || word == "malformed");
  require(root.size() == (word == "acknowledged" ? 1u : 2u));
  if (word != "acknowledged") {
    const auto reason = root.find("reason");
    require(reason && reason->is_string() && reason->as_string() == verdict.reason());
  }

  if (all_known && !expected.empty()) {
    std::vector<std::string> shuffled(expected.rbegin(), expected.rend());
    shuffled.push_back(expected.front());
    require(gr::write_ack_verdict(gr::verify_geometry_ack(doc.value().root(), shuffled)) == text);
  }
  return 0;
}
