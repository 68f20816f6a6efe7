// upwrap's command line: the version text and the switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_streams.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// Tables of inputs and expected results check how the version text is built and how the switches
// are read. The version is the year less 1900, then month and day in two digits, then a letter for
// the hour counted from a: Feb 3 2026 at 00 gives 126, 02, 03 and a. Minutes and seconds leave no
// trace in it.
TEST(BuildVersion, FromTheBuildDateAndTime) {
  const struct {
    const char* date;
    const char* time;
    const char* version;
  } cases[] = {
      {"Jan 24 1991", "12:32:22", "910124m"},  {"Oct 10 2000", "09:00:00", "1001010j"},
      {"Dec 31 1999", "23:59:59", "991231x"},  {"Feb  3 2026", "00:00:01", "1260203a"},
      {"Jun 15 2026", "17:45:00", "1260615r"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_version(c.date, c.time), c.version) << c.date;
}

// Fields a case leaves out stand for what is expected when the switch is absent.
struct option_case {
  std::vector<std::string> args;  // after the input file
  bool silent = false;
  bool ask_bid = false;
  bool ask_bbs = false;
  std::string output_name;
};

run_settings parsed(std::vector<std::string> args) {
  args.insert(args.begin(), {"upwrap", "in.txt"});
  std::vector<char*> argv;
  // The pointers reach into the strings of args, so they are taken after the insert, which may
  // move those strings.
  for (std::string& a : args)
    argv.push_back(a.data());
  run_settings s;
  // Messages are silenced by a leading /s only; the cases here print none.
  parse_options(static_cast<int>(argv.size()), argv.data(), s);
  return s;
}

// A name joined to /o is lowered, one given as the next argument keeps its case. The last name
// wins, a final /o without a name changes nothing, and the unknown /x is passed over.
TEST(ParseOptions, Table) {
  const option_case cases[] = {
      {.args = {}},
      {.args = {"/s"}, .silent = true},
      {.args = {"/S", "/B", "/Y"}, .silent = true, .ask_bid = true, .ask_bbs = true},
      {.args = {"/oNAME.DAT"}, .output_name = "name.dat"},
      {.args = {"/o", "NAME.DAT"}, .output_name = "NAME.DAT"},
      {.args = {"/O", "Mixed.Out", "/b"}, .ask_bid = true, .output_name = "Mixed.Out"},
      {.args = {"/output"}, .output_name = "utput"},
      {.args = {"/o", "/s"}, .output_name = "/s"},
      {.args = {"/oa", "/ob"}, .output_name = "b"},
      {.args = {"/s", "/oone", "/o"}, .silent = true, .output_name = "one"},
      {.args = {"/s", "/x", "/b"}, .silent = true, .ask_bid = true},
      {.args = {"/s", "/o"}, .silent = true},
  };
  for (const option_case& c : cases) {
    const run_settings s = parsed(c.args);
    std::string what;
    for (const auto& a : c.args)
      what += a + " ";
    EXPECT_EQ(s.silent, c.silent) << what;
    EXPECT_EQ(s.ask_bid, c.ask_bid) << what;
    EXPECT_EQ(s.ask_bbs_message_type, c.ask_bbs) << what;
    EXPECT_EQ(s.output_name, c.output_name) << what;
  }
}

}  // namespace
