#include "options.h"

#include <algorithm>
#include <cerrno>

#include <upwrap/check.h>
#include "platform.h"
#include "shown.h"

namespace {

// What an option does. A flag sets one field; the others take a value.
enum option_effect {
  EFFECT_FLAG,
  EFFECT_EXTRACT,          // the body goes out; /x takes the next argument for its name
  EFFECT_EXTRACT_NAME,     // --extract=NAME
  EFFECT_FILES_FROM,       // --files-from=FILE
  EFFECT_FILES_FROM_NEXT,  // --files-from FILE, -T FILE: the next word, whatever it is
  EFFECT_NAMES,            // --names=OUTCOME
  EFFECT_EXTRACT_TO,       // --extract-to=DIR
  EFFECT_EXTRACT_TO_NEXT,  // -C DIR, --extract-to DIR: the next word, whatever it is
};

struct kvt_option {
  std::string_view text;  // the whole word; ending in '=', the start of one
  option_effect effect;
  bool kvt_settings::*sets;  // for EFFECT_FLAG
  std::string_view help;     // for the usage text; empty on a row whose alias is described
};

// Every switch and option. The slash switches are case-blind, as they were
// on the system they come from; the others are exact words, never
// abbreviated and never bundled (-jl is no option).
constexpr kvt_option OPTIONS[] = {
    {"/s", EFFECT_FLAG, &kvt_settings::silent, {}},
    {"-s", EFFECT_FLAG, &kvt_settings::silent, {}},
    {"--silent", EFFECT_FLAG, &kvt_settings::silent,
     "/s, -s, --silent      print nothing; the exit code tells the verdict"},
    {"-q", EFFECT_FLAG, &kvt_settings::quiet, {}},
    {"--quiet", EFFECT_FLAG, &kvt_settings::quiet,
     "-q, --quiet           print only the files whose code is not 0; all pass: nothing"},
    {"/l", EFFECT_FLAG, &kvt_settings::list, {}},
    {"-l", EFFECT_FLAG, &kvt_settings::list, {}},
    {"--list", EFFECT_FLAG, &kvt_settings::list,
     "/l, -l, --list        list every item by name with its value"},
    {"/j", EFFECT_FLAG, &kvt_settings::json, {}},
    {"-j", EFFECT_FLAG, &kvt_settings::json, {}},
    {"--json", EFFECT_FLAG, &kvt_settings::json,
     "/j, -j, --json        one JSON object a file (JSON Lines), with every fault and item"},
    {"/x", EFFECT_EXTRACT, nullptr,
     "/x [name]             write the body of an accepted file to a new file: name, or\n"
     "                        the last part of the file's user file name"},
    {"-x", EFFECT_EXTRACT, nullptr, {}},
    {"--extract", EFFECT_EXTRACT, nullptr, {}},
    {"--extract=", EFFECT_EXTRACT_NAME, nullptr,
     "-x, --extract[=name]  the same; -x and --extract never take the next argument"},
    {"--extract-to=", EFFECT_EXTRACT_TO, nullptr, {}},
    {"--extract-to", EFFECT_EXTRACT_TO_NEXT, nullptr, {}},
    {"-C", EFFECT_EXTRACT_TO_NEXT, nullptr,
     "-C, --extract-to[=]DIR  write the bodies into the folder DIR, not the current one;\n"
     "                        over several files a name that another file holds gives\n"
     "                        way to NAME-2.EXT, NAME-3.EXT, ..."},
    {"-r", EFFECT_FLAG, &kvt_settings::recursive, {}},
    {"--recursive", EFFECT_FLAG, &kvt_settings::recursive,
     "-r, --recursive       check every regular file under each folder named"},
    {"--files-from=", EFFECT_FILES_FROM, nullptr, {}},
    {"--files-from", EFFECT_FILES_FROM_NEXT, nullptr, {}},
    {"-T", EFFECT_FILES_FROM_NEXT, nullptr,
     "-T, --files-from[=]FILE  check the files named in FILE, one a line (- for standard\n"
     "                        input)"},
    {"--names=", EFFECT_NAMES, nullptr,
     "--names=OUTCOME       print only the names of the files accepted, rejected or\n"
     "                        not-extracted, one a line, raw bytes but on a terminal"},
    {"--summary", EFFECT_FLAG, &kvt_settings::summary,
     "--summary             with --json, also a record of each entry skipped and of\n"
     "                        the count, last"},
    {"-0", EFFECT_FLAG, &kvt_settings::null_separated, {}},
    {"--null", EFFECT_FLAG, &kvt_settings::null_separated,
     "-0, --null            names end with NUL, in FILE and from --names (find -print0)"},
    {"/?", EFFECT_FLAG, &kvt_settings::help, {}},
    {"-h", EFFECT_FLAG, &kvt_settings::help, {}},
    {"--help", EFFECT_FLAG, &kvt_settings::help, "-h, --help            print this text"},
    {"--version", EFFECT_FLAG, &kvt_settings::version,
     "--version             print kvt's and libupwrap's versions"},
};

bool is_slash_switch(const kvt_option& o) {
  return o.text.size() == 2 && o.text[0] == '/';
}

// The table's row for the argument, or null: the word itself, the start of
// a word with a value, or a slash switch in any case.
const kvt_option* option_row(const std::string& arg) {
  // Most arguments name files: their first byte tells.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return nullptr;
  for (const kvt_option& o : OPTIONS) {
    if (is_slash_switch(o)     ? ascii_lower(arg) == o.text
        : o.text.back() == '=' ? arg.compare(0, o.text.size(), o.text) == 0
                               : arg == o.text)
      return &o;
  }
  return nullptr;
}

// What an argument is, by the rule that no existing file becomes an option.
// A word that looks like one is opened once, and a file found is kept open
// in opened: a name that vanishes between a look and an open could
// otherwise turn a stranger's file into an option.
enum argument_role { ROLE_FILE, ROLE_OPTION, ROLE_BUNDLE, ROLE_END, ROLE_UNKNOWN };

// The row of the one-letter option -c, where it takes no value: a flag,
// or -x, which never takes the next word.
const kvt_option* letter_row(char c) {
  const char word[] = {'-', c, '\0'};
  const kvt_option* row = option_row(word);
  return row && (row->effect == EFFECT_FLAG || row->effect == EFFECT_EXTRACT) ? row : nullptr;
}

// Whether arg bundles one-letter options as getopt takes them (-qr for
// -q -r).
bool is_bundle(const std::string& arg) {
  return arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
         std::all_of(arg.begin() + 1, arg.end(), [](char c) { return letter_row(c) != nullptr; });
}
argument_role role_of(const std::string& arg, bool first, const argument_facts& facts,
                      const kvt_option*& row, std::shared_ptr<opened_file>& opened) {
  row = option_row(arg);
  if (row && is_slash_switch(*row) && !first) return ROLE_OPTION;
  const bool looks_like_one = row || arg == "--" || (arg.size() > 1 && arg[0] == '-');
  if (!looks_like_one) return ROLE_FILE;
  argument_open found = facts.open(arg);
  if (!found.missing) {
    opened = std::make_shared<opened_file>(std::move(found.file));
    return ROLE_FILE;
  }
  return row ? ROLE_OPTION : arg == "--" ? ROLE_END : is_bundle(arg) ? ROLE_BUNDLE : ROLE_UNKNOWN;
}

bool is_request(bool kvt_settings::*field) {
  return field == &kvt_settings::help || field == &kvt_settings::version;
}

// Why the options cannot be carried out together, or empty. Which body goes
// where must be plain before any is written.
std::string conflict_of(const kvt_settings& settings, int readers_of_input) {
  // Each file named, and each list.
  const std::size_t sources =
      named_files(settings) + static_cast<std::size_t>(std::count_if(
                                  settings.sources.begin(), settings.sources.end(),
                                  [](const kvt_source& s) { return s.kind == SOURCE_LIST; }));
  const bool one_file = settings.sources.size() == 1 && settings.sources[0].kind == SOURCE_FILE &&
                        settings.sources[0].more == 0 && !settings.recursive;
  if (settings.extract_switches > 1) return "/x is given more than once";
  if (settings.extract_name && settings.extract_name->empty()) return "the name after /x is empty";
  if (settings.extract_name && sources > 0 && !one_file)
    return "/x " + *settings.extract_name + " names one file for the bodies of " +
           (sources > 1          ? std::to_string(sources) + " files"
            : settings.recursive ? std::string("the files of a folder")
                                 : std::string("the files of a list")) +
           "; give /x alone to name each by its user file name";
  if (readers_of_input > 1)
    return "standard input can give one list of names or one file, not both";
  const bool any_list = std::any_of(settings.sources.begin(), settings.sources.end(),
                                    [](const kvt_source& s) { return s.kind == SOURCE_LIST; });
  if (settings.null_separated && !any_list && settings.names == NAMES_NONE)
    return "-0 tells how names end, and neither a list (--files-from) nor --names is given";
  if (settings.names != NAMES_NONE && (settings.json || settings.list))
    return "--names prints only names; it goes with neither --json nor --list";
  if (settings.summary && !settings.json) return "--summary adds records to --json; give --json";
  if (settings.extract_to && !settings.extract())
    return "-C names the folder for the bodies that /x writes; give /x too";
  return {};
}

}  // namespace

