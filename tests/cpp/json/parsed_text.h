#pragma once
// A test's JSON literal read into a document, the test failing (with the text) if it does not
// read. The document borrows its text: pass literals or text that outlives it.

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "json/json_reader.h"

namespace om::json::testing {

inline Document parsed(std::string_view text) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return std::move(doc).value();
}

}  // namespace om::json::testing
