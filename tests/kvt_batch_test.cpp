// kvt over a station's batches: options anywhere, names that look like
// options, lists of names, folders, the quiet output and the closing count,
// and the JSON that jq and python3 read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include <upwrap/upload_header.h>
#include "cli.h"
#include "fixtures.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

// An upload file with a title and a user file name.
bytes upload(const std::string& title, const std::string& user_filename, const bytes& body) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes(title)));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes(user_filename)));
  return finished(items, body);
}

// The same with its last body byte changed: code 9.
bytes damaged(bytes file) {
  file.back() ^= 1;
  return file;
}

std::string count_line(int checked, int accepted, int rejected, int not_extracted, int skipped) {
  return "kvt: " + std::to_string(checked) + " files checked: " + std::to_string(accepted) +
         " accepted, " + std::to_string(rejected) + " rejected, " + std::to_string(not_extracted) +
         " not extracted; " + std::to_string(skipped) + " skipped\n";
}

const std::string GOOD_LINE = "kvt: a.out: accepted\n";
const std::string BAD_LINE = "kvt: b.out: rejected, error code 9\n";
const std::string BAD_FAULT = "kvt: b.out: body checksum 0xc3 differs from the body's sum 0xc4\n";

struct kvt_row {
  std::vector<std::string> args;
  std::vector<std::string> also;  // more names that hold a copy of a.out
  std::string anonymous;          // a name that holds an upload file with no user file name
  int status;
  std::string out;
  std::string err;
  std::string made;  // a file the run must leave, holding a.out's body
};

// A folder with a good upload file (a.out, its body named BODY.TXT) and a
// damaged one (b.out).
struct station {
  temp_dir dir;

  station() {
    dir.write("a.out", upload("Good", "C:\\UP\\BODY.TXT", {'a', 'b'}));
    dir.write("b.out", damaged(upload("Bad", "C:\\UP\\BAD.TXT", {'a', 'b'})));
  }

  cli_result kvt(std::vector<std::string> args) const {
    args.insert(args.begin(), kvt_path());
    return dir.run({.argv = args});
  }

  // A shell command line with kvt as "$0", in the C locale, so that globs
  // sort by bytes.
  cli_result shell(const std::string& command, const std::string& input = {}) const {
    return dir.run({.argv = {"/bin/sh", "-c", command, kvt_path()},
                    .input = input,
                    .env = {{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}}});
  }
};

class KvtBatch : public testing::Test, protected station {};

// Runs each row in a station of its own.
void run_rows(const std::vector<kvt_row>& rows) {
  for (const kvt_row& row : rows) {
    const station fresh;
    std::string what;
    for (const std::string& a : row.args)
      what += a + " ";
    for (const std::string& name : row.also)
      fs::copy_file(fresh.dir / "a.out", fresh.dir / name);
    if (!row.anonymous.empty()) fresh.dir.write(row.anonymous, finished(mandatory_items(), {'n'}));
    const cli_result r = fresh.kvt(row.args);
    EXPECT_EQ(r.status, row.status) << what;
    EXPECT_EQ(r.out, row.out) << what;
    EXPECT_EQ(r.err, row.err) << what;
    if (!row.made.empty()) {
      EXPECT_EQ(fresh.dir.read(row.made), bytes({'a', 'b'})) << what;
    }
  }
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    objects.push_back(nlohmann::json::parse(line));
  return objects;
}

std::vector<std::string> files_of(const std::string& out) {
  std::vector<std::string> files;
  for (const nlohmann::json& o : json_lines(out))
    files.push_back(o["file"]);
  return files;
}

// A script moves files by verdict: --names prints only the names of one
// outcome, as their own bytes (a pipe is no terminal), NUL-ended with -0
// for xargs -0, whatever bytes a stranger put in them.
TEST_F(KvtBatch, NamesAScriptCanMove) {
  fs::create_directories(dir / "spool");
  fs::create_directories(dir / "rejected");
  const std::string odd = "caf\xe9 -x.out";  // not UTF-8, with a blank and a dash
  for (const char* name : {"a.out", "-r"})
    fs::copy_file(dir / "a.out", dir / "spool" / name);
  fs::copy_file(dir / "b.out", dir / "spool/b.out");
  fs::copy_file(dir / "b.out", dir / "spool" / odd);
  const cli_result moved =
      shell("\"$0\" --names=rejected -0 -r spool | xargs -0 mv -t rejected/ && ls rejected");
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "b.out\n" + odd + "\n");
  EXPECT_TRUE(dir.exists("spool/a.out"));
  EXPECT_TRUE(dir.exists("spool/-r"));
  EXPECT_FALSE(dir.exists("spool/b.out"));
  const cli_result accepted = kvt({"--names=accepted", "--", "a.out", "b.out", "a.out"});
  EXPECT_EQ(accepted.status, 9);
  EXPECT_EQ(accepted.out, "a.out\na.out\n");
  dir.write("anon.out", finished(mandatory_items(), {'n'}));
  const cli_result none = kvt({"--names=not-extracted", "-x", "a.out", "anon.out", "a.out"});
  EXPECT_EQ(none.status, 12);
  EXPECT_EQ(none.out, "anon.out\n");
}

