// kvt's command line: which files it checks and how it shows them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// Where names of files to check come from, in the order given.
enum source_kind {
  SOURCE_FILE,  // a name on the command line
  SOURCE_LIST,  // --files-from: a file (or - for standard input) of names
};
// No copy of a plain name, and one source for a run of them side by side
// (a glob's names): naming many files costs no more than the arguments
// themselves.
struct kvt_source {
  // NUL-ended: the argument itself, or a text that the settings own (a
  // list's name after its option, a name the code page did not hold, as
  // typed, its bytes from 0x80 escaped).
  const char* name = "";
  // For a plain name among the arguments: where it stands there, and how
  // many plain names follow it, each a file of its own.
  const char* const* run = nullptr;
  std::uint32_t more = 0;
  // Where an open decided a word like an option to be a file: what it
  // found, in the settings' opened_files, so that the file is read as it
  // was found then, never looked up again.
  std::uint32_t opened = NOT_OPENED;
  source_kind kind = SOURCE_FILE;
  bool held = true;  // false where the system's code page could not hold it
  static constexpr std::uint32_t NOT_OPENED = 0xFFFFFFFF;
};

// The files whose names --names= prints, by their outcome.
enum names_of { NAMES_NONE, NAMES_ACCEPTED, NAMES_REJECTED, NAMES_NOT_EXTRACTED };

// The settings point into the arguments they were read from, which must
// outlive them, and into texts of their own: moved, never copied.
struct kvt_settings {
  std::vector<kvt_source> sources;
  std::deque<std::string> owned_names;   // what sources name that no argument holds as is
  std::vector<const char*> owned_words;  // the words read, where they were not argv's
  std::vector<std::shared_ptr<opened_file>> opened_files;
  names_of names = NAMES_NONE;  // only these files' names on standard output
  bool silent = false;
  bool quiet = false;  // only the files whose code is not 0
  bool list = false;
  bool json = false;            // one JSON object a file, for scripts
  bool recursive = false;       // the regular files under each folder named
  bool null_separated = false;  // names end with NUL, in a list and in --names
  bool help = false;
  bool version = false;
  int extract_switches = 0;
  std::optional<std::string> extract_name;  // the body's name; else from the header
  bool extract_name_held = true;
  std::optional<std::string> extract_to;  // -C: the folder the bodies go to
  bool extract_to_held = true;
  // Whether a body named by its header gives way to a numbered name where
  // another file holds that name: over more than one file (a batch).
  bool distinct_names = false;
  bool summary = false;  // --json also tells skipped entries and the count
  bool extract() const { return extract_switches > 0; }
};

// What is found about an argument while the line is read: one open of a
// word that looks like an option (an answer but "no such file" makes it a
// file, whatever it looks like), and whether the system's code page held
// argument i.
struct argument_facts {
  argument_open (*open)(const std::string& name);
  bool (*held)(int index);
  std::string (*as_typed)(int index);  // in UTF-8, for one not held
};

// Reads the arguments after the program's name. A word of the option table
// is an option only when no file of that name exists, so that no name that
// a glob expands to ever becomes one; the switches /s /l /j /x stand for
// themselves after the first argument whatever stands at their names, so
// that upwrap's call (kvt NAME /s) and the scripts written for it stay
// switches. "--" ends the options, and "./name" is always a file.
// A help or version request serves only as the one argument. usage_error
// says why the call cannot be carried out, before anything is read (raw
// text, names as given); empty when it can.
kvt_settings parse_command_line(std::span<const char* const> args, const argument_facts& facts,
                                std::string& usage_error);
// The same over words held as strings (the tests' and the fuzz target's):
// the settings point into args.
kvt_settings parse_command_line(const std::vector<std::string>& args, const argument_facts& facts,
                                std::string& usage_error);

// How many files the sources name directly: each plain name of a run, and
// every other file source.
std::size_t named_files(const kvt_settings& settings);

// The k-th name of a source (k up to source.more).
inline const char* name_of(const kvt_source& source, std::uint32_t k) {
  return k == 0 || !source.run ? source.name : source.run[k];
}

// What a source was opened as when the command line was read, or null.
inline opened_file* opened_of(const kvt_settings& settings, const kvt_source& source) {
  return source.opened == kvt_source::NOT_OPENED ? nullptr
                                                 : settings.opened_files[source.opened].get();
}

// The option lines of the usage text, made from the option table.
std::string option_help();

// What reading the next name of a list found.
enum listed_name {
  LISTED_END,        // the list's end, or a failed read (ferror says which)
  LISTED_NAME,       // a name
  LISTED_HOLDS_NUL,  // a line holding a NUL byte, which no file name holds
  LISTED_TOO_LONG,   // longer than the system's longest path: name holds its start
};

// The next name of a list of names: up to a line end (a carriage return
// before it dropped on Windows, where no name ends so), or up to a NUL when
// null_separated; empty entries are passed over. A name is never held past
// LONGEST_PATH bytes, so that a list without line ends cannot take all
// memory: the rest of such an entry is passed over.
listed_name next_listed_name(std::FILE* list, bool null_separated, std::string& name);
