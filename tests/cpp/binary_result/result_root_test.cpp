// The root kind of a result reads "object" or "array", or the one-member object naming one of
// them; every refusal keeps its text and position.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "binary_result/result_metadata.h"
#include "json/json_record.h"

namespace om::result {
namespace {

// Returns the parsed kind as its word, or the refusal text, so success and every failure compare
// as one string.
std::string read_root(std::string_view text) {
  auto r = json::read_typed<ResultRoot>(text);
  if (!r.ok()) return r.error().message();
  return r.value() == ResultRoot::Object ? "object" : "array";
}

TEST(ResultRoot, WordsAndTheOneMemberObject) {
  struct Case {
    std::string_view text, expected;
  };
  // Spaces around the object are allowed, the words are case-sensitive, and the member's value
  // must be null. A second member, an empty map, a number, a sequence and an unclosed object are
  // each refused at their own column.
  const Case cases[] = {
      {R"("object")", "object"},
      {R"("array")", "array"},
      {R"({"array": null})", "array"},
      {R"( { "object" : null } )", "object"},
      {R"("Object")",
       "unknown variant `Object`, expected `object` or `array` at line 1 column 8"},
      {R"({"list": null})",
       "unknown variant `list`, expected `object` or `array` at line 1 column 7"},
      {"{}", "invalid type: an empty map, expected enum ResultRoot at line 1 column 1"},
      {R"({"object": 1})", "invalid type: integer `1`, expected unit variant at line 1 column 12"},
      {R"({"object": null, "array": null})", "trailing characters at line 1 column 18"},
      {"5", "invalid type: integer `5`, expected enum ResultRoot at line 1 column 1"},
      {"[]", "invalid type: sequence, expected enum ResultRoot at line 1 column 0"},
      {R"({"object": null)", "EOF while parsing an object at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_root(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace om::result