// Options before, between and after the files; the end of the options;
// names that look like options but name files; words that are no option.
TEST_F(KvtBatch, OptionsAnywhereUntilTheirEnd) {
  const std::string two = count_line(2, 1, 1, 0, 0);
  const std::string usage_of = "is no option of kvt, and no file of that name exists";
  run_rows({
      {.args = {"-q", "a.out", "b.out"}, .status = 9, .out = BAD_LINE, .err = BAD_FAULT + two},
      {.args = {"a.out", "--quiet", "b.out"}, .status = 9, .out = BAD_LINE, .err = BAD_FAULT + two},
      {.args = {"a.out", "b.out", "-q"}, .status = 9, .out = BAD_LINE, .err = BAD_FAULT + two},
      {.args = {"/s", "a.out", "b.out"}, .status = 9},
      {.args = {"/S", "b.out"}, .status = 9},
      {.args = {"-s", "b.out"}, .status = 9},
      {.args = {"b.out", "--silent"}, .status = 9},
      {.args = {"--", "-q", "a.out"},
       .also = {"-q"},
       .status = 0,
       .out = "kvt: -q: accepted\n" + GOOD_LINE,
       .err = count_line(2, 2, 0, 0, 0)},
      {.args = {"a.out", "--", "--json"},
       .also = {"--json"},
       .status = 0,
       .out = GOOD_LINE + "kvt: --json: accepted\n",
       .err = count_line(2, 2, 0, 0, 0)},
      {.args = {"--", "-r"}, .also = {"-r"}, .status = 0, .out = "kvt: -r: accepted\n"},
      // A file stands at the name: it is that file, with or without --.
      {.args = {"-r"}, .also = {"-r"}, .status = 0, .out = "kvt: -r: accepted\n"},
      {.args = {"--json", "-q"},
       .also = {"--json", "-q"},
       .status = 0,
       .out = "kvt: --json: accepted\nkvt: -q: accepted\n",
       .err = count_line(2, 2, 0, 0, 0)},
      {.args = {"./--json"}, .also = {"--json"}, .status = 0, .out = "kvt: ./--json: accepted\n"},
      // After --, nothing is an option; -- after -- is a file.
      {.args = {"--", "a.out", "--", "-q"},
       .status = 2,
       .out = GOOD_LINE + "kvt: --: rejected, error code 2\nkvt: -q: rejected, error code 2\n",
       .err = "kvt: --: cannot be opened: No such file or directory\n"
              "kvt: -q: cannot be opened: No such file or directory\n" +
              count_line(3, 1, 2, 0, 0)},
      // Short options bundled, as getopt takes them.
      {.args = {"-qx", "a.out", "b.out"},
       .status = 9,
       .out = BAD_LINE,
       .err = BAD_FAULT + two,
       .made = "BODY.TXT"},
      {.args = {"-qz", "a.out"},
       .status = 1,
       .err = "kvt: -qz " + usage_of + " (give ./-qz for a file)\n"},
      {.args = {"a.out", "--JSON"},
       .status = 1,
       .err = "kvt: --JSON " + usage_of + " (give ./--JSON for a file)\n"},
      {.args = {"a.out", "--jso"},
       .status = 1,
       .err = "kvt: --jso " + usage_of + " (give ./--jso for a file)\n"},
      {.args = {"a.out", "--files-from"}, .status = 1, .err = "kvt: --files-from names no list\n"},
      {.args = {"a.out", "-T"}, .status = 1, .err = "kvt: -T names no list\n"},
      {.args = {"-0", "a.out"},
       .status = 1,
       .err = "kvt: -0 tells how names end, and neither a list (--files-from) nor --names is "
              "given\n"},
      // As grep -r: no folder named is the current one.
      {.args = {"-r", "-q"},
       .status = 9,
       .out = "kvt: ./b.out: rejected, error code 9\n",
       .err = "kvt: ./b.out: body checksum 0xc3 differs from the body's sum 0xc4\n" +
              count_line(2, 1, 1, 0, 0)},
      {.args = {"a.out", "--files-from="},
       .status = 1,
       .err = "kvt: --files-from= names no list\n"},
      // /x takes the next argument for the name unless it is an option.
      {.args = {"a.out", "/x", "-q"}, .status = 0, .made = "BODY.TXT"},
      {.args = {"a.out", "/x", "--", "body.bin"},
       .status = 2,
       .out = GOOD_LINE + "kvt: a.out: body written to BODY.TXT\n"
                          "kvt: body.bin: rejected, error code 2\n",
       .err = "kvt: body.bin: cannot be opened: No such file or directory\n" +
              count_line(2, 1, 1, 0, 0),
       .made = "BODY.TXT"},
      {.args = {"a.out", "/x", "./-q"},
       .status = 0,
       .out = GOOD_LINE + "kvt: a.out: body written to ./-q\n",
       .made = "-q"},
      {.args = {"--extract=body.bin", "a.out"},
       .status = 0,
       .out = GOOD_LINE + "kvt: a.out: body written to body.bin\n",
       .made = "body.bin"},
      // --extract and -x never take the next argument.
      {.args = {"-x", "a.out"},
       .status = 0,
       .out = GOOD_LINE + "kvt: a.out: body written to BODY.TXT\n",
       .made = "BODY.TXT"},
      {.args = {"a.out", "--extract", "x.bin"},
       .status = 2,
       .out = GOOD_LINE + "kvt: a.out: body written to BODY.TXT\n"
                          "kvt: x.bin: rejected, error code 2\n",
       .err =
           "kvt: x.bin: cannot be opened: No such file or directory\n" + count_line(2, 1, 1, 0, 0),
       .made = "BODY.TXT"},
      {.args = {"a.out", "-x", "/x"}, .status = 1, .err = "kvt: /x is given more than once\n"},
      {.args = {"--extract=one", "a.out", "b.out"},
       .status = 1,
       .err = "kvt: /x one names one file for the bodies of 2 files; give /x alone to name each "
              "by its user file name\n"},
      {.args = {"-r", "a.out", "/x", "one"},
       .status = 1,
       .err = "kvt: /x one names one file for the bodies of the files of a folder; give /x "
              "alone to name each by its user file name\n"},
      {.args = {"--files-from=-", "-"},
       .status = 1,
       .err = "kvt: standard input can give one list of names or one file, not both\n"},
  });
}

