#include "core/message.h"

#include <charconv>
#include <cassert>
#include <cstdio>

#include "core/quoted_form_table.h"
#include "text/number_text.h"
#include "text/utf8.h"

namespace om {
namespace {

// Decodes one UTF-8 scalar at s[i]; an invalid sequence yields U+FFFD and consumes one byte.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const text::Utf8Sequence seq = text::decode_utf8(p + i, p + s.size());
  if (seq.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += seq.length;
  return seq.code_point;
}

template <class Int>
void append_int(std::string& out, Int v) {
  // 24 bytes hold any 64-bit integer in decimal: at most 20 digits, or 19 digits and a minus sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_scalar(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!quoted_form_escapes(cp)) {
      text::append_utf8(out, cp);
    } else {
      // Sixteen bytes hold the escape for a scalar of up to six hex digits, together with its
      // terminator.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += '"';
}

std::string quote_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string format_message(std::string_view tmpl, std::initializer_list<MessageArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // Only one digit fits between the braces, so at most ten arguments can be placed; "{10}" and
    // any other brace text are copied literally.
    if (c == '{' && i + 2 < tmpl.size() && tmpl[i + 2] == '}' && tmpl[i + 1] >= '0' &&
        tmpl[i + 1] <= '9') {
      size_t k = static_cast<size_t>(tmpl[i + 1] - '0');
      assert(k < args.size());
      // With assertions off, an index past the arguments drops that placeholder from the output.
      if (k < args.size()) {
        const MessageArg& a = *(args.begin() + k);
        if (auto* u = std::get_if<std::uint64_t>(&a)) append_int(out, *u);
        else if (auto* s = std::get_if<std::int64_t>(&a)) append_int(out, *s);
        else if (auto* d = std::get_if<double>(&a))
          text::append_double(out, *d, text::FloatLayout::Positional);
        else if (auto* t = std::get_if<std::string_view>(&a)) out += *t;
        else append_quoted(out, std::get<Quoted>(a).text);
      }
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace om
