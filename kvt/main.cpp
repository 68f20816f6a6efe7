// kvt: checks upload files, lists their items and takes their bodies out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <upwrap/check.h>
#include <upwrap/upload_header.h>
#include "codes.h"
#include "extract.h"
#include "json.h"
#include "options.h"
#include "platform.h"
#include "printer.h"
#include "shown.h"

using namespace upwrap;

namespace {

std::string usage_text() {
  std::string text =
      "usage: kvt [option]... <file>... [/s] [/l] [/j] [/x [<name>]]\n"
      "Checks upload files: magic, item chain, mandatory and repeated items, item\n"
      "lengths, body offset, file size, body checksum and header checksum. A file\n"
      "may be a pipe; - is standard input.\n" +
      option_help() +
      "Options stand anywhere until --. An argument that names an existing file is\n"
      "that file, whatever it looks like, and ./name always is.\n"
      "Exit codes (with several files or faults, the lowest code of a rejected one):\n";
  for (const kvt_code_text& c : KVT_CODES) {
    char line[128];
    std::snprintf(line, sizeof line, "  %2d  %s\n", c.code, c.meaning);
    text += line;
  }
  return text;
}

// A name under a folder, with the system's separator.
std::string joined(const std::string& folder, const std::string& name) {
  const char last = folder.empty() ? '/' : folder.back();
  if (last == '/' || (THIS_SYSTEM == STYLE_WINDOWS && (last == '\\' || last == ':')))
    return folder + name;
  return folder + (THIS_SYSTEM == STYLE_WINDOWS ? "\\" : "/") + name;
}

// The body's target, once the header has been checked: the name given, or
// the one the header's user file name makes, in the folder of -C if given.
std::optional<std::string> target_of(const check_report& header, const kvt_settings& settings,
                                     std::string& failure) {
  if (settings.extract_name && !settings.extract_name_held) {
    failure = *settings.extract_name + " cannot be created: " + NAME_NOT_HELD;
    return std::nullopt;
  }
  std::string name;
  if (settings.extract_name) {
    name = *settings.extract_name;
  } else if (!header.user_filename) {
    failure = "it has no user file name; name one after /x";
    return std::nullopt;
  } else if ((name = safe_file_name(*header.user_filename)).empty()) {
    failure = "no safe name can be made of its user file name \"" + *header.user_filename + "\"";
    return std::nullopt;
  }
  return settings.extract_to ? joined(*settings.extract_to, name) : name;
}

// One line of /l: the item's catalogue name (or its id) and its value as
// format_item shows it, safe for a terminal.
std::string listing_line(const check_item& item) {
  char text[FORMAT_ITEM_SIZE];
  format_item(item.id, static_cast<std::uint8_t>(item.value.size()), item.value.data(), text);
  std::string line;
  if (const char* name = item_name(item.id)) {
    line = name;
  } else {
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "item 0x%02x", static_cast<unsigned>(item.id));
    line = unknown;
  }
  line += ": ";
  line += text;
  return shown(line);
}

// Prints what was found of one file: with list, every item first.
void print_verdict(const std::string& label, const check_report& report, bool list, int code,
                   const extraction_outcome& body) {
  if (list) {
    std::string listing;
    for (const check_item& item : report.items) {
      listing += listing_line(item);
      listing += '\n';
    }
    print_out(listing);
  }
  for (const check_fault& f : report.faults)
    print_error(label + shown(f.text) + "\n");
  print_out(label);
  print_out(code == CHECK_ACCEPTED ? std::string("accepted\n")
            : code == KVT_NOT_EXTRACTED
                ? "accepted, body not extracted, error code " + std::to_string(code) + "\n"
                : "rejected, error code " + std::to_string(code) + "\n");
  if (body.done)
    print_out(label + (body.already ? "body already written to " : "body written to ") +
              shown(body.target) + "\n");
  if (code == KVT_NOT_EXTRACTED)
    print_error(label + "body not extracted: " + shown(body.failure) + "\n");
}

// How many files came to which end, and the exit code over them all.
using batch = verdict_count;