std::string option_help() {
  std::string text;
  for (const kvt_option& o : OPTIONS)
    if (!o.help.empty()) text += "  " + std::string(o.help) + "\n";
  return text;
}

namespace {

// A name the code page could not hold is refused, and told as it was
// typed, never as the look-alike the code page made of it.
std::string told(const argument_facts& facts, const std::string& arg, int index,
                 std::size_t prefix = 0) {
  if (facts.held(index)) return arg.substr(std::min(prefix, arg.size()));
  const std::string typed = escaped_high_bytes(facts.as_typed(index));
  return typed.substr(std::min(prefix, typed.size()));
}

// The command line as it is read, word by word.
struct line_reading {
  std::span<const char* const> args;
  const argument_facts& facts;
  kvt_settings& settings;
  std::string& usage_error;
  std::size_t i = 0;  // the word read
  bool options_end = false;
  int lists_from_input = 0;
  int files_from_input = 0;

  int index() const { return static_cast<int>(i) + 1; }  // in argv
  std::string word(std::size_t k) const { return args[k]; }
  void error(const std::string& why) {
    if (usage_error.empty()) usage_error = why;
  }
};

// Adds a source: its name the argument itself where it is that, else a
// text of the settings' own.
void add_source(line_reading& r, source_kind kind, const std::string& name, bool held,
                std::shared_ptr<opened_file> opened) {
  kvt_settings& s = r.settings;
  const char* argument = r.args[r.i];
  const bool plain = kind == SOURCE_FILE && held && !opened && name == argument;
  if (plain && !s.sources.empty()) {
    // Next to the run before it: one more of that run.
    kvt_source& last = s.sources.back();
    if (last.run && last.run + last.more + 1 == &r.args[r.i]) {
      ++last.more;
      return;
    }
  }
  kvt_source source{argument, plain ? &r.args[r.i] : nullptr, 0, kvt_source::NOT_OPENED, kind,
                    held};
  if (name != argument) {
    s.owned_names.push_back(name);
    source.name = s.owned_names.back().c_str();
  }
  if (opened) {
    source.opened = static_cast<std::uint32_t>(s.opened_files.size());
    s.opened_files.push_back(std::move(opened));
  }
  s.sources.push_back(source);
}

void add_file(line_reading& r, std::shared_ptr<opened_file> opened) {
  const std::string name = r.word(r.i);
  add_source(r, SOURCE_FILE, told(r.facts, name, r.index()), r.facts.held(r.index()),
             std::move(opened));
  if (name == "-") ++r.files_from_input;
}

// What one option of the table does to the settings.
void apply_option(line_reading& r, const kvt_option& row) {
  const std::string arg = r.word(r.i);
  kvt_settings& settings = r.settings;
  switch (row.effect) {
    case EFFECT_FLAG:
      // Anything else on the line is work that a request would skip: a
      // vanished file named --version must not pass a folder unchecked.
      if (is_request(row.sets) && r.args.size() > 1)
        r.error(arg + " serves only alone, as the one argument");
      else
        settings.*(row.sets) = true;
      return;
    case EFFECT_EXTRACT: {
      ++settings.extract_switches;
      // /x takes the next argument for the body's name, as upwrap's users
      // write it, unless that is a switch, an option or the end of the
      // options.
      const kvt_option* next_row = nullptr;
      std::shared_ptr<opened_file> next_opened;
      if (is_slash_switch(row) && r.i + 1 < r.args.size() && !r.options_end &&
          role_of(r.word(r.i + 1), false, r.facts, next_row, next_opened) == ROLE_FILE) {
        ++r.i;
        settings.extract_name = told(r.facts, r.word(r.i), r.index());
        settings.extract_name_held = r.facts.held(r.index());
      }
      return;
    }
    case EFFECT_EXTRACT_NAME:
      ++settings.extract_switches;
      settings.extract_name_held = r.facts.held(r.index());
      settings.extract_name = told(r.facts, arg, r.index(), row.text.size());
      return;
    case EFFECT_FILES_FROM: {
      const std::string value(arg.substr(row.text.size()));
      if (value.empty()) r.error("--files-from= names no list");
      add_source(r, SOURCE_LIST, told(r.facts, arg, r.index(), row.text.size()),
                 r.facts.held(r.index()), nullptr);
      if (value == "-") ++r.lists_from_input;
      return;
    }
    case EFFECT_NAMES: {
      const std::string value(arg.substr(row.text.size()));
      settings.names = value == "accepted"        ? NAMES_ACCEPTED
                       : value == "rejected"      ? NAMES_REJECTED
                       : value == "not-extracted" ? NAMES_NOT_EXTRACTED
                                                  : NAMES_NONE;
      if (settings.names == NAMES_NONE)
        r.error(arg + " names no outcome: give accepted, rejected or not-extracted");
      return;
    }
    case EFFECT_FILES_FROM_NEXT:
      // As tar takes it: the next word is the list, whatever it looks like.
      if (r.i + 1 == r.args.size()) {
        r.error(arg + " names no list");
        return;
      }
      ++r.i;
      add_source(r, SOURCE_LIST, told(r.facts, r.word(r.i), r.index()), r.facts.held(r.index()),
                 nullptr);
      if (r.word(r.i) == "-") ++r.lists_from_input;
      return;
    case EFFECT_EXTRACT_TO:
    case EFFECT_EXTRACT_TO_NEXT: {
      if (settings.extract_to) r.error(arg + ": the folder for the bodies is named twice");
      std::size_t from = row.text.size();
      if (row.effect == EFFECT_EXTRACT_TO_NEXT) {
        // As tar's -C: the next word is the folder, whatever it looks like.
        if (r.i + 1 == r.args.size()) {
          r.error(arg + " names no folder");
          return;
        }
        ++r.i;
        from = 0;
      }
      settings.extract_to = told(r.facts, r.word(r.i), r.index(), from);
      settings.extract_to_held = r.facts.held(r.index());
      if (settings.extract_to->empty()) r.error(arg + " names no folder");
      return;
    }
  }
}

}  // namespace

