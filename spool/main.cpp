// kvt-spool: judges the upload files that arrive in a spool folder, once
// each is whole, and places what each gives.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <upwrap/check.h>
#include "platform.h"
#include "shown.h"
#include "spool.h"

namespace {

// Turns the command line into one spool_settings and hands it to run_spool, whose answer becomes
// the exit status. parse reads the arguments left to right, writes into the settings as it goes
// and returns an error text, so the settings count only where that text is empty. main then picks
// one way out: help, version, a usage error or the run. An exception derived from std::exception
// is told on stderr and ends as SPOOL_FAILED.
constexpr const char* USAGE =
    "usage: kvt-spool [option]... SPOOL --accepted DIR --rejected DIR\n"
    "Judges each upload file that arrives in SPOOL/incoming/ once it is whole, and\n"
    "places what it gives: the body of an accepted file in the folder of --accepted,\n"
    "a rejected file, with its reason beside it (NAME.why), in that of --rejected.\n"
    "  --accepted DIR      where the bodies go, under their safe names (NAME-2.EXT on\n"
    "                      a clash); never over anything\n"
    "  --rejected DIR      where the rejected upload files go, as received\n"
    "  --keep-uploads DIR  also keep each accepted upload file there\n"
    "  --log FILE          one JSON record an arrival, appended and synced\n"
    "  --settle SECONDS    how long a file must hold still to be judged as it stands\n"
    "                      where no lease tells that no one writes it (default 10)\n"
    "  --give-up HOURS     reject what still waits after that long (default 24)\n"
    "  --once              one pass, then exit (the default)\n"
    "  --watch             stay, and judge each arrival as it comes; SIGTERM ends it\n"
    "                      once the file in hand is done\n"
    "  --status            tell what waits, and why, then exit (--json: as JSON Lines)\n"
    "  --rescan SECONDS    with --watch, list incoming/ that often (default 60)\n"
    "  --poll              no inotify: listings alone (a network share)\n"
    "  --ignore GLOB       leave names that match alone, as hidden and .part ones are\n"
    "  --no-wait           end with status 2 when another pass holds the spool\n"
    "  -q, --quiet         print only the rejected files\n"
    "  -h, --help          print this text; --version: the versions\n"
    "Exit status: 0 the pass was completed, whatever the verdicts; 1 a usage error;\n"
    "2 the spool cannot be used; 3 the pass stopped on a failure of its own, and\n"
    "the file stays for the next pass.\n";

// The whole text must be the number: 10 passes, 10s stops at the s and fails. The empty text is
// tested apart, since strtod would leave end at its closing zero. The range also turns away inf
// and nan, whose comparisons fail.
bool number_of(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && value >= 0 && value < 1e9;
}

// Reads the command line; empty when it is sound, else why not.
std::string parse(const std::vector<std::string>& args, spool_settings& s, bool& help,
                  bool& version) {
  std::vector<std::string> folders;
  bool modes = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_value = false;
    // Cut at the first = of a long option: --log=a=b gives --log and a=b, while a folder named a=b
    // stays whole.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    const auto take = [&](std::string& into) {
      if (!has_value) {
        if (i + 1 == args.size()) return false;
        // Moves the loop on, so the next argument is taken as the value even when it begins with a
        // dash: --log --once logs to a file named --once.
        value = args[++i];
      }
      into = value;
      return !into.empty();
    };
    std::string number;
    if (arg == "--accepted" || arg == "--rejected" || arg == "--keep-uploads" || arg == "--log") {
      // field is the setting itself, so a repeated option overwrites the earlier value.
      std::string& field = arg == "--accepted"   ? s.accepted
                           : arg == "--rejected" ? s.rejected
                           : arg == "--log"      ? s.log
                                                 : s.keep;
      if (!take(field)) return arg + " names nothing";
    } else if (arg == "--settle" || arg == "--give-up" || arg == "--rescan") {
      // Hours are kept as seconds: --give-up 24 stores 86400, and the limit in number_of applies
      // to the hours.
      double n = 0;
      if (!take(number) || !number_of(number, n))
        return arg + " takes a number, not \"" + value + "\"";
      (arg == "--settle"   ? s.settle
       : arg == "--rescan" ? s.rescan
                           : s.give_up) = arg == "--give-up" ? n * 3600 : n;
    } else if (arg == "--ignore") {
      std::string glob;
      if (!take(glob)) return "--ignore names no pattern";
      s.ignore.push_back(glob);
    } else if (has_value) {
      // Stands after the options that take a value, so --once=x stops here; an unknown option
      // written with = gets this message too.
      return arg + " takes no value";
    } else if (arg == "--once" || arg == "--watch" || arg == "--status") {
      // The same mode given twice is refused as well.
      if (modes) return "give one of --once, --watch and --status";
      modes = true;
      s.mode = arg == "--once" ? MODE_ONCE : arg == "--watch" ? MODE_WATCH : MODE_STATUS;
    } else if (arg == "--poll") {
      s.poll = true;
    } else if (arg == "--json") {
      s.json = true;
    } else if (arg == "--no-wait") {
      s.no_wait = true;
    } else if (arg == "-q" || arg == "--quiet") {
      s.quiet = true;
    } else if ((arg == "-h" || arg == "--help") && args.size() == 1) {
      help = true;
    } else if (arg == "--version" && args.size() == 1) {
      version = true;
    } else if (arg == "--") {
      // Skips the -- itself; what follows is a folder name even with a leading dash.
      folders.insert(folders.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return arg + " is no option of kvt-spool";
    } else {
      // A lone - ends up here as a folder name.
      folders.push_back(arg);
    }
  }
  // Help and version need no folder, so they leave before the checks below.
  if (help || version) return {};
  if (folders.size() != 1)
    return folders.empty() ? "no spool folder is named" : "name one spool folder";
  s.spool = folders[0];
  // Status places nothing, so it goes without the two folders.
  if (s.mode != MODE_STATUS && (s.accepted.empty() || s.rejected.empty()))
    return "--accepted and --rejected name where the files go; give both";
  if (s.json && s.mode != MODE_STATUS) return "--json goes with --status";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before a file is opened here: with descriptor 2 closed, a later open could take that
  // number, and messages would land in the file.
  open_missing_standard_streams();
  // Lines end as kvt's do, on every system: the log and the lines are
  // read by the same scripts.
  prepare_console();
  try {
    spool_settings settings;
    bool help = false;
    bool version = false;
    const std::string error =
        parse(std::vector<std::string>(argv + 1, argv + argc), settings, help, version);
    if (help) {
      std::fputs(USAGE, stdout);
      return SPOOL_DONE;
    }
    if (version) {
      std::printf("kvt-spool %s (libupwrap %s)\n", UPWRAP_VERSION_STRING, upwrap::version());
      return SPOOL_DONE;
    }
    // The text may quote an argument as it was typed, so it passes through shown.
    if (!error.empty()) {
      std::fprintf(stderr, "kvt-spool: %s\n%s", shown(error).c_str(), USAGE);
      return SPOOL_USAGE;
    }
    return run_spool(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvt-spool: %s\n", e.what());
    return SPOOL_FAILED;
  }
}
