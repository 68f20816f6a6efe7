// kvt's finding on one file as one line of JSON, for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <upwrap/check.h>

// What /x did with a file's body, as the verdict tells it.
struct extraction_outcome {
  bool tried = false;    // /x was given and the file was accepted
  bool done = false;     // the body stands at target, whole and checked
  bool already = false;  // with done: it stood there before, and nothing was written
  std::string target;    // where it went or would have gone; empty when no name was made
  std::string failure;   // why it was not extracted, as raw text
};

// One JSON object, without a line end: the name as given, the verdict, its
// code and whether it accepts, every fault with its code, text and offsets,
// the body's length and sum, the first value of each item by its key, every
// item (report.items) in file order, its value typed by its kind, and what
// /x did (null when it tried nothing). Texts that are not UTF-8 are given
// as their bytes taken as Latin-1 code points; every item also carries its
// value's bytes in hex, so nothing is lost.
std::string json_line(std::string_view name, const upwrap::check_report& report, int code,
                      const extraction_outcome& extraction);
// The same, added to out.
void append_json_line(std::string& out, std::string_view name, const upwrap::check_report& report,
                      int code, const extraction_outcome& extraction);

// How many files came to which end in a run, and the exit code over them.
struct verdict_count {
  int worst = upwrap::CHECK_ACCEPTED;
  std::size_t accepted = 0;
  std::size_t rejected = 0;
  std::size_t not_extracted = 0;
  std::size_t skipped = 0;
  std::size_t checked() const { return accepted + rejected + not_extracted; }
};

// The records that --summary adds to the file records, each one object
// under a key of its own that no file record has, without a line end:
// {"skipped":{"file":...,"reason":...}} for an entry passed over unread,
// {"list_failed":{"file":...,"reason":...}} for a list of names that could
// not be read (the name as a file record gives it), and, last,
// {"count":{"checked":N,...,"code":N}}.
std::string json_passed_over_line(std::string_view key, std::string_view name,
                                  std::string_view reason);
std::string json_count_line(const verdict_count& count);

// A text as a JSON string, quotes and all, by the rule of a file record's
// texts, its controls escaped.
std::string json_string(std::string_view bytes);

// JSON text with the C1 controls (U+0080 to U+009F), the line and paragraph
// separators and the bidirectional controls (U+202A to U+202E, U+2066 to
// U+2069) written as \u escapes: the same JSON value, but a terminal or an
// editor that shows the line no longer obeys them. JSON writers leave them
// raw. Outside its strings a JSON text is ASCII, so only strings change.
std::string with_controls_escaped(std::string_view text);

// A text as a JSON string's content: the bytes as UTF-8 when they are valid
// UTF-8, else each byte as the Latin-1 code point of its value. utf8 tells
// which.
std::string as_json_text(std::string_view bytes, bool& utf8);
