// kvt: checks upload files, lists their items and takes their bodies out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "platform.h"
#include "upload_header.h"

namespace {

struct kvt_settings {
  std::vector<std::string> files;
  bool silent = false;
  bool list = false;
  bool extract = false;
  std::optional<std::string> extract_name;  // /x <name>; else from the header
};

std::string usage_text() {
  std::string text =
      "usage: kvt <file>... [/s] [/l] [/x [<name>]]\n"
      "Checks upload files: magic, item chain, mandatory and repeated items, item\n"
      "lengths, body offset, file size, body checksum and header checksum. A file\n"
      "may be a pipe; - is standard input.\n"
      "  /s         silent: print nothing, tell the verdict by the exit code only\n"
      "  /l         list every item by name with its value\n"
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

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_switch(const std::string& arg) {
  const std::string s = lower(arg);
  return s == "/s" || s == "/l" || s == "/x";
}

// The first argument is always a file; a later one is a switch only when it
// is one of ours, so that any path works in any place.
kvt_settings parse(int argc, char** argv) {
  kvt_settings settings;
  settings.files.emplace_back(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string option = lower(arg);
    if (option == "/s") {
      settings.silent = true;
    } else if (option == "/l") {
      settings.list = true;
    } else if (option == "/x") {
      settings.extract = true;
      if (i + 1 < argc && !is_switch(argv[i + 1])) settings.extract_name = argv[++i];
    } else {
      settings.files.push_back(arg);
    }
  }
  return settings;
}

// The body of one file written out: where, and why not.
struct extraction {
  std::string name;
  file_ptr stream;
  file_identity identity;
  std::string failure;  // empty when nothing went wrong
};

// Removes what we wrote, and only that, so nothing half-written is left.
void remove_ours(const extraction& x) {
  if (!x.name.empty() && name_leads_to(x.name, x.identity)) std::remove(x.name.c_str());
}

// Sums what was written, read back from the file itself.
bool written_as_checked(const std::string& name, const kvt_report& report, std::string& why) {
  file_ptr back(std::fopen(name.c_str(), "rb"));
  if (!back) {
    why = "it cannot be read back: " + last_error_text();
    return false;
  }
  static unsigned char block[128 * 1024];
  std::uint16_t sum = 0;
  std::uint64_t length = 0;
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, back.get())) > 0) {
    sum = add_to_checksum(sum, block, got);
    length += got;
  }
  if (std::ferror(back.get())) {
    why = "it cannot be read back: " + last_error_text();
    return false;
  }
  if (length != report.body_length || sum != report.body_sum) {
    why = "what was written differs from the body";
    return false;
  }
  return true;
}

// Checks one file, prints what it found unless silent, and answers its code.
int check_file(const std::string& name, const kvt_settings& settings) {
  const std::string label = "kvt: " + shown(name) + ": ";
  file_ptr opened;
  std::FILE* stream = nullptr;
  kvt_report report;
  if (name == "-") {
    stream = stdin;
  } else if (look_at(name).kind == NAME_DIRECTORY) {
    report.faults.push_back({KVT_UNREADABLE, "cannot be opened: it is a directory"});
  } else {
    opened.reset(std::fopen(name.c_str(), "rb"));
    if (!opened)
      report.faults.push_back({KVT_UNREADABLE, "cannot be opened: " + last_error_text()});
    stream = opened.get();
  }

  extraction x;
  const body_target target = [&](const kvt_report& header) -> std::FILE* {
    if (settings.extract_name) {
      x.name = *settings.extract_name;
    } else {
      x.name = header.user_filename ? safe_file_name(*header.user_filename) : "";
      if (x.name.empty()) {
        x.failure = header.user_filename ? "no safe name can be made of its user file name \"" +
                                               shown(*header.user_filename) + "\""
                                         : "it has no user file name; name one after /x";
        return nullptr;
      }
    }
    new_file created = create_new_file(x.name);
    if (!created.stream) {
      x.failure = shown(x.name) +
                  (created.exists ? " already exists" : " cannot be created: " + created.reason);
      x.name.clear();
      return nullptr;
    }
    x.stream = std::move(created.stream);
    x.identity = identity_of(x.stream.get());
    return x.stream.get();
  };
  if (stream) report = check_upload(stream, settings.list, settings.extract ? target : nullptr);
  int code = verdict_of(report);

  if (x.stream) {
    errno = 0;
    const bool written = std::fflush(x.stream.get()) == 0 && !std::ferror(x.stream.get());
    const std::string write_error = last_error_text();
    const bool closed = std::fclose(x.stream.release()) == 0;
    if (code != KVT_ACCEPTED) {
      remove_ours(x);
    } else if (!written || !closed) {
      x.failure = shown(x.name) + " cannot be written: " + write_error;
      remove_ours(x);
    } else if (std::string why; !written_as_checked(x.name, report, why)) {
      x.failure = shown(x.name) + ": " + why;
      remove_ours(x);
    }
  }
  const bool extracted = settings.extract && code == KVT_ACCEPTED && x.failure.empty();
  if (settings.extract && code == KVT_ACCEPTED && !extracted) code = KVT_NOT_EXTRACTED;
  if (settings.silent) return code;

  for (const std::string& line : report.listing)
    std::printf("%s\n", line.c_str());
  for (const kvt_fault& f : report.faults)
    std::fprintf(stderr, "%s%s\n", label.c_str(), shown(f.text).c_str());
  std::fflush(stderr);
  if (code == KVT_ACCEPTED || code == KVT_NOT_EXTRACTED)
    std::printf("%saccepted\n", label.c_str());
  else
    std::printf("%srejected, error code %d\n", label.c_str(), code);
  if (extracted) std::printf("%sbody written to %s\n", label.c_str(), shown(x.name).c_str());
  std::fflush(stdout);
  if (code == KVT_NOT_EXTRACTED)
    std::fprintf(stderr, "%sbody not extracted: %s\n", label.c_str(), x.failure.c_str());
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
  const kvt_settings settings = parse(argc, argv);
  int worst = KVT_ACCEPTED;
  for (const std::string& name : settings.files) {
    const int code = check_file(name, settings);
    if (code != KVT_ACCEPTED && (worst == KVT_ACCEPTED || code < worst)) worst = code;
  }
  return worst;
}

// Whether /s stands among the switches, for the one place that cannot be
// handed the settings; it takes no memory.
bool silent_by(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (argv[i][0] == '/' && (argv[i][1] == 's' || argv[i][1] == 'S') && argv[i][2] == '\0')
      return true;
  return false;
}

int argument_count = 0;
char** arguments = nullptr;

[[noreturn]] void end_on_terminate() {
  if (!silent_by(argument_count, arguments)) std::fputs("kvt: out of memory\n", stderr);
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
    if (!silent_by(argc, argv)) std::fprintf(stderr, "kvt: %s\n", e.what());
    return KVT_UNREADABLE;
  }
}
