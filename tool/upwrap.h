// The upwrap tool: command line, console messages, dialogue, body copy and
// validator run, around libupwrap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <upwrap/upload_header.h>
#include "file_ptr.h"

// ---- Outcomes, bounds and settings ----

// Exit statuses of a run.
enum run_status {
  STATUS_WRITTEN = 0,        // written, and accepted or no validator found
  STATUS_USAGE = 1,          // no input named: usage shown
  STATUS_NO_INPUT = 2,       // the input file cannot be opened
  STATUS_COPY_FAILED = 3,    // the upload file could not be written whole
  STATUS_REJECTED = 4,       // the validator rejected the upload file
  STATUS_OUTPUT_EXISTS = 5,  // something stands at the output name already
};

// The format states a file size in 32 bits, and the largest header the
// dialogue can make must fit beside the body.
inline constexpr std::uint64_t LARGEST_BODY = 0xFFFFFFFFULL - upwrap::LARGEST_WRITTEN_HEADER;

// Settings made by the command line.
struct run_settings {
  bool silent = false;                // /s
  bool ask_bid = false;               // /b
  bool ask_bbs_message_type = false;  // /y
  std::string output_name;            // /o, or settled from the input's name
  bool output_name_held = true;       // /o's name stands in argv as it was given
  bool insist_on_verdict = false;     // /v: no validator found is no verdict
  std::string answers_file;           // /a: the answers by name, instead of standard input
  bool answers_file_held = true;      // /a's name stands in argv as it was given
  // A script's slips, which end the run before the first question: /a
  // without a usable name, /o with an empty one, and (with /a or /v, this
  // project's own script switches) an unknown switch or /o as the last word.
  bool answers_switch = false;
  bool output_name_empty = false;
  bool unknown_switch = false;
  bool output_switch_last = false;
};

// ---- Console and command line (console.cpp, command_line.cpp) ----

// Every console message goes through these two, and /s silences both; only
// the run's last-resort lines, for when memory or the run itself has failed,
// are written without them (run.cpp), under the same /s.
void report(bool silent, const std::string& text);
void report_error(bool silent, const std::string& text);

// The version text from the build's date ("Mmm dd yyyy") and time
// ("hh:mm:ss"): year - 1900, month and day as %02d, then a letter for the
// hour, 'a' for 0 to 'x' for 23. "Jan 24 1991", "12:32:22" gives 910124m.
std::string build_version(const char* date, const char* time);

// Reads the switches, argv[2] onwards, into settings, reporting each
// argument it cannot use as it goes.
void parse_options(int argc, char** argv, run_settings& settings);

// The usage screen, line by line.
void show_usage(bool silent);

// ---- The upload file's name (output_name.cpp) ----

// A path split into drive, directory, base name and extension, by either
// slash and a drive letter, on every system alike.
struct path_parts {
  std::string drive;
  std::string directory;
  std::string base_name;
  std::string extension;  // with its dot
};
path_parts split_path(const std::string& path);

// 1 when anything stands at the name (so also every file of that name that
// can be opened for reading), else 0.
int output_exists(const std::string& name);

// Sets output_name to the input's base name and ".out", in the current
// directory; RESULT_FAILED when a file of that name exists, else RESULT_OK.
int default_output_name(std::string& output_name, const std::string& input_path);

// ---- The input and the body copy (body.cpp) ----

// An input file opened for reading: only a regular file counts. On failure
// stream is null, missing tells a name that does not exist, and reason says
// why.
struct input_file {
  file_ptr stream;
  std::uint64_t size = 0;
  bool missing = false;
  std::string reason;
};
input_file open_input_file(const std::string& name);

// Appends the rest of the input, at most limit bytes, to the output, each
// block written whole on the output's descriptor, and sums what it copies
// (the body checksum's sum, for finish_header_summed). RESULT_OK when all
// was copied and neither stream reports an error, else RESULT_FAILED;
// past_limit, when given, is set when the input held more than limit bytes
// (limit bytes were copied, and the result is RESULT_FAILED). A failed read
// or write ends the copy. The output stands at its end afterwards.
int copy_body(std::FILE* input, std::FILE* output, std::uint64_t limit, std::uint16_t& sum,
              bool* past_limit = nullptr);