// Says what was found of one file, unless silent, and counts it.
void tell(const std::string& name, const check_report& report, int code,
          const extraction_outcome& body, const kvt_settings& settings, batch& files) {
  files.worst = lowest_rejection(files.worst, code);
  ++(code == CHECK_ACCEPTED      ? files.accepted
     : code == KVT_NOT_EXTRACTED ? files.not_extracted
                                 : files.rejected);
  if (settings.silent) return;
  if (settings.names != NAMES_NONE) {
    const bool wanted = settings.names == NAMES_ACCEPTED   ? code == CHECK_ACCEPTED
                        : settings.names == NAMES_REJECTED ? !is_accepted(code)
                                                           : code == KVT_NOT_EXTRACTED;
    if (!wanted) return;
    // The name's own bytes, for a script to act on; escaped only for a
    // person at a terminal, and never with -0.
    static const bool on_terminal = is_terminal(stdout);
    const bool raw = settings.null_separated || !on_terminal;
    print_out(raw ? name : shown(name));
    print_out(settings.null_separated ? std::string_view("\0", 1) : std::string_view("\n"));
    return;
  }
  if (settings.quiet && code == CHECK_ACCEPTED) return;
  if (settings.json) {
    std::string line;
    append_json_line(line, name, report, code, body);
    line.push_back('\n');
    print_out(line);
  } else {
    print_verdict("kvt: " + shown(name) + ": ", report, settings.list, code, body);
  }
  // An interrupt while the next body is written out ends kvt at once: what
  // it said of this one is out by then.
  if (settings.extract()) flush_out();
}

// A file that could not be checked at all.
void tell_unreadable(const std::string& name, const std::string& why, const kvt_settings& settings,
                     batch& files) {
  check_report report;
  report.faults.push_back({CHECK_UNREADABLE, why, {}});
  tell(name, report, CHECK_UNREADABLE, extraction_outcome{}, settings, files);
}

// A file of a folder that is not read: a FIFO could hang the run, and a
// device could act on being opened.
void skip(const std::string& name, const char* what, const kvt_settings& settings, batch& files) {
  ++files.skipped;
  if (settings.silent) return;
  print_error("kvt: " + shown(name) + ": skipped: " + what + "\n");
  if (settings.summary) print_out(json_passed_over_line("skipped", name, what) + "\n");
}

// Why a file met in a folder or a list is passed over unread.
const char* skipped_because(entry_kind kind) {
  switch (kind) {
    case ENTRY_FOLDER_LINK:
      return "it is a symbolic link to a folder, which -r does not follow";
    case ENTRY_FIFO:
      return "it is a FIFO";
    case ENTRY_DEVICE:
      return "it is a device";
    case ENTRY_SOCKET:
      return "it is a socket";
    case ENTRY_FILE:
    case ENTRY_FOLDER:
      break;
  }
  return "it is not a regular file";
}

// One buffer for each small file in turn: such a file is read whole in one
// call and checked where it lies, with no stream made for it.
constexpr std::size_t SMALL_FILE = std::size_t{64} * 1024;
unsigned char* small_file_buffer() {
  static const std::unique_ptr<unsigned char[]> buffer(new unsigned char[SMALL_FILE]);
  return buffer.get();
}

// How a name is opened: standard input, anything (a FIFO named on the
// command line is read, as a pipe is), or a regular file alone (one met in
// a folder).
enum open_as { OPEN_INPUT, OPEN_ANY, OPEN_REGULAR };

void check_folder(const std::string& folder, const kvt_settings& settings, batch& files);
void check_opened(const std::string& name, opened_file& opened, bool from_input,
                  const kvt_settings& settings, batch& files);

// Checks one file and says what it found; found is what an open made
// while the command line was read found there, if one was made.
void check_name(const std::string& name, bool held, open_as how, const kvt_settings& settings,
                batch& files, opened_file* found = nullptr) {
  if (!held)
    return tell_unreadable(name, std::string("cannot be opened: ") + NAME_NOT_HELD, settings,
                           files);
  opened_file opened;
  const bool decided =
      found && (found->stream || found->kind == NAME_DIRECTORY || !found->reason.empty());
  if (decided)
    opened = std::move(*found);
  else if (how != OPEN_INPUT)
    opened = open_to_read(name, how == OPEN_REGULAR, small_file_buffer(), SMALL_FILE);
  if (opened.kind == NAME_DIRECTORY) {
    if (settings.recursive) return check_folder(name, settings, files);
    return tell_unreadable(name, "cannot be opened: it is a directory; -r checks the files in it",
                           settings, files);
  }
  check_opened(name, opened, how == OPEN_INPUT, settings, files);
}