namespace {

void read_line(kvt_settings& settings, std::span<const char* const> args,
               const argument_facts& facts, std::string& usage_error);

}  // namespace

kvt_settings parse_command_line(const std::vector<std::string>& args, const argument_facts& facts,
                                std::string& usage_error) {
  kvt_settings settings;
  settings.owned_words.reserve(args.size());
  for (const std::string& arg : args)
    settings.owned_words.push_back(arg.c_str());
  read_line(settings, settings.owned_words, facts, usage_error);
  return settings;
}

kvt_settings parse_command_line(std::span<const char* const> args, const argument_facts& facts,
                                std::string& usage_error) {
  kvt_settings settings;
  read_line(settings, args, facts, usage_error);
  return settings;
}

std::size_t named_files(const kvt_settings& settings) {
  std::size_t n = 0;
  for (const kvt_source& source : settings.sources)
    if (source.kind == SOURCE_FILE) n += 1 + source.more;
  return n;
}

namespace {

void read_line(kvt_settings& settings, std::span<const char* const> args,
               const argument_facts& facts, std::string& usage_error) {
  line_reading r{args, facts, settings, usage_error};
  for (; r.i < args.size(); ++r.i) {
    const std::string arg = r.word(r.i);
    const kvt_option* row = nullptr;
    std::shared_ptr<opened_file> opened;
    const argument_role role =
        r.options_end ? ROLE_FILE : role_of(arg, r.i == 0, facts, row, opened);
    if (role == ROLE_FILE)
      add_file(r, std::move(opened));
    else if (role == ROLE_END)
      r.options_end = true;
    else if (role == ROLE_BUNDLE && std::any_of(arg.begin() + 1, arg.end(), [](char c) {
               return letter_row(c)->effect == EFFECT_FLAG && is_request(letter_row(c)->sets);
             }))
      r.error(arg + " serves only alone, as the one argument");
    else if (role == ROLE_BUNDLE)
      for (std::size_t k = 1; k < arg.size(); ++k)
        apply_option(r, *letter_row(arg[k]));
    else if (role == ROLE_UNKNOWN)
      r.error(arg + " is no option of kvt, and no file of that name exists (give ./" + arg +
              " for a file)");
    else
      apply_option(r, *row);
  }
  // As grep -r and rg: no folder named is the current one.
  if (r.settings.recursive && r.settings.sources.empty())
    r.settings.sources.push_back({".", nullptr, 0, kvt_source::NOT_OPENED, SOURCE_FILE, true});
  r.error(conflict_of(r.settings, r.lists_from_input + r.files_from_input));
  const kvt_settings& s = r.settings;
  r.settings.distinct_names =
      !s.extract_name && (named_files(s) > 1 || s.sources.size() > 1 || s.recursive ||
                          (s.sources.size() == 1 && s.sources[0].kind == SOURCE_LIST));
}

}  // namespace

listed_name next_listed_name(std::FILE* list, bool null_separated, std::string& name) {
  const int end = null_separated ? 0 : '\n';
  name.clear();
  bool holds_nul = false;
  bool too_long = false;
  for (;;) {
    const int c = std::getc(list);
    if (c == EOF || c == end) {
      if (!null_separated && THIS_SYSTEM == STYLE_WINDOWS && !name.empty() && name.back() == '\r')
        name.pop_back();
      if (too_long) return LISTED_TOO_LONG;
      if (holds_nul) return LISTED_HOLDS_NUL;
      if (!name.empty()) return LISTED_NAME;
      if (c == EOF) return LISTED_END;
      continue;
    }
    holds_nul = holds_nul || c == 0;
    if (name.size() < LONGEST_PATH)
      name.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
}
