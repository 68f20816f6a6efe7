// How kvt shows names and texts in the lines it prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the UTF-8 character at text's start (1 for ASCII), or 0
// where none starts there: no overlong form, no surrogate, nothing past
// U+10FFFF.
std::size_t utf8_length(std::string_view text);

// A name or a text as kvt prints it: as terminal_safe makes it, and on
// POSIX also each byte 0x80 to 0x9F that is no part of a UTF-8 character
// as \xHH (a terminal set to an 8-bit character set obeys it as a C1
// control) and each backslash as \\ (so that a name holding "\x0a" and one
// holding a line end print apart). On Windows those bytes are printable in
// the console's code page, and a backslash separates folders.
std::string shown(std::string_view text);

// Every byte from 0x80 as \xHH: a name in UTF-8 that the console's code
// page cannot show as it is.
std::string escaped_high_bytes(std::string_view text);