// A glob expands to names that exist, so over a folder of strangers' names
// every one is checked as a file and none becomes an option.
TEST_F(KvtBatch, AGlobOverStrangersNamesChecksThemAll) {
  for (const char* name : {"-r", "--json", "--files-from=x", "-q", "--"})
    fs::copy_file(dir / "a.out", dir / name);
  fs::remove(dir / "b.out");
  const cli_result r = shell("exec \"$0\" *");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "kvt: --: accepted\nkvt: --files-from=x: accepted\nkvt: --json: accepted\n"
            "kvt: -q: accepted\nkvt: -r: accepted\nkvt: a.out: accepted\n");
  EXPECT_EQ(r.err, count_line(6, 6, 0, 0, 0));
  // --json itself is a file here: it names one.
  const cli_result json = shell("exec \"$0\" -j *");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(files_of(json.out),
            std::vector<std::string>({"--", "--files-from=x", "--json", "-q", "-r", "a.out"}));
}

// A word found to be a file is read through the open that found it: a
// name swapped for a FIFO after it was decided a file neither hangs the run
// nor changes what is checked. strace holds the run for 3 s after each look
// at the name, while the name is swapped: once kvt holds the file open, or
// after 1 s (where kvt only looks, as it did, it looks by then). Under
// strace the sanitizer build's LeakSanitizer cannot run, and is left off.
TEST_F(KvtBatch, AWordFoundAFileIsReadAsFound) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  fs::copy_file(dir / "a.out", dir / "-q");
  const cli_result r = shell(
      "ASAN_OPTIONS=detect_leaks=0 timeout 20 strace -f -o /dev/null -P -q -e "
      "trace=lstat,newfstatat,statx "
      "-e inject=lstat,newfstatat,statx:delay_exit=3000000 \"$0\" -q & st=$!\n"
      "i=0; until [ $i -ge 10 ]; do kid=$(cat /proc/$st/task/$st/children 2>/dev/null); "
      "for k in $kid; do ls -l /proc/$k/fd 2>/dev/null | grep -q -- '/-q$' && i=10; done; "
      "sleep 0.1; i=$((i+1)); done\n"
      "mkfifo fifo && mv fifo ./-q; wait $st");
  EXPECT_EQ(r.status, 0) << "124 is the time limit\n" << r.err;
  EXPECT_EQ(r.out, "kvt: -q: accepted\n");
}

// Names from a list, from a file or from standard input, each a file
// whatever it looks like; find's ways of handing names over.
TEST_F(KvtBatch, NamesFromAList) {
  fs::create_directories(dir / "in/deep");
  fs::copy_file(dir / "a.out", dir / "in/one.out");
  fs::copy_file(dir / "b.out", dir / "in/deep/two.out");
  fs::copy_file(dir / "a.out", dir / "in/deep/new\nline.out");
  const std::vector<std::string> found = {"./in/deep/new\nline.out", "./in/deep/two.out",
                                          "./in/one.out"};
  const cli_result nul =
      shell("find ./in -name '*.out' -print0 | sort -z | \"$0\" --files-from=- --null --json");
  EXPECT_EQ(nul.status, 9) << nul.err;
  EXPECT_EQ(files_of(nul.out), found);
  EXPECT_EQ(nul.err, count_line(3, 2, 1, 0, 0));
  const cli_result exec = shell("find ./in -name '*.out' -exec \"$0\" --json {} + | sort");
  EXPECT_EQ(exec.status, 0) << exec.err;
  std::vector<std::string> files = files_of(exec.out);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, found);
  const cli_result xargs = shell("find ./in -name '*.out' -print0 | xargs -0 \"$0\" -q");
  EXPECT_EQ(xargs.status, 123) << "xargs: a command that failed";
  EXPECT_EQ(xargs.out, "kvt: ./in/deep/two.out: rejected, error code 9\n");

  // One name a line; an empty line is passed over, and - and -r in a list
  // are files.
  for (const char* name : {"-", "-r"})
    fs::copy_file(dir / "a.out", dir / name);
  dir.write("names.txt", std::string("a.out\n\n-\n-r\nb.out\nmissing.out\n./in/one.out"));
  const kvt_row rows[] = {
      {.args = {"--files-from=names.txt", "-q"},
       .status = 2,
       .out = BAD_LINE + "kvt: missing.out: rejected, error code 2\n",
       .err = BAD_FAULT + "kvt: missing.out: cannot be opened: No such file or directory\n" +
              count_line(6, 4, 2, 0, 0)},
      // As tar takes a list: the name as the next word.
      {.args = {"--files-from", "names.txt", "-q"},
       .status = 2,
       .out = BAD_LINE + "kvt: missing.out: rejected, error code 2\n",
       .err = BAD_FAULT + "kvt: missing.out: cannot be opened: No such file or directory\n" +
              count_line(6, 4, 2, 0, 0)},
      {.args = {"-q", "-T", "names.txt"},
       .status = 2,
       .out = BAD_LINE + "kvt: missing.out: rejected, error code 2\n",
       .err = BAD_FAULT + "kvt: missing.out: cannot be opened: No such file or directory\n" +
              count_line(6, 4, 2, 0, 0)},
      {.args = {"--files-from=nowhere.txt", "a.out"},
       .status = 2,
       .out = GOOD_LINE,
       .err = "kvt: nowhere.txt: the list of names cannot be read: No such file or directory\n"},
      {.args = {"--files-from=in", "a.out"},
       .status = 2,
       .out = GOOD_LINE,
       .err = "kvt: in: the list of names cannot be read: it is a directory\n"},
  };
  for (const kvt_row& row : rows) {
    const cli_result r = kvt(row.args);
    EXPECT_EQ(r.status, row.status) << row.args[0];
    EXPECT_EQ(r.out, row.out) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
  }
  // Standard input as the list, its lines a file's names in order.
  const cli_result piped =
      shell("exec \"$0\" --files-from=- -0 --json", std::string("b.out\0a.out\0", 12));
  EXPECT_EQ(files_of(piped.out), std::vector<std::string>({"b.out", "a.out"}));
  EXPECT_EQ(piped.status, 9);
}

