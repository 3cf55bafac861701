/*
 * Builds the refusal texts both typed readers share, as plain strings joined from fixed phrases.
 * Numbers are quoted in backticks with their kind, choices are listed with one_of, and each
 * invalid-type, invalid-value and invalid-length text ends in ", expected" plus a phrase from one
 * of the expected-text builders.
 */
#include "json/json_rules.h"

#include "text/number_text.h"

namespace om::json {

using detail::Number;

std::string one_of(const std::string_view* names, std::size_t count) {
  std::string out;
  auto tick = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  // Three names a, b, c give "one of `a`, `b`, `c`"; a count of zero would leave just "one of ",
  // so the field and variant texts test for zero first.
  if (count == 1) {
    tick(names[0]);
  } else if (count == 2) {
    tick(names[0]);
    out += " or ";
    tick(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      tick(names[i]);
    }
  }
  return out;
}

std::string describe_number(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::Kind::U64:
      // The literal's parsed kind decides the wording: -1 arrives as I64 and reads "integer `-1`",
      // while 1.0 is F64 and reads "floating point `1.0`".
      out = "integer `";
      text::append_u64(out, n.u);
      break;
    case Number::Kind::I64:
      out = "integer `";
      text::append_i64(out, n.i);
      break;
    case Number::Kind::F64:
      out = "floating point `";
      text::append_double(out, n.f, text::FloatLayout::Compact);
      break;
  }
  // One closing backtick serves all three kinds.
  out += '`';
  return out;
}

namespace {
std::string found_expected(std::string_view what, std::string_view found,
                           std::string_view expected) {
  std::string out(what);
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}
}  // namespace

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

std::string invalid_length_text(std::uint64_t n, std::string_view expected) {
  // E.g. two elements given for a three-element array: "invalid length 2, expected an array of
  // length 3".
  std::string out = "invalid length ";
  text::append_u64(out, n);
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field_text(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field_text(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_field_text(std::string_view key, const std::string_view* names,
                               std::size_t count) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  // A record with no declared fields says so instead of passing an empty list to one_of.
  out += count == 0 ? "there are no fields" : "expected " + one_of(names, count);
  return out;
}

std::string unknown_variant_text(std::string_view name, const std::string_view* words,
                                 std::size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  out += count == 0 ? "there are no variants" : "expected " + one_of(words, count);
  return out;
}

std::string array_expected(std::size_t n) { return "an array of length " + std::to_string(n); }

std::string tuple_expected(std::size_t n) { return "a tuple of size " + std::to_string(n); }

std::string record_expected(std::string_view name) { return "struct " + std::string(name); }

std::string record_array_expected(std::string_view name, std::size_t fields) {
  // One field gives "struct X with 1 element"; three give "struct X with 3 elements".
  return record_expected(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

std::string elements_expected(std::size_t n) { return std::to_string(n) + " elements in sequence"; }

}  // namespace om::json
