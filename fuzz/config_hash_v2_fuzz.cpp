// The schedule hash over arbitrary texts: input is "model\0control\0group_hashes". It must
// return 64 lowercase hex or a refusal whose text starts with a known code, never crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hash/sha256.h"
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
  return 0;
}