// A list names files, never what could hang the run or act on being
// opened; a name is never cut to another one, nor held past the longest
// path; a live feed sees each verdict as its name is handled.
TEST_F(KvtBatch, ListsStayLists) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  dir.write("names.txt", std::string("fifo\n/dev/null\na.out\n"));
  const cli_result specials = shell("exec timeout 20 \"$0\" --files-from=names.txt");
  EXPECT_EQ(specials.status, 0) << "124 is the time limit";
  EXPECT_EQ(specials.out, GOOD_LINE);
  EXPECT_EQ(specials.err,
            "kvt: fifo: skipped: it is a FIFO\nkvt: /dev/null: skipped: it is a device\n");

  dir.write("nul.txt", std::string("a.out\0junk\nb.out\n", 17));
  const cli_result nul = kvt({"--files-from=nul.txt"});
  EXPECT_EQ(nul.status, 2);
  EXPECT_EQ(nul.out, "kvt: a.out\\x00junk: rejected, error code 2\n" + BAD_LINE);
  EXPECT_EQ(nul.err.substr(0, nul.err.find('\n') + 1),
            "kvt: a.out\\x00junk: the name holds a NUL byte\n");

  dir.write("endless.txt", std::string(100000, 'n') + "\na.out");
  const cli_result endless = kvt({"--files-from=endless.txt"});
  EXPECT_EQ(endless.status, 2);
  EXPECT_EQ(endless.out,
            "kvt: " + std::string(64, 'n') + "...: rejected, error code 2\n" + GOOD_LINE);
  EXPECT_NE(endless.err.find(": the name is longer than the longest path the system takes (4096 "
                             "bytes)\n"),
            std::string::npos)
      << endless.err;

  // Swapped for a FIFO after the look, while strace holds the run: the
  // open that never waits and what it opened tell.
  if (access("/usr/bin/strace", X_OK) == 0) {
    fs::copy_file(dir / "a.out", dir / "x.out");
    dir.write("x.txt", std::string("x.out\n"));
    const cli_result swapped = shell(
        "( sleep 0.3; mkfifo f && mv f x.out ) & "
        "ASAN_OPTIONS=detect_leaks=0 timeout 10 strace -f -o /dev/null -P x.out -e "
        "trace=stat,newfstatat,statx "
        "-e inject=stat,newfstatat,statx:delay_exit=1000000 \"$0\" --files-from=x.txt; s=$?; "
        "wait; exit $s");
    EXPECT_EQ(swapped.status, 0) << "124 is the time limit";
    EXPECT_NE(swapped.err.find("kvt: x.out: skipped: it is a FIFO\n"), std::string::npos)
        << swapped.err;
  }

  // The feed writes the second name only once the first verdict is read.
  const cli_result live = shell(
      "{ printf 'a.out\\n'; i=0; while [ ! -e seen ] && [ $i -lt 100 ]; do sleep 0.1; "
      "i=$((i+1)); done; [ -e seen ] || : > late; printf 'b.out\\n'; } | "
      "\"$0\" --files-from=- | { IFS= read -r line; : > seen; echo \"$line\"; cat; }");
  EXPECT_EQ(live.out, GOOD_LINE + BAD_LINE);
  EXPECT_FALSE(dir.exists("late")) << "the first verdict came only at the end";
}

