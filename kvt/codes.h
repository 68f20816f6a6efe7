// kvt's exit codes: the check's codes of the file's faults, and three of
// kvt's own, each number as scripts have it.
#pragma once

#include <array>
#include <iterator>

#include <upwrap/check.h>

enum kvt_code : int {
  KVT_USAGE = 1,
  KVT_NOT_EXTRACTED = 12,
  KVT_OUTPUT_FAILED = 13,
};

// kvt's own codes with what they mean, as its usage text tells them among
// the check's.
struct kvt_code_text {
  int code = 0;
  const char* meaning = nullptr;
};
inline constexpr kvt_code_text KVT_OWN_CODES[] = {
    {KVT_USAGE, "the command line names no file, an unknown option, an ambiguous /x or -C"},
    {KVT_NOT_EXTRACTED, "the file is accepted, but its body could not be written out (/x)"},
    {KVT_OUTPUT_FAILED, "standard output could not be written; it stands over every verdict"},
};

// Whether a file's code is a verdict of acceptance: accepted, whether or
// not its body could be written out.
constexpr bool is_accepted(int code) {
  return code == upwrap::CHECK_ACCEPTED || code == KVT_NOT_EXTRACTED;
}

// Every exit code with what it means, in order: the check's and kvt's own.
// A plain table, so that nothing is allocated before kvt can tell a
// failure.
inline constexpr auto KVT_CODES = [] {
  std::array<kvt_code_text, std::size(upwrap::CHECK_CODES) + std::size(KVT_OWN_CODES)> all{};
  std::size_t n = 0;
  std::size_t own = 0;
  for (const upwrap::check_code_text& c : upwrap::CHECK_CODES) {
    while (own < std::size(KVT_OWN_CODES) && KVT_OWN_CODES[own].code < c.code)
      all[n++] = KVT_OWN_CODES[own++];
    all[n++] = {c.code, c.meaning};
  }
  while (own < std::size(KVT_OWN_CODES))
    all[n++] = KVT_OWN_CODES[own++];
  return all;
}();
