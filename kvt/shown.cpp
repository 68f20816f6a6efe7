/*
 * Makes names and texts printable by writing the bytes a terminal might obey as \xHH. shown uses
 * utf8_length to tell a stray byte from part of a character, escapes stray bytes and backslashes
 * itself and passes the runs between them to terminal_safe. escaped_high_bytes works alone, byte
 * by byte, and leaves ASCII as it is, controls included.
 */
#include "shown.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <upwrap/check.h>
#include "platform.h"

std::size_t utf8_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return 1;
  const std::size_t length = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  std::uint32_t code = b & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c >> 6) != 2) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  // The least code point for each length, indexed by length: C0 AF decodes to 0x2F, below 0x80, so
  // it is overlong and gives 0.
  static constexpr std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < LEAST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string shown(std::string_view text) {
  // Most lines are ASCII without a backslash: terminal_safe alone has them.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c != '\\' && static_cast<unsigned char>(c) < 0x80;
  });
  if (THIS_SYSTEM == STYLE_WINDOWS || plain) return upwrap::terminal_safe(text);
  std::string out;
  out.reserve(text.size());
  // Runs between the bytes escaped here go to terminal_safe whole: those
  // bytes never stand inside a character it would escape.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : utf8_length(text.substr(i));
    // A lone 0x85 is escaped below; in C2 85 it is passed over as part of a character, and a stray
    // 0xFF stays as it is.
    if (b != '\\' && (length != 0 || b < 0x80 || b > 0x9F)) {
      i += length ? length : 1;
      continue;
    }
    out += upwrap::terminal_safe(text.substr(run, i - run));
    char escaped[8];
    if (b == '\\')
      out += "\\\\";
    else
      out += (std::snprintf(escaped, sizeof escaped, "\\x%02x", b), escaped);
    run = ++i;
  }
  out += upwrap::terminal_safe(text.substr(run));
  return out;
}

std::string escaped_high_bytes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
    out += escaped;
  }
  return out;
}