// With /x, a file's verdict lines reach the pipe before the next body is
// written: while kvt waits on its standard input for the next file, the
// reader already holds a.out's lines. (The feed writes nothing until the
// reader has them, or 10 s pass.)
TEST_F(KvtBatch, VerdictsReachThePipeBeforeTheNextBody) {
  const cli_result r = shell(
      "{ i=0; while [ ! -e seen ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
      "[ -e seen ] || : > late; cat a.out; } | "
      "\"$0\" -x a.out - | { IFS= read -r one; IFS= read -r two; : > seen; "
      "printf '%s\\n%s\\n' \"$one\" \"$two\"; cat; }");
  EXPECT_EQ(r.out.substr(0, r.out.find("kvt: -:")),
            GOOD_LINE + "kvt: a.out: body written to BODY.TXT\n");
  EXPECT_FALSE(dir.exists("late")) << "a.out's lines came only at the end";
}

// A Unix socket at the name, which kvt must pass over unopened.
bool make_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return close(fd), false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

// -r: every regular file under the folders named, depth first and in byte
// order; links to folders, FIFOs, devices and sockets passed over, one
// line each, without opening them, so that nothing hangs; an unreadable
// file and an unreadable folder are rejected as any file that cannot be read.
TEST_F(KvtBatch, FoldersUnderRecursive) {
  fs::permissions(dir.path, fs::perms::all);  // for the unprivileged run below
  fs::create_directories(dir / "top/sub/deeper");
  fs::create_directories(dir / "top/closed");
  fs::copy_file(dir / "a.out", dir / "top/a.out");
  fs::copy_file(dir / "b.out", dir / "top/sub/b.out");
  fs::copy_file(dir / "a.out", dir / "top/sub/deeper/c.out");
  fs::copy_file(dir / "a.out", dir / "top/secret.out");
  fs::copy_file(dir / "a.out", dir / "top/Z.out");
  fs::create_directory_symlink("sub", dir / "top/link");
  fs::create_symlink("a.out", dir / "top/filelink");
  fs::create_symlink("/dev/null", dir / "top/devlink");
  fs::create_symlink("nowhere", dir / "top/dangling");
  ASSERT_EQ(mkfifo((dir / "top/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(make_socket(dir / "top/sock"));
  fs::permissions(dir / "top/secret.out", fs::perms::owner_write);
  fs::permissions(dir / "top/closed", fs::perms::owner_write);
  for (const auto& e : fs::recursive_directory_iterator(dir / "top/sub"))
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);

  // Unprivileged, through setpriv when we are root, so that the modes bind;
  // under a time limit, so that a FIFO opened by mistake fails the test.
  std::vector<std::string> argv = {"/usr/bin/timeout", "20", kvt_path(), "-r", "top"};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  const cli_result r = dir.run({.argv = argv});
  if (r.status == 126 || r.status == 127)
    GTEST_SKIP() << "an unprivileged user cannot run kvt here";
  EXPECT_EQ(r.status, 2) << "124 is the time limit";
  EXPECT_EQ(r.out,
            "kvt: top/Z.out: accepted\n"
            "kvt: top/a.out: accepted\n"
            "kvt: top/closed: rejected, error code 2\n"
            "kvt: top/dangling: rejected, error code 2\n"
            "kvt: top/filelink: accepted\n"
            "kvt: top/secret.out: rejected, error code 2\n"
            "kvt: top/sub/b.out: rejected, error code 9\n"
            "kvt: top/sub/deeper/c.out: accepted\n");
  EXPECT_EQ(r.err,
            "kvt: top/closed: cannot be listed: Permission denied\n"
            "kvt: top/dangling: cannot be opened: No such file or directory\n"
            "kvt: top/devlink: skipped: it is a device\n"
            "kvt: top/fifo: skipped: it is a FIFO\n"
            "kvt: top/link: skipped: it is a symbolic link to a folder, which -r does not follow\n"
            "kvt: top/secret.out: cannot be opened: Permission denied\n"
            "kvt: top/sock: skipped: it is a socket\n"
            "kvt: top/sub/b.out: body checksum 0xc3 differs from the body's sum 0xc4\n" +
                count_line(8, 4, 4, 0, 4));

  // The JSON lines name the same files in the same order; the skipped ones
  // have none.
  argv.insert(argv.end(), "--json");
  const cli_result j = dir.run({.argv = argv});
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(files_of(j.out),
            std::vector<std::string>({"top/Z.out", "top/a.out", "top/closed", "top/dangling",
                                      "top/filelink", "top/secret.out", "top/sub/b.out",
                                      "top/sub/deeper/c.out"}));
  // A folder named with a separator at its end, and a file named beside it.
  const cli_result slash = kvt({"-r", "top/sub/", "a.out"});
  EXPECT_EQ(slash.out,
            "kvt: top/sub/b.out: rejected, error code 9\n"
            "kvt: top/sub/deeper/c.out: accepted\n" +
                GOOD_LINE);
}

// -r checks the tree that was named and nothing else: a link to a file
// is followed only where it resolves beneath the folder named, and a
// folder swapped for a link while the walk stands before it (strace holds
// the run after the look at it) is not entered.
TEST_F(KvtBatch, RecursiveStaysInTheTreeNamed) {
  fs::create_directories(dir / "top/sub");
  fs::create_directories(dir / "outside");
  fs::copy_file(dir / "a.out", dir / "outside/x.out");
  fs::copy_file(dir / "a.out", dir / "top/sub/in.out");
  fs::create_symlink("../../outside/x.out", dir / "top/sub/escape");
  fs::create_symlink("../../a.out", dir / "top/sub/absolute-ish");
  fs::create_symlink((dir / "outside/x.out").string(), dir / "top/sub/absolute");
  fs::create_symlink("in.out", dir / "top/sub/within");
  fs::create_symlink("../sub/in.out", dir / "top/sub/up-and-back");
  const std::string outside =
      ": skipped: it is a symbolic link that leads out of the folder named, which -r does not "
      "follow\n";
  const cli_result r = kvt({"-r", "top"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "kvt: top/sub/in.out: accepted\nkvt: top/sub/up-and-back: accepted\n"
            "kvt: top/sub/within: accepted\n");
  EXPECT_EQ(r.err, "kvt: top/sub/absolute" + outside + "kvt: top/sub/absolute-ish" + outside +
                       "kvt: top/sub/escape" + outside + count_line(3, 3, 0, 0, 3));

  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  fs::remove_all(dir / "top");
  fs::create_directories(dir / "top/sub");
  fs::copy_file(dir / "a.out", dir / "top/sub/in.out");
  const cli_result swapped = shell(
      "( sleep 0.3; mv top/sub top/old && ln -s ../outside top/sub ) & "
      "ASAN_OPTIONS=detect_leaks=0 timeout 20 strace -f -o /dev/null -P sub -e "
      "trace=openat,newfstatat,fstatat64,statx "
      "-e inject=openat,newfstatat,fstatat64,statx:delay_enter=1000000 \"$0\" -r top; s=$?; "
      "wait; exit $s");
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(swapped.out, "");
  // Swapped before the look at it on a busy machine, it is a link to a
  // folder: skipped all the same.
  EXPECT_NE(swapped.err.find("kvt: top/sub: skipped: it is a symbolic link"), std::string::npos)
      << swapped.err;
}

// An entry swapped for a FIFO between the listing and its open (strace
// holds the open; swapped before the listing on a busy machine, the
// listing shows the FIFO) is skipped, in time, never waited on.
TEST_F(KvtBatch, AnEntrySwappedForAFifoAfterTheListing) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  fs::create_directories(dir / "top");
  fs::copy_file(dir / "a.out", dir / "top/x.out");
  const cli_result r = shell(
      "( sleep 0.5; mkfifo f && mv f top/x.out ) & "
      "ASAN_OPTIONS=detect_leaks=0 timeout 20 strace -f -o /dev/null -P x.out -e trace=openat "
      "-e inject=openat:delay_enter=1500000 \"$0\" -r top; s=$?; wait; exit $s");
  EXPECT_EQ(r.status, 0) << "124 is the time limit\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("kvt: top/x.out: skipped: it is a FIFO\n"), std::string::npos) << r.err;
}

// A tree far deeper than the longest path is walked to its bottom, one
// descriptor a level, under a soft limit of open files that kvt raises.
TEST_F(KvtBatch, ATreeDeeperThanTheLongestPath) {
  constexpr int LEVELS = 5000;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < LEVELS + 100)
    GTEST_SKIP() << "the hard limit of open files (" << limit.rlim_max << ") is below "
                 << LEVELS + 100;
  std::vector<int> levels = {open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(levels.back(), 0);
  for (int i = 0; i < LEVELS; ++i) {
    ASSERT_EQ(mkdirat(levels.back(), "d", 0755), 0) << i;
    levels.push_back(openat(levels.back(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0) << i;
  }
  const bytes good = dir.read("a.out");
  const int file = openat(levels.back(), "deep.out", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, good.data(), good.size()), static_cast<ssize_t>(good.size()));
  close(file);

  const cli_result r = shell("ulimit -Sn 256 && exec \"$0\" -r -j d");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
  EXPECT_EQ(r.err, "");
  std::string deepest = "d";
  for (int i = 1; i < LEVELS; ++i)
    deepest += "/d";
  // Compared whole, not printed: the name is 10,000 bytes long.
  EXPECT_TRUE(files_of(r.out) == std::vector<std::string>({deepest + "/deep.out"}))
      << r.out.size() << " bytes of output";

  // The temporary folder's own removal works by paths, which end too soon.
  unlinkat(levels.back(), "deep.out", 0);
  for (int i = LEVELS; i > 0; --i) {
    close(levels[static_cast<std::size_t>(i)]);
    unlinkat(levels[static_cast<std::size_t>(i) - 1], "d", AT_REMOVEDIR);
  }
  close(levels[0]);
}

// --quiet leaves out the files whose code is 0; the closing count comes
// after two files or more, each counted once by its code, unless silent,
// or quiet with every file passed and nothing skipped (as sha256sum
// --quiet, so that a job run from cron is heard of only when something
// was found).
TEST_F(KvtBatch, QuietAndTheClosingCount) {
  dir.write("c.out", upload("Other", "C:\\UP\\BODY.TXT", {'a', 'b'}));
  run_rows({
      {.args = {"a.out"}, .status = 0, .out = GOOD_LINE},
      {.args = {"-q", "a.out"}, .status = 0},
      {.args = {"-q", "b.out"}, .status = 9, .out = BAD_LINE, .err = BAD_FAULT},
      {.args = {"-q", "a.out", "a.out"}, .status = 0},
      {.args = {"a.out", "a.out"},
       .status = 0,
       .out = GOOD_LINE + GOOD_LINE,
       .err = count_line(2, 2, 0, 0, 0)},
      {.args = {"-q", "-s", "a.out", "b.out"}, .status = 9},
      {.args = {"a.out", "missing.out", "b.out"},
       .status = 2,
       .out = GOOD_LINE + "kvt: missing.out: rejected, error code 2\n" + BAD_LINE,
       .err = "kvt: missing.out: cannot be opened: No such file or directory\n" + BAD_FAULT +
              count_line(3, 1, 2, 0, 0)},
      // A body that is not written out is told in its verdict line, also
      // when quiet.
      {.args = {"-q", "-x", "a.out", "anon.out", "b.out"},
       .also = {},
       .anonymous = "anon.out",
       .status = 9,
       .out = "kvt: anon.out: accepted, body not extracted, error code 12\n" + BAD_LINE,
       .err = "kvt: anon.out: body not extracted: it has no user file name; name one after /x\n" +
              BAD_FAULT + count_line(3, 1, 1, 1, 0),
       .made = "BODY.TXT"},
  });
  const cli_result j = kvt({"--json", "-q", "a.out", "b.out", "a.out"});
  EXPECT_EQ(files_of(j.out), std::vector<std::string>({"b.out"}));
  // A skipped entry is something found: the count comes.
  fs::create_directories(dir / "d");
  fs::copy_file(dir / "a.out", dir / "d/a.out");
  fs::copy_file(dir / "a.out", dir / "d/c.out");
  ASSERT_EQ(mkfifo((dir / "d/p").c_str(), 0600), 0);
  const cli_result r = kvt({"-q", "-r", "d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kvt: d/p: skipped: it is a FIFO\n" + count_line(2, 2, 0, 0, 1));
}

// With --summary, what a JSON reader would otherwise find only as text on
// standard error comes as records of its own on standard output: each
// entry skipped and each list that could not be read where it is met, the
// count last, also when quiet and all passed. Without it, file records
// only.
TEST_F(KvtBatch, SummaryRecordsForJsonReaders) {
  fs::create_directories(dir / "d/sub");
  fs::copy_file(dir / "a.out", dir / "d/a.out");
  fs::copy_file(dir / "b.out", dir / "d/b.out");
  ASSERT_EQ(mkfifo((dir / "d/p\xe9").c_str(), 0600), 0);
  fs::create_directory_symlink("sub", dir / "d/link");
  const std::string count_of_d =
      R"({"count":{"checked":2,"accepted":1,"rejected":1,"not_extracted":0,"skipped":2,"code":9}})";
  // The lines that are not a file's record, and the files of those that are.
  const auto split = [](const std::string& out, std::string& files) {
    std::vector<std::string> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json o = nlohmann::json::parse(line);
      if (o.contains("verdict"))
        files += o["file"].get<std::string>() + " ";
      else
        records.push_back(line);
    }
    return records;
  };
  const cli_result r = kvt({"--json", "--summary", "-r", "d"});
  EXPECT_EQ(r.status, 9);
  std::string files;
  EXPECT_EQ(split(r.out, files),
            std::vector<std::string>(
                {R"({"skipped":{"file":"d/link","reason":"it is a symbolic link to a folder, )"
                 R"(which -r does not follow"}})",
                 "{\"skipped\":{\"file\":\"d/p\xc3\xa9\",\"file_hex\":\"642f70e9\",\"reason\":\"it "
                 "is a FIFO\"}}",
                 count_of_d}));
  EXPECT_EQ(files, "d/a.out d/b.out ");
  // The text on standard error stays as it is.
  EXPECT_EQ(r.err,
            "kvt: d/link: skipped: it is a symbolic link to a folder, which -r does not "
            "follow\nkvt: d/p\xe9: skipped: it is a FIFO\n" +
                count_line(2, 1, 1, 0, 2));

  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // what follows the file records
  } rows[] = {
      {{"-j", "--summary", "-q", "a.out"},
       0,
       R"({"count":{"checked":1,"accepted":1,"rejected":0,"not_extracted":0,"skipped":0,"code":0}})"
       "\n"},
      {{"-j", "--summary", "--files-from=none.txt", "a.out"},
       2,
       R"({"list_failed":{"file":"none.txt","reason":"No such file or directory"}})"
       "\n"
       R"({"count":{"checked":1,"accepted":1,"rejected":0,"not_extracted":0,"skipped":0,"code":2}})"
       "\n"},
      {{"-j", "-r", "d"}, 9, ""},
      {{"-j", "--summary", "-s", "-r", "d"}, 9, ""},
  };
  for (const auto& row : rows) {
    const cli_result got = kvt(row.args);
    EXPECT_EQ(got.status, row.status) << row.args[2];
    std::string rest;
    for (const std::string& line : split(got.out, files))
      rest += line + "\n";
    EXPECT_EQ(rest, row.out) << row.args[2];
  }
  // The jq lines of docs/json.md.
  if (access("/usr/bin/jq", X_OK) == 0) {
    const struct {
      std::string filter;
      std::string out;
    } filters[] = {
        {"jq -c 'select(.verdict) | [.file, .code]'", "[\"d/a.out\",0]\n[\"d/b.out\",9]\n"},
        {"jq -c 'select(.count) | .count'",
         R"({"checked":2,"accepted":1,"rejected":1,"not_extracted":0,"skipped":2,"code":9})"
         "\n"},
        {"jq -ac 'select(.skipped) | .skipped.file'", "\"d/link\"\n\"d/p\\u00e9\"\n"},
    };
    for (const auto& f : filters) {
      const cli_result jq = shell("\"$0\" --json --summary -r d | " + f.filter);
      EXPECT_EQ(jq.out, f.out) << f.filter << jq.err;
    }
  }
  const cli_result alone = kvt({"--summary", "a.out"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "kvt: --summary adds records to --json; give --json\n");
}