// Whether the output, from header_length on, holds the input as it reads
// now, from its start; false too when either cannot be read. The output is
// left at its end.
bool same_body(std::FILE* input, std::FILE* output, std::uint64_t header_length);

// ---- The dialogue (dialogue.cpp) ----

// Where the dialogue keeps its answers for the whole run: the record refers
// into it until the header is written. The two descriptions are the run's to
// release after the header is finished.
struct dialogue_answers {
  char source[256] = {};
  char destination[256] = {};
  char title[256] = {};
  char line[256] = {};  // scratch: each answer read before it is judged (a number, a choice)
  char keywords[256] = {};
  char bid[256] = {};
  char bbs_message_type = 0;
  std::unique_ptr<char[]> file_description;
  std::unique_ptr<char[]> compression_description;
};

// Where the answers come from: a stream (the console, a pipe), or answers
// held in memory, read from at.
struct answer_input {
  std::FILE* stream = nullptr;
  std::string_view text;
  std::size_t at = 0;
};

// Reads one line from input into place (room for 255 characters and the
// zero), without its LF or CR LF ending. Characters past the 255th, and from
// a zero byte on, are dropped with the rest of their line. false when no line
// could be read; place always holds a terminated text, on a read error what
// came before it.
bool read_answer(answer_input& input, char* place);
bool read_answer(std::FILE* input, char* place);

// The first answer, read as read_answer reads every answer, from answers
// that may begin with a byte-order mark, as an editor on Windows saves them:
// a UTF-8 mark is no part of the answer, and UTF-16 answers (a UTF-16 mark)
// cannot be read at all. ANSWERS_NONE when no line could be read.
enum answers_start { ANSWERS_READ, ANSWERS_NONE, ANSWERS_UTF16 };
answers_start read_first_answer(answer_input& input, char* place);
answers_start read_first_answer(std::FILE* input, char* place);

// The low 8 bits of the number an answer starts with (after white space, an
// optional sign directly before a digit), or nothing when it holds none.
std::optional<std::uint8_t> read_number(const char* answer);

// Asks for the addresses, title, key words, BID (ask_bid), BBS message type
// (ask_bbs_message_type), file type and compression, each answer one line of
// input, and stores them in info. info.compression_type must refer to a cell.
// false, after the first question, when the answers are UTF-16 text.
bool enter_header_values(upwrap::header_info& info, dialogue_answers& answers, answer_input& input,
                         bool silent, bool ask_bid, bool ask_bbs_message_type);
bool enter_header_values(upwrap::header_info& info, dialogue_answers& answers, std::FILE* input,
                         bool silent, bool ask_bid, bool ask_bbs_message_type);

// ---- The answers by name (answers.cpp) ----

// An answers file's content (key = value lines, # comments, UTF-8 with or
// without a byte-order mark, LF or CR LF) as the dialogue's answers, one a
// line in the order it asks for them with these switches. error names the
// file and the line when the file cannot serve; utf16 is set for UTF-16
// text, which cannot be read at all.
struct answers_text {
  std::string stream;
  std::string error;
  bool utf16 = false;
};
answers_text answers_from_file(std::string_view content, const std::string& file_name, bool ask_bid,
                               bool ask_bbs_message_type);

// ---- The validator run (validator.cpp) ----

// Runs the validator on the upload file and waits for it: 0 when it
// accepted the file or none stands on the search path or beside upwrap
// (unless insist, /v); 4 when it rejected the file, could not be started
// or looked at, or its end could not be learnt, or with insist when none
// was found.
int run_validator(const std::string& output_name, bool silent, bool insist = false);

// ---- The whole run (run.cpp) ----

// One whole run of upwrap; the result is the exit status. Every failure,
// exceptions included, ends in a status and a message that /s silences.
int run_upwrap(int argc, char** argv) noexcept;
