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

// The nodes the stretch `text` makes, classified at `width`.
std::uint64_t count_value_nodes(std::string_view text, WideScan width);

}  // namespace om::json::detail
