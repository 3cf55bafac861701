#pragma once
// How many document nodes a stretch of JSON text makes, found 64 bytes at a time in wide words
// without reading it: the reader sizes the arena region each worker fills before any of them
// reads (the nodes of a document lie in one arena, in document order).
//
// A stretch that holds complete values separated by commas (it begins outside any string) makes
// one node per array, object, string (keys included) and scalar: its opening brackets outside
// strings, half its quotes that no backslash escapes, and the first byte of every run of other
// bytes outside strings. For text that is not such a stretch the count means nothing; the reader
// checks every node it makes against it.

#include <cstdint>
#include <string_view>

#include "json/scan_paths.h"

namespace om::json::detail {

// One 64-byte block classified, one bit per byte (bit i for byte i). Bytes past the end of the
// text read as spaces.
struct BlockBits {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t opening;     // { [
  std::uint64_t structural;  // { } [ ] , :
  std::uint64_t space;       // ' ', '\t', '\n', '\r'
};

// The classifier of one block, by width. The portable one is the reference the wide ones match.
void classify_block(const unsigned char* p, WideScan width, BlockBits& out);
void classify_block_portable(const unsigned char* p, std::size_t n, BlockBits& out);

// The nodes the stretch `text` makes, classified at `width`.
std::uint64_t count_value_nodes(std::string_view text, WideScan width);

}  // namespace om::json::detail
