// The schedule hash and the group hash over arbitrary texts. Input is "model\0a\0b": the
// schedule hash reads (model, control a, group hashes b), the group hash (model, name a,
// group b). Each returns a hash (or "" for an empty group) or a "{code}: {detail}" refusal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hash/sha256.h"
#include "registry/config_group_hash.h"
#include "registry/config_hash_v2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const auto cut = input.find('\0');
    if (cut == std::string_view::npos) return 0;
    parts[i] = input.substr(0, cut);
    input.remove_prefix(cut + 1);
  }
  parts[2] = input;
  auto r = om::registry::config_hash_v2(parts[0], parts[1], parts[2]);
  if (r) {
    if (!om::hash::is_hash_text(r.value())) std::abort();
  } else if (r.error().message().find(": ") == std::string::npos) {
    std::abort();
  }
  auto g = om::registry::config_group_hash(parts[0], parts[1], parts[2]);
  if (g) {
    if (!g.value().empty() && !om::hash::is_hash_text(g.value())) std::abort();
  } else if (g.error().message().find(": ") == std::string::npos) {
    std::abort();
  }
  return 0;
}
