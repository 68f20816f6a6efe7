// kvt: checks upload files, lists their items and takes their bodies out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <upwrap/check.h>
#include <upwrap/upload_header.h>
#include "extract.h"
#include "json.h"
#include "platform.h"

using namespace upwrap;

namespace {

// A file named on the command line; held is false where the system's code
// page could not hold its name, which then names another file.
struct kvt_file {
  std::string name;
  bool held = true;
};

struct kvt_settings {
  std::vector<kvt_file> files;
  bool silent = false;
  bool list = false;
  bool json = false;  // /j: one JSON object a file, for scripts
  bool extract = false;
  std::optional<std::string> extract_name;  // /x <name>; else from the header
  bool extract_name_held = true;
};

std::string usage_text() {
  std::string text =
      "usage: kvt <file>... [/s] [/l] [/j] [/x [<name>]]\n"
      "Checks upload files: magic, item chain, mandatory and repeated items, item\n"
      "lengths, body offset, file size, body checksum and header checksum. A file\n"
      "may be a pipe; - is standard input.\n"
      "  /s         silent: print nothing, tell the verdict by the exit code only\n"
      "  /l         list every item by name with its value\n"
      "  /j         print one JSON object a file (JSON Lines), with every fault and item\n"
      "  /x [name]  write the body of an accepted file to a new file: name, or the\n"
      "             last part of the file's user file name\n"
      "Exit codes (with several files or faults, the lowest code of a rejected one):\n";
  for (const kvt_code_text& c : KVT_CODES) {
    char line[128];
    std::snprintf(line, sizeof line, "  %2d  %s\n", c.code, c.meaning);
    text += line;
  }
  return text;
}

bool is_switch(const std::string& arg) {
  const std::string s = ascii_lower(arg);
  return s == "/s" || s == "/l" || s == "/j" || s == "/x";
}

// The first argument is always a file; a later one is a switch only when it
// is one of ours, so that any path works in any place. usage_error says why
// the call cannot be carried out, before anything is read.
kvt_settings parse(int argc, char** argv, std::string& usage_error) {
  kvt_settings settings;
  settings.files.push_back({argv[1], argument_held_exactly(1)});
  int extract_switches = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string option = ascii_lower(arg);
    if (option == "/s") {
      settings.silent = true;
    } else if (option == "/l") {
      settings.list = true;
    } else if (option == "/j") {
      settings.json = true;
    } else if (option == "/x") {
      settings.extract = true;
      ++extract_switches;
      if (i + 1 < argc && !is_switch(argv[i + 1])) {
        settings.extract_name = argv[++i];
        settings.extract_name_held = argument_held_exactly(i);
      }
    } else {
      settings.files.push_back({arg, argument_held_exactly(i)});
    }
  }
  // Which body goes where must be plain before any is written.
  if (extract_switches > 1)
    usage_error = "/x is given more than once";
  else if (settings.extract_name && settings.extract_name->empty())
    usage_error = "the name after /x is empty";
  else if (settings.extract_name && settings.files.size() > 1)
    usage_error = "/x " + terminal_safe(*settings.extract_name) +
                  " names one file for the bodies of " + std::to_string(settings.files.size()) +
                  " files; give /x alone to name each " + "by its user file name";
  return settings;
}

// The body's target, once the header has been checked: the name given, or
// the one the header's user file name makes.
std::optional<std::string> target_of(const kvt_report& header, const kvt_settings& settings,
                                     std::string& failure) {
  if (settings.extract_name && !settings.extract_name_held) {
    failure = terminal_safe(*settings.extract_name) + " cannot be created: " + NAME_NOT_HELD;
    return std::nullopt;
  }
  if (settings.extract_name) return settings.extract_name;
  if (!header.user_filename) {
    failure = "it has no user file name; name one after /x";
    return std::nullopt;
  }
  std::string name = safe_file_name(*header.user_filename);
  if (name.empty()) {
    failure = "no safe name can be made of its user file name \"" +
              terminal_safe(*header.user_filename) + "\"";
    return std::nullopt;
  }
  return name;
}

// Opens the file, or says why it cannot be read.
std::FILE* open_checked(const kvt_file& file, file_ptr& opened, kvt_report& report) {
  const std::string& name = file.name;
  if (!file.held) {
    report.faults.push_back(
        {KVT_UNREADABLE, std::string("cannot be opened: ") + NAME_NOT_HELD, {}});
    return nullptr;
  }
  if (name == "-") return stdin;
  if (look_at(name).kind == NAME_DIRECTORY) {
    report.faults.push_back({KVT_UNREADABLE, "cannot be opened: it is a directory", {}});
    return nullptr;
  }
  opened.reset(std::fopen(name.c_str(), "rb"));
  if (!opened)
    report.faults.push_back({KVT_UNREADABLE, "cannot be opened: " + last_error_text(), {}});
  return opened.get();
}