// Each new field of the JSON, read back by python3 and by jq: the first
// four filters are the README's and kvt(1)'s lines.
TEST_F(KvtBatch, JsonThatJqReadsNaturally) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/jq", X_OK) != 0)
    GTEST_SKIP() << "python3 and jq are needed (scripts/install-deps installs them)";
  // Two titles, of which the first counts in values (the file is rejected
  // for it), an unknown item, a time of 0 (every file's upload time) and
  // one that is set; a title with a control in an accepted file.
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("First")));
  items.push_back(item(ITEM_TITLE, text_bytes("Second")));
  items.push_back(item(0x1234, {1, 2}));
  dir.write("twice.out", finished(items, {'t'}));
  dir.write("c.out", upload("Same \x1b[2J name", "C:\\UP\\CON.TXT", {'c'}));
  const cli_result r = shell("exec \"$0\" a.out b.out c.out twice.out -x --json");
  ASSERT_EQ(r.status, 9) << r.err;
  dir.write("lines.json", r.out);
  const std::string python =
      "import json\n"
      "seen = []\n"
      "for line in open('lines.json'):\n"
      "  o = json.loads(line)\n"
      "  assert o['accepted'] == (o['verdict'] == 'accepted'), o\n"
      "  first = {}\n"
      "  for i in o['items']:\n"
      "    first.setdefault(i['key'], i['value'])\n"
      "  assert o['values'] == first, (o['values'], first)\n"
      "  x = o['extraction']\n"
      "  assert (x is None) == (not o['accepted']), o\n"
      "  assert x is None or x['done'] or x['failure'] != '', x\n"
      "  seen.append([o['file'], o['code'], sorted(o['values'])])\n"
      "print(json.dumps(seen))\n";
  dir.write("check.py", python);
  const cli_result py = shell("python3 check.py");
  ASSERT_EQ(py.status, 0) << py.err;
  const std::string mandatory =
      "\"body_checksum\", \"body_offset\", \"create_date\", \"file_extension\", \"file_name\", "
      "\"file_number\", \"file_size\", \"file_type\", \"header_checksum\", ";
  const std::string rest = "\"last_modified\", \"seu_flag\", \"title\", \"upload_time\"";
  const std::string with_name = mandatory + rest + ", \"user_filename\"";
  EXPECT_EQ(py.out, "[[\"a.out\", 0, [" + with_name + "]], [\"b.out\", 9, [" + with_name +
                        "]], [\"c.out\", 12, [" + with_name + "]], [\"twice.out\", 11, [" +
                        mandatory + "\"item_0x1234\", " + rest + "]]]\n");

  const struct {
    std::string filter;
    std::string out;
  } rows[] = {
      // The titles of the accepted files, as ASCII JSON strings.
      {"jq -a 'select(.accepted) | .values.title'", "\"Good\"\n\"Same \\u001b[2J name\"\n"},
      // The rejected files with their first fault.
      {"jq -ac 'select(.accepted | not) | [.file, .code, .faults[0].text]'",
       "[\"b.out\",9,\"body checksum 0xc3 differs from the body's sum 0xc4\"]\n"
       "[\"twice.out\",11,\"item 0x22 (title) stands twice, at offsets 77 and 85\"]\n"},
      // A count by verdict.
      {"jq -nc 'reduce inputs as $f ({}; .[$f.verdict] += 1)'",
       "{\"accepted\":2,\"rejected\":2}\n"},
      // Every failed extraction, with its reason.
      {"jq -ac 'select(.extraction.done == false) | [.file, .extraction.failure]'",
       "[\"c.out\",\"no safe name can be made of its user file name "
       "\\\"C:\\\\UP\\\\CON.TXT\\\"\"]\n"},
      // The first of two values; a time never set.
      {"jq -c 'select(.file == \"twice.out\") | .values.title, .values.upload_time, "
       ".values.create_date.utc'",
       "\"First\"\n{\"seconds\":0,\"utc\":null}\n\"1991-02-01T12:00:00Z\"\n"},
      {"jq -c '[.items[] | select(.id == 4660) | .key, .value]'",
       "[]\n[]\n[]\n[\"item_0x1234\",null]\n"},
      {"jq -c '.extraction'",
       "{\"done\":true,\"already_written\":false,\"target\":\"BODY.TXT\",\"failure\":\"\"}\nnull\n"
       "{\"done\":false,\"already_written\":false,\"target\":\"\",\"failure\":"
       "\"no safe name can be made of its user file name \\\"C:\\\\UP\\\\CON.TXT\\\"\"}\n"
       "null\n"},
  };
  for (const auto& row : rows) {
    const cli_result jq = shell(row.filter + " lines.json");
    EXPECT_EQ(jq.status, 0) << row.filter << jq.err;
    EXPECT_EQ(jq.out, row.out) << row.filter;
  }
}

}  // namespace
