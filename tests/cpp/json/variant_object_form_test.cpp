// A string enum reads the one-member object form {"word": null} only when it opts in; the text
// reader and the value converter read and refuse it alike.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/word_table.h"
#include "json/json_from_value.h"
#include "json/json_reader.h"
#include "json/json_record.h"

namespace om::json {
namespace {

// Lamp and Plain have the same words, so only Lamp's object_form opt-in tells them apart.
enum class Lamp : std::uint8_t { On, Off };
inline constexpr auto kLamps =
    make_word_table<Lamp>("invalid lamp '{0}'", {{Lamp::On, "on"}, {Lamp::Off, "off"}});
enum class Plain : std::uint8_t { On, Off };
inline constexpr auto kPlains =
    make_word_table<Plain>("invalid plain '{0}'", {{Plain::On, "on"}, {Plain::Off, "off"}});

}  // namespace

template <>
struct Variants<Lamp> {
  static constexpr std::string_view expected = "enum Lamp";
  static constexpr const auto& words = kLamps;
  // Opting in lets Lamp read {"word": null}; Plain, without it, refuses every map.
  static constexpr bool object_form = true;
};
template <>
struct Variants<Plain> {
  static constexpr std::string_view expected = "enum Plain";
  static constexpr const auto& words = kPlains;
};

namespace {

template <class E>
std::string by_text(std::string_view text) {
  auto r = read_typed<E>(text);
  if (!r.ok()) {
    const std::string m = r.error().message();
    // With no " at line " rfind gives npos, and substr(0, npos) keeps the whole message.
    return m.substr(0, m.rfind(" at line "));
  }
  return std::string(Variants<E>::words.word(r.value()));
}

template <class E>
std::string by_value(std::string_view text) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  // Value-initialized; read only when from_value succeeds.
  E out{};
  std::string error;
  if (!from_value(doc.value().root(), out, error)) return error;
  return std::string(Variants<E>::words.word(out));
}

TEST(VariantObjectForm, OnlyAnOptedInEnumReadsIt) {
  // Each row: the input, then the outcome expected for Lamp, then the one for Plain.
  const struct {
    std::string_view text, lamp, plain;
  } cases[] = {
      {R"("off")", "off", "off"},
      {R"({"off":null})", "off", "invalid type: map, expected enum Plain"},
      {R"({"dim":null})", "unknown variant `dim`, expected `on` or `off`",
       "invalid type: map, expected enum Plain"},
      {"{}", "invalid type: an empty map, expected enum Lamp", "invalid type: map, expected enum Plain"},
      {R"({"on":true})", "invalid type: boolean `true`, expected unit variant",
       "invalid type: map, expected enum Plain"},
      {R"({"on":null,"off":null})", "trailing characters", "invalid type: map, expected enum Plain"},
      {"[]", "invalid type: sequence, expected enum Lamp", "invalid type: sequence, expected enum Plain"},
  };
  // Each enum is checked on both paths against the same expected text.
  for (const auto& c : cases) {
    EXPECT_EQ(by_text<Lamp>(c.text), c.lamp) << c.text;
    EXPECT_EQ(by_value<Lamp>(c.text), c.lamp) << c.text;
    EXPECT_EQ(by_text<Plain>(c.text), c.plain) << c.text;
    EXPECT_EQ(by_value<Plain>(c.text), c.plain) << c.text;
  }
}

}  // namespace
}  // namespace om::json
