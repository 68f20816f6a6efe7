// The command line: the switches, the version banner and the usage screen.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

// Takes text in the form of __DATE__ and __TIME__. "Mar  9 2024" and "14:05:00" give "1240309o":
// the year less 1900, month, day, and the hour as a letter from 'a' for 0 to 'x' for 23.
std::string build_version(const char* date, const char* time) {
  static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char month[4] = {};
  int day = 0;
  int year = 0;
  int hour = 0;
  std::sscanf(date, "%3s %d %d", month, &day, &year);
  std::sscanf(time, "%d", &hour);
  // The offset in MONTHS divided by 3 gives the month: "Mar" is at 6, so 6 / 3 + 1 = 3. The empty
  // check matters because strstr finds an empty text at the start, which would pass for January.
  const char* found = month[0] ? std::strstr(MONTHS, month) : nullptr;
  const int month_number = found ? static_cast<int>(found - MONTHS) / 3 + 1 : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%c", year - 1900, month_number, day,
                static_cast<char>('a' + hour));
  return text;
}

// Starts at 2, behind the program and the input file. Switches take effect in order, so /s
// silences only errors reported after it. An unknown switch is noted and parsing goes on.
void parse_options(int argc, char** argv, run_settings& settings) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = ascii_lower(argv[i]);
    if (arg == "/s") {
      settings.silent = true;
    } else if (arg == "/b") {
      settings.ask_bid = true;
    } else if (arg == "/y") {
      settings.ask_bbs_message_type = true;
    } else if (arg == "/v") {
      settings.insist_on_verdict = true;
    } else if (arg == "/a") {
      settings.answers_switch = true;
      if (i + 1 >= argc) return;
      // The next word is taken as the name even if it looks like a switch, and i then points at it
      // for the check below.
      settings.answers_file = argv[++i];
      settings.answers_file_held = argument_held_exactly(i);
    } else if (arg.compare(0, 2, "/o") == 0 && arg.size() > 2) {
      settings.output_name = arg.substr(2);
      settings.output_name_held = argument_held_exactly(i);
    } else if (arg == "/o") {
      if (i + 1 >= argc) {
        settings.output_switch_last = true;
        report_error(settings.silent, "/o must be followed by a file name.");
        return;
      }
      settings.output_name = argv[++i];
      settings.output_name_held = argument_held_exactly(i);
      settings.output_name_empty = settings.output_name.empty();
    } else {
      settings.unknown_switch = true;
      report_error(settings.silent, "Unrecognized argument '" + arg + "'.");
    }
  }
}

// Prints nothing when silent, since each line goes through report.
void show_usage(bool silent) {
  static constexpr const char* LINES[] = {
      "useage: upwrap <infile> [options]\n",
      "options:\n",
      "/s        silent operation - should be first option.\n",
      "/o <name> to specify output file for ORVANE message.\n",
      "/y        enables prompt for BBS message type.\n",
      "/b        enables prompt for bulletin i.d. (BID).\n",
      "/v        insists on a verdict: no validator found ends with status 4.\n",
      "/a <file> takes the answers from a file of key = value lines.\n",
      "\n",
      "upwrap: makes ORVANE upload files for store-and-forward packet radio.\n",
      "Copyright (C) the upwrap developers. Free software under the MIT license;\n",
      "it comes with no warranty. See the LICENSE file for the terms of use.\n",
  };
  for (const char* line : LINES)
    report(silent, line);
}