// Checks a file that was opened (or standard input) and says what it found.
void check_opened(const std::string& name, opened_file& opened, bool from_input,
                  const kvt_settings& settings, batch& files) {
  if (!from_input) {
    if (opened.whole && !opened.reason.empty())
      return tell_unreadable(name, "cannot be read: " + opened.reason, settings, files);
    if (!opened.whole && !opened.stream && opened.reason.empty())
      return skip(name, skipped_because(opened.special), settings, files);
    if (!opened.whole && !opened.stream)
      return tell_unreadable(name, "cannot be opened: " + opened.reason, settings, files);
  }
  std::FILE* stream = from_input ? stdin : opened.stream.get();

  extraction body;
  body.distinct = settings.distinct_names;
  const body_target target = [&](const check_report& header) -> std::FILE* {
    const std::optional<std::string> where = target_of(header, settings, body.failure);
    return where && start_extraction(body, *where) ? body.stream.get() : nullptr;
  };
  const bool keep_items = settings.list || settings.json;
  const body_target body_to = settings.extract() ? target : body_target{};
  const check_report report =
      opened.whole ? check_upload(small_file_buffer(), static_cast<std::size_t>(opened.size),
                                  keep_items, body_to)
                   : check_upload(stream, keep_items, body_to);
  int code = verdict_of(report);

  bool extracted = false;
  if (body.stream) {
    if (code == CHECK_ACCEPTED)
      extracted = finish_extraction(body, report, report.body_write_error);
    else
      abandon_extraction(body);
  }
  const bool tried = settings.extract() && code == CHECK_ACCEPTED;
  if (tried && !extracted) {
    code = KVT_NOT_EXTRACTED;
    if (body.failure.empty()) body.failure = "the body could not be written out";
  }
  tell(name, report, code, {tried, extracted, body.already, body.target, body.failure}, settings,
       files);
}

// A folder of the walk, held open while what is under it is checked.
struct folder_frame {
  folder_ptr folder;
  std::string name;        // as shown: the folder named, then each level joined
  std::string from_top;    // its path from the folder named; empty for that one
  folder_listing listing;  // in byte order, so that two runs over one tree agree
  std::size_t next = 0;
};

folder_frame frame_of(folder_ptr folder, std::string name, std::string from_top) {
  folder_frame frame{std::move(folder), std::move(name), std::move(from_top), {}, 0};
  frame.listing = list_folder(*frame.folder);
  std::sort(
      frame.listing.entries.begin(), frame.listing.entries.end(),
      [](const folder_entry& a, const folder_entry& b) { return std::strcmp(a.name, b.name) < 0; });
  return frame;
}

constexpr const char* LINK_OUTSIDE =
    "it is a symbolic link that leads out of the folder named, which -r does not follow";

// A file among a folder's entries, opened through the folder.
void check_entry(const folder_frame& frame, const folder_entry& entry, const walked_folder& top,
                 const std::string& name, const std::string& from_top, const kvt_settings& settings,
                 batch& files) {
  if (!entry.held)
    return tell_unreadable(name, std::string("cannot be opened: ") + NAME_NOT_HELD, settings,
                           files);
  entry_open opened =
      open_entry(*frame.folder, entry, top, from_top, small_file_buffer(), SMALL_FILE);
  if (opened.outside) return skip(name, LINK_OUTSIDE, settings, files);
  if (opened.not_itself)
    return skip(name, "Windows keeps its name for a device, so it cannot be opened as itself",
                settings, files);
  if (opened.file.kind == NAME_DIRECTORY)
    return skip(name,
                opened.file.special == ENTRY_FOLDER_LINK
                    ? skipped_because(ENTRY_FOLDER_LINK)
                    : "it became a folder while its folder was read",
                settings, files);
  check_opened(name, opened.file, false, settings, files);
}

