// kvt's command line read without the system: which words are options,
// files, lists and /x's name, and which lines are usage errors. The files
// that "exist" are the test's own set, so every rule shows alone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "options.h"

namespace {

// The names that stand, for the one open that decides a word.
std::set<std::string>& standing() {
  // Built on the first call and kept until the program ends. The lookup in FACTS captures nothing,
  // so this shared set is how a test row reaches it: assigning through the returned reference
  // changes what later lookups see.
  static std::set<std::string> names;
  return names;
}

// Only the first answer varies from row to row, and it is worked out at the moment of the call, so
// one constant serves all rows. The other two stay true and an empty string, whatever number they
// are given.
const argument_facts FACTS{[](const std::string& name) {
                             argument_open found;
                             found.missing = standing().count(name) == 0;
                             return found;
                           },
                           [](int) { return true; }, [](int) { return std::string(); }};

// What the line was read as, in one text: each source, then the settings.
std::string read_as(const kvt_settings& s) {
  std::string text;
  // Sources come out in their stored order, lists and files mixed, so a row pins that order too.
  // The field more counts the names after the first: 0 still gives one pass, 2 would give three.
  for (const kvt_source& source : s.sources)
    for (std::uint32_t k = 0; k <= source.more; ++k) {
      text += source.kind == SOURCE_LIST ? "list:" : "file:";
      text += name_of(source, k);
      text += ' ';
    }
  // Flags are written in the order of this table, not as typed: -jl reads "list json ". A new flag
  // needs an entry here, or no row can notice it.
  const struct {
    bool on;
    const char* name;
  } flags[] = {{s.silent, "silent"}, {s.quiet, "quiet"},    {s.list, "list"},
               {s.json, "json"},     {s.recursive, "r"},    {s.null_separated, "0"},
               {s.help, "help"},     {s.version, "version"}};
  for (const auto& f : flags)
    if (f.on) {
      text += f.name;
      text += ' ';
    }
  // The outcome is written as its number, so the rows hold the enum's values fixed: 1 for
  // accepted, 2 for rejected.
  if (s.names != NAMES_NONE) {
    text += "names:";
    text += std::to_string(static_cast<int>(s.names));
    text += ' ';
  }
  if (s.extract()) {
    text += 'x';
    // A missing name and an empty one read differently, "x " against "x= ", which the row with an
    // empty word after /x relies on.
    if (s.extract_name) {
      text += '=';
      text += *s.extract_name;
    }
    text += ' ';
  }
  // Each word written above ends in a blank, so a row's expected text must end in one too, unless
  // nothing was read at all, as for -hq.
  return text;
}

// The settings are compared even in rows that expect an error, so the parser must still hand back
// what it understood: a.out followed by --jso reads "file:a.out ".
TEST(KvtCommandLine, EachWordReadByItsRule) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> stands;
    const char* read;
    const char* error;  // a part of the usage error, or "" for none
  } cases[] = {
      {"a file", {"a.out"}, {}, "file:a.out ", ""},
      {"an option before and after files",
       {"-q", "a.out", "-r", "d"},
       {},
       "file:a.out file:d quiet r ",
       ""},
      {"a word that names a file is that file", {"-r", "a.out"}, {"-r"}, "file:-r file:a.out ", ""},
      {"--json standing is a file too",
       {"--json", "a.out"},
       {"--json"},
       "file:--json file:a.out ",
       ""},
      {"after -- every word is a file", {"--", "-r", "--json"}, {}, "file:-r file:--json ", ""},
      {"./name is a file", {"./-r"}, {}, "file:./-r ", ""},
      {"a slash switch after the first word",
       {"a.out", "/s", "/L", "/j"},
       {"/s"},
       "file:a.out silent list json ",
       ""},
      {"a slash word first is an option where nothing stands", {"/s"}, {}, "silent ", ""},
      {"and a file where one stands", {"/s"}, {"/s"}, "file:/s ", ""},
      {"no abbreviation", {"a.out", "--jso"}, {}, "file:a.out ", "--jso is no option of kvt"},
      {"a bundle of short options", {"-jl", "a.out"}, {}, "file:a.out list json ", ""},
      {"the names of the rejected",
       {"--names=rejected", "-0", "a.out"},
       {},
       "file:a.out 0 names:2 ",
       ""},
      {"names of no outcome", {"--names=bad", "a.out"}, {}, "file:a.out ", "names no outcome"},
      {"names beside JSON",
       {"--names=accepted", "-j", "a.out"},
       {},
       "file:a.out json names:1 ",
       "--names prints only names"},
      {"a bundle with -x, which takes no name", {"-qx", "a.out"}, {}, "file:a.out quiet x ", ""},
      {"a bundle with an unknown letter", {"-qz", "a.out"}, {}, "file:a.out ", "-qz is no option"},
      {"a bundle that names a file is that file", {"-qr"}, {"-qr"}, "file:-qr ", ""},
      {"a bundle with a request", {"-hq"}, {}, "", "-hq serves only alone"},
      {"no other case", {"--JSON", "a.out"}, {}, "file:a.out ", "--JSON is no option of kvt"},
      {"the version alone", {"--version"}, {}, "version ", ""},
      {"help alone", {"/?"}, {}, "help ", ""},
      {"the version beside a file", {"--version", "a.out"}, {}, "file:a.out ", "serves only alone"},
      {"help beside a file", {"a.out", "-h"}, {}, "file:a.out ", "serves only alone"},
      {"/x takes the next word as the name",
       {"a.out", "/x", "body.bin"},
       {},
       "file:a.out x=body.bin ",
       ""},
      {"/x takes no option for a name", {"a.out", "/x", "-q"}, {}, "file:a.out quiet x ", ""},
      {"/x takes no -- for a name", {"a.out", "/x", "--", "-q"}, {}, "file:a.out file:-q x ", ""},
      {"-x never takes the next word",
       {"a.out", "-x", "b.out"},
       {},
       "file:a.out file:b.out x ",
       ""},
      {"--extract= names the body", {"--extract=b.bin", "a.out"}, {}, "file:a.out x=b.bin ", ""},
      {"/x twice", {"a.out", "/x", "n", "/x"}, {}, "file:a.out x=n ", "/x is given more than once"},
      {"one name for two bodies",
       {"a.out", "b.out", "/x", "n"},
       {},
       "file:a.out file:b.out x=n ",
       "names one file for the bodies of 2 files"},
      {"one name for a folder",
       {"-r", "d", "/x", "n"},
       {},
       "file:d r x=n ",
       "the files of a folder"},
      {"an empty name", {"a.out", "/x", ""}, {}, "file:a.out x= ", "the name after /x is empty"},
      {"a list", {"--files-from=L", "-0"}, {}, "list:L 0 ", ""},
      {"a list without a name", {"--files-from="}, {}, "list: ", "names no list"},
      {"-r alone checks the current folder", {"-r", "-q"}, {}, "file:. quiet r ", ""},
      {"-0 without a list", {"-0", "a.out"}, {}, "file:a.out 0 ", "-0 tells how names end"},
      {"a list in the next word", {"--files-from", "L", "a.out"}, {}, "list:L file:a.out ", ""},
      {"-T takes the next word whatever it is", {"-T", "-q"}, {}, "list:-q ", ""},
      {"-T last", {"a.out", "-T"}, {}, "file:a.out ", "-T names no list"},
      {"-T - and - twice",
       {"-T", "-", "-"},
       {},
       "list:- file:- ",
       "standard input can give one list"},
      {"standard input twice",
       {"--files-from=-", "-"},
       {},
       "list:- file:- ",
       "standard input can give one list"},
  };
  for (const auto& c : cases) {
    // This has to come before the parse, which looks names up through FACTS, and it replaces the
    // whole set, so no name carries over from the row before. The word /s alone reads "silent "
    // with an empty set, but "file:/s " once the set holds it.
    standing() = c.stands;
    std::string error;
    const kvt_settings settings = parse_command_line(c.args, FACTS, error);
    EXPECT_EQ(read_as(settings), c.read) << c.what;
    // A row with "" demands that the message stay empty; in the others a fragment found anywhere
    // in the message is enough, so the wording around it may change.
    if (*c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    else
      EXPECT_EQ(error, "") << c.what;
  }
  // The set outlives this test, so it is emptied here for whatever runs next, whichever row came
  // last.
  standing().clear();
}

}  // namespace
