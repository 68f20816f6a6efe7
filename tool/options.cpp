// Console messages, the command line, the version banner and the output name.
#include <cstring>

#include "platform.h"
#include "upwrap.h"

// Text goes out only up to its first zero byte, because fputs takes a C string; errors use the
// same stream, stdout.
void report(bool silent, const std::string& text) {
  if (silent) return;
  std::fputs(text.c_str(), stdout);
  // A prompt must be visible before its answer is read.
  std::fflush(stdout);
}

void report_error(bool silent, const std::string& text) {
  report(silent, "ERROR - " + text + "\n");
}

std::string build_version(const char* date, const char* time) {
  static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char month[4] = {};
  int day = 0;
  int year = 0;
  int hour = 0;
  std::sscanf(date, "%3s %d %d", month, &day, &year);
  std::sscanf(time, "%d", &hour);
  // strstr finds an empty text at offset 0, so without the test on month[0] an unread month would
  // count as January instead of giving 0.
  const char* found = month[0] ? std::strstr(MONTHS, month) : nullptr;
  const int month_number = found ? static_cast<int>(found - MONTHS) / 3 + 1 : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%c", year - 1900, month_number, day,
                static_cast<char>('a' + hour));
  return text;
}

void parse_options(int argc, char** argv, run_settings& settings) {
  for (int i = 2; i < argc; ++i) {
    // Works on a copy, so argv keeps its case; only ASCII letters are folded, whatever the locale.
    std::string arg = argv[i];
    for (char& c : arg)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (arg == "/s") {
      settings.silent = true;
    } else if (arg == "/b") {
      settings.ask_bid = true;
    } else if (arg == "/y") {
      settings.ask_bbs_message_type = true;
    } else if (arg.compare(0, 2, "/o") == 0 && arg.size() > 2) {
      settings.output_name = arg.substr(2);
    } else if (arg == "/o") {
      if (i + 1 >= argc) {
        report_error(settings.silent, "/o must be followed by a file name.");
        return;
      }
      // Takes the next argument unchanged and steps past it, so in "/o /s" the file is named /s
      // and silent stays off.
      settings.output_name = argv[++i];
    } else {
      report_error(settings.silent, "Unrecognized argument '" + arg + "'.");
    }
  }
}

void show_usage(bool silent) {
  static constexpr const char* LINES[] = {
      "useage: upwrap <infile> [options]\n",
      "options:\n",
      "/s        silent operation - should be first option.\n",
      "/o <name> to specify output file for ORVANE message.\n",
      "/y        enables prompt for BBS message type.\n",
      "/b        enables prompt for bulletin i.d. (BID).\n",
      "\n",
      "upwrap: makes ORVANE upload files for store-and-forward packet radio.\n",
      "Copyright (C) the upwrap developers. Free software under the MIT license;\n",
      "it comes with no warranty. See the LICENSE file for the terms of use.\n",
  };
  for (const char* line : LINES)
    report(silent, line);
}

// Cuts the path without dropping a character, so the four parts joined in order give it back:
// "C:\data\report.tar.gz" becomes "C:", "\data\", "report.tar" and ".gz".
path_parts split_path(const std::string& path) {
  path_parts parts;
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  const std::size_t slash = path.find_last_of("/\\");
  std::size_t name_start = start;
  if (slash != std::string::npos && slash >= start) {
    parts.directory = path.substr(start, slash + 1 - start);
    name_start = slash + 1;
  }
  const std::string name = path.substr(name_start);
  // Only the last dot counts, even when it is also the first character: ".profile" has an empty
  // base name and the extension ".profile".
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    parts.base_name = name;
  } else {
    parts.base_name = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

// The answer holds for one moment only; create_output still has to deal with a file that appears
// later, during the dialogue.
int output_exists(const std::string& name) {
  // Whatever stands at the name counts, also what cannot be opened: a link
  // that leads nowhere, a file without read rights, a FIFO (whose open would
  // wait for a writer). Every file that opens for reading is among them.
  return name_is_taken(name) ? 1 : 0;
}

// The input's directory is dropped along with its extension, so "in/report.txt" gives
// "report.out". An input "report.out" in the current directory yields its own name and so -1;
// output_name is set even then, so the caller's message can name it.
int default_output_name(std::string& output_name, const std::string& input_path) {
  output_name = split_path(input_path).base_name + ".out";
  return output_exists(output_name) ? -1 : 0;
}