// Every regular file under the folder, depth first, each folder's names in
// byte order. Every entry is reached through its folder's descriptor, never
// by a path, so a folder swapped for a link during the walk leads nowhere
// else; the walk keeps its own stack, so no tree is too deep for it.
void check_folder(const std::string& folder, const kvt_settings& settings, batch& files) {
  folder_open opened = open_folder(folder);
  if (!opened.folder)
    return tell_unreadable(folder, "cannot be listed: " + opened.reason, settings, files);
  std::vector<folder_frame> path;
  path.push_back(frame_of(std::move(opened.folder), folder, {}));
  const walked_folder& top = *path.front().folder;
  while (!path.empty()) {
    folder_frame& frame = path.back();
    if (frame.next == frame.listing.entries.size() || output_refused()) {
      if (!frame.listing.done && !output_refused())
        tell_unreadable(frame.name, "cannot be listed: " + frame.listing.reason, settings, files);
      path.pop_back();
      continue;
    }
    const folder_entry& entry = frame.listing.entries[frame.next++];
    std::string name =
        joined(frame.name, entry.held ? std::string(entry.name) : escaped_high_bytes(entry.name));
    std::string from_top =
        frame.from_top.empty() ? std::string(entry.name) : frame.from_top + "/" + entry.name;
    switch (entry.kind) {
      case ENTRY_FILE:
        check_entry(frame, entry, top, name, from_top, settings, files);
        break;
      case ENTRY_FOLDER: {
        folder_open sub = open_subfolder(*frame.folder, entry.name);
        if (sub.folder)
          path.push_back(frame_of(std::move(sub.folder), std::move(name), std::move(from_top)));
        else if (sub.not_folder)
          check_entry(frame, entry, top, name, from_top, settings, files);
        else if (sub.link)
          skip(name, skipped_because(ENTRY_FOLDER_LINK), settings, files);
        else
          tell_unreadable(name, "cannot be listed: " + sub.reason, settings, files);
        break;
      }
      case ENTRY_FOLDER_LINK:
      case ENTRY_FIFO:
      case ENTRY_DEVICE:
      case ENTRY_SOCKET:
        skip(name, skipped_because(entry.kind), settings, files);
        break;
    }
  }
}

// Every file that a list names, each name a file whatever it looks like.
void check_list(const kvt_source& list, const kvt_settings& settings, batch& files) {
  std::string failure;
  opened_file opened;
  std::FILE* stream = stdin;
  if (!list.held) {
    failure = NAME_NOT_HELD;
  } else if (std::string_view(list.name) != "-") {
    opened = open_to_read(list.name, false);
    stream = opened.stream.get();
    failure = opened.kind == NAME_DIRECTORY ? "it is a directory" : opened.reason;
  }
  if (stream) {
    // A live feed (a pipe, a terminal) sees each verdict before kvt waits
    // for the next name.
    const bool may_wait = !regular_file_state(stream);
    std::string name;
    for (;;) {
      if (output_refused()) break;
      if (may_wait) flush_out();
      const listed_name got = next_listed_name(stream, settings.null_separated, name);
      if (got == LISTED_END) break;
      if (got == LISTED_HOLDS_NUL)
        tell_unreadable(name, "the name holds a NUL byte", settings, files);
      else if (got == LISTED_TOO_LONG)
        tell_unreadable(name.substr(0, 64) + "...",
                        "the name is longer than the longest path the system takes (" +
                            std::to_string(LONGEST_PATH) + " bytes)",
                        settings, files);
      else
        check_name(name, true, OPEN_REGULAR, settings, files);
    }
    if (std::ferror(stream)) failure = last_error_text();
  }
  if (failure.empty()) return;
  files.worst = lowest_rejection(files.worst, CHECK_UNREADABLE);
  if (settings.silent) return;
  print_error("kvt: " + shown(list.name) + ": the list of names cannot be read: " + shown(failure) +
              "\n");
  if (settings.summary) print_out(json_passed_over_line("list_failed", list.name, failure) + "\n");
}

// Why the folder of -C cannot take the bodies, known before any file is
// read; empty when it may.
std::string unusable_folder(const kvt_settings& settings) {
  if (!settings.extract_to) return {};
  const std::string& folder = *settings.extract_to;
  if (!settings.extract_to_held) return folder + ": " + NAME_NOT_HELD;
  const name_look look = look_at(folder);
  if (look.kind == NAME_DIRECTORY) return {};
  return folder + ": the folder for the bodies " +
         (look.kind == NAME_MISSING ? std::string("does not exist")
          : look.reason.empty()     ? std::string("is not a folder")
                                    : "cannot be reached: " + look.reason);
}