// One line of /l: the item's catalogue name (or its id) and its value as
// format_item shows it, safe for a terminal.
std::string listing_line(const kvt_item& item) {
  char text[FORMAT_ITEM_SIZE];
  format_item(item.id, static_cast<std::uint8_t>(item.value.size()), item.value.data(), text);
  const char* name = item_name(item.id);
  char unknown[16];
  std::snprintf(unknown, sizeof unknown, "item 0x%02x", static_cast<unsigned>(item.id));
  return terminal_safe(std::string(name ? name : unknown) + ": " + text);
}

// Prints what was found of one file: with list, every item first.
void print_verdict(const std::string& label, const kvt_report& report, bool list, int code,
                   const extraction& body, bool extracted) {
  if (list)
    for (const kvt_item& item : report.items)
      std::printf("%s\n", listing_line(item).c_str());
  for (const kvt_fault& f : report.faults)
    std::fprintf(stderr, "%s%s\n", label.c_str(), terminal_safe(f.text).c_str());
  std::fflush(stderr);
  if (is_accepted(code))
    std::printf("%saccepted\n", label.c_str());
  else
    std::printf("%srejected, error code %d\n", label.c_str(), code);
  if (extracted)
    std::printf("%sbody written to %s\n", label.c_str(), terminal_safe(body.target).c_str());
  std::fflush(stdout);
  if (code == KVT_NOT_EXTRACTED)
    std::fprintf(stderr, "%sbody not extracted: %s\n", label.c_str(), body.failure.c_str());
}

// Checks one file, prints what it found unless silent, and answers its code.
int check_file(const kvt_file& file, const kvt_settings& settings) {
  const std::string& name = file.name;
  file_ptr opened;
  kvt_report report;
  std::FILE* stream = open_checked(file, opened, report);

  extraction body;
  const body_target target = [&](const kvt_report& header) -> std::FILE* {
    const std::optional<std::string> where = target_of(header, settings, body.failure);
    return where && start_extraction(body, *where) ? body.stream.get() : nullptr;
  };
  if (stream)
    report =
        check_upload(stream, settings.list || settings.json, settings.extract ? target : nullptr);
  int code = verdict_of(report);

  bool extracted = false;
  if (body.stream) {
    if (code == KVT_ACCEPTED)
      extracted = finish_extraction(body, report, report.body_write_error);
    else
      abandon_extraction(body);
  }
  if (settings.extract && code == KVT_ACCEPTED && !extracted) code = KVT_NOT_EXTRACTED;
  if (settings.silent) return code;
  if (settings.json) {
    const json_extraction told{settings.extract, extracted, body.target, body.failure};
    std::printf("%s\n", json_line(name, report, code, told).c_str());
    std::fflush(stdout);
  } else {
    print_verdict("kvt: " + terminal_safe(name) + ": ", report, settings.list, code, body,
                  extracted);
  }
  return code;
}

int run_kvt(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(usage_text().c_str(), stderr);
    return KVT_USAGE;
  }
  // A help request only where no file of that name could be meant.
  if (argc == 2) {
    const std::string only = argv[1];
    if ((only == "/?" || only == "-h" || only == "--help") && !name_is_taken(only)) {
      std::fputs(usage_text().c_str(), stdout);
      return KVT_ACCEPTED;
    }
  }
  std::string usage_error;
  const kvt_settings settings = parse(argc, argv, usage_error);
  if (!usage_error.empty()) {
    if (!settings.silent) std::fprintf(stderr, "kvt: %s\n", usage_error.c_str());
    return KVT_USAGE;
  }
  int worst = KVT_ACCEPTED;
  for (const kvt_file& file : settings.files) {
    const int code = check_file(file, settings);
    worst = lowest_rejection(worst, code);
  }
  return worst;
}

// Whether /s stands among the switches, for the one place that cannot be
// handed the settings; it takes no memory.
bool silent_switch_given(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (argv[i][0] == '/' && (argv[i][1] == 's' || argv[i][1] == 'S') && argv[i][2] == '\0')
      return true;
  return false;
}

int argument_count = 0;
char** arguments = nullptr;

[[noreturn]] void end_on_terminate() {
  if (!silent_switch_given(argument_count, arguments)) std::fputs("kvt: out of memory\n", stderr);
  std::_Exit(KVT_UNREADABLE);
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();
  prepare_console();
  argument_count = argc;
  arguments = argv;
  std::set_terminate(end_on_terminate);
  try {
    return run_kvt(argc, argv);
  } catch (const std::exception& e) {
    if (!silent_switch_given(argc, argv)) std::fprintf(stderr, "kvt: %s\n", e.what());
    return KVT_UNREADABLE;
  }
}