int run_kvt(int argc, char** argv) {
  // A deep walk holds one folder open a level.
  raise_open_file_limit();
  // Over many files the verdicts are written in blocks, each line at once
  // where a person watches; standard output is flushed before anything goes
  // to standard error, and on every way out.
  // A buffer of our own: given none, the C library keeps its own size.
  static char out_buffer[std::size_t{1} << 16];
  std::setvbuf(stdout, out_buffer, is_terminal(stdout) ? _IOLBF : _IOFBF, sizeof out_buffer);
  std::string usage_error;
  const kvt_settings settings =
      parse_command_line(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                         {open_argument, argument_held_exactly, argument_as_typed}, usage_error);
  if (settings.help) {
    print_out(usage_text());
    return CHECK_ACCEPTED;
  }
  if (settings.version) {
    print_out(std::string("kvt ") + UPWRAP_VERSION_STRING + " (libupwrap " + upwrap::version() +
              ")\n");
    return CHECK_ACCEPTED;
  }
  if (!usage_error.empty()) {
    if (!settings.silent) print_error("kvt: " + shown(usage_error) + "\n");
    return KVT_USAGE;
  }
  if (settings.sources.empty()) {
    if (!settings.silent) print_error(usage_text());
    return KVT_USAGE;
  }
  if (const std::string why = unusable_folder(settings); !why.empty()) {
    if (!settings.silent) print_error("kvt: " + shown(why) + "\n");
    return KVT_USAGE;
  }
  batch files;
  for (const kvt_source& source : settings.sources) {
    if (output_refused()) break;
    if (source.kind == SOURCE_LIST) {
      check_list(source, settings, files);
      continue;
    }
    for (std::uint32_t k = 0; k <= source.more && !output_refused(); ++k) {
      const char* name = name_of(source, k);
      check_name(name, source.held, std::string_view(name) == "-" ? OPEN_INPUT : OPEN_ANY, settings,
                 files, k == 0 ? opened_of(settings, source) : nullptr);
    }
  }
  if (settings.summary && !settings.silent) print_out(json_count_line(files) + "\n");
  const std::size_t checked = files.checked();
  // Quiet says nothing at all when every file passed, so that a job run
  // from cron is heard of only when something was found.
  const bool all_passed = files.worst == CHECK_ACCEPTED && files.skipped == 0;
  if (checked >= 2 && !settings.silent && !(settings.quiet && all_passed)) {
    char count[160];
    std::snprintf(
        count, sizeof count,
        "kvt: %zu files checked: %zu accepted, %zu rejected, %zu not extracted; %zu skipped\n",
        checked, files.accepted, files.rejected, files.not_extracted, files.skipped);
    print_error(count);
  }
  return files.worst;
}

// Whether a silent switch stands among the arguments, for the one place
// that cannot be handed the settings; it takes no memory.
bool silent_switch_given(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if ((a[0] == '/' || a[0] == '-') && (a[1] == 's' || (a[0] == '/' && a[1] == 'S')) && !a[2])
      return true;
    if (std::strcmp(a, "--silent") == 0) return true;
  }
  return false;
}

// The exit code once everything printed has been handed to the system:
// a verdict that never reached its reader is a failure, whatever it was.
int with_output_written(int code, bool silent) {
  flush_out();
  const int refused = output_refused();
  if (!refused) return code;
  if (!silent) print_error(std::string("kvt: standard output: ") + std::strerror(refused) + "\n");
  return KVT_OUTPUT_FAILED;
}

int argument_count = 0;
char** arguments = nullptr;

[[noreturn]] void end_on_terminate() {
  // What was printed already is kept: a verdict made is never lost.
  if (!silent_switch_given(argument_count, arguments))
    print_error("kvt: out of memory\n");
  else
    flush_out();
  std::_Exit(CHECK_UNREADABLE);
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();
  prepare_console();
  argument_count = argc;
  arguments = argv;
  std::set_terminate(end_on_terminate);
  try {
    const int code = run_kvt(argc, argv);
    return with_output_written(code, silent_switch_given(argc, argv));
  } catch (const std::bad_alloc&) {
    end_on_terminate();
  } catch (const std::exception& e) {
    if (!silent_switch_given(argc, argv))
      print_error(std::string("kvt: ") + e.what() + "\n");
    else
      flush_out();
    return CHECK_UNREADABLE;
  }
}
