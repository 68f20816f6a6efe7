// kvt run as a user runs it, on files that upwrap writes and on damaged
// copies of them: verdicts, codes, the command line, what is shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <upwrap/check.h>
#include <upwrap/upload_header.h>
#include "cli.h"
#include "codes.h"
#include "file_ptr.h"
#include "fixtures.h"
#include "kvt_cli.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

TEST_F(KvtCli, AcceptsWhatUpwrapWrites) {
  // Two MiB, with a pattern that shifts from one 512-byte block to the next: byte 0 is 0, while
  // byte 512 is 0 ^ 1 = 1. A block that is lost, doubled or swapped with its neighbour therefore
  // changes the contents, not just the length.
  bytes big(std::size_t{2} * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>(i ^ (i >> 9));
  // The rows run from an ordinary upload, through no answers and an empty body, to answers of 300
  // characters, more than the 255 that an item's one length byte can state. Whatever upwrap makes
  // of these, kvt has to accept the result.
  const struct {
    std::string answers;
    std::vector<std::string> switches;
    bytes body;
  } cases[] = {
      {"N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a', 'b', 'c'}},
      {"", {}, {}},
      {"S\nD\nT\nK\nBID\nB\n255\nkind\n255\npacker\n", {"/b", "/y"}, {0xFF, 0x00, 0x1A}},
      {std::string(300, 's') + "\n" + std::string(300, 'd') + "\n" + std::string(300, 't') + "\n" +
           std::string(300, 'k') + "\n" + std::string(300, 'b') + "\nx\n-1\n" +
           std::string(300, 'f') + "\n-1\n" + std::string(300, 'c') + "\n",
       {"/b", "/y"},
       big},
  };
  for (const auto& c : cases) {
    // The upload is copied to a name of its own, so that the expected line can name u.out
    // whichever row is running.
    dir.write("u.out", written_by_upwrap(c.answers, c.switches, c.body));
    const cli_result r = kvt({"u.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kvt: u.out: accepted\n");
    EXPECT_EQ(r.err, "");
    // The /s run repeats the check on the same file and must print nothing on standard output.
    EXPECT_EQ(kvt({"u.out", "/s"}).out, "");
  }
}

// Pins the whole listing, with a known text item and an id that kvt has no name for, shown as hex
// bytes. Upper-case /L here and lower-case /l below show that the case of a switch does not
// matter.
TEST_F(KvtCli, ListsItemsByName) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x30, {0x01, 0xAB, 0xFF}));
  items.push_back(item(ITEM_TITLE, {'H', 'i'}));
  // The expected numbers follow from the items. The magic and the mandatory items take 77 bytes,
  // item 0x30 takes 3 + 3, the title 3 + 2 and the terminator 3, so the body starts at 91 and the
  // file is 91 + 3 = 94 bytes long. The body checksum is 97 + 98 + 99 = 294 = 0x126.
  dir.write("list.out", finished(items, {'a', 'b', 'c'}));
  const cli_result r = kvt({"list.out", "/L"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The header checksum can be derived from the worked example's 0x6ce: file size and body offset
  // each grow by 11, item 0x30 adds 48 + 3 + 1 + 171 + 255 = 478 and the title 34 + 2 + 72 + 105 =
  // 213. Together that is 713 = 0x2c9, and 0x6ce + 0x2c9 = 0x997.
  EXPECT_EQ(r.out,
            "file number: 0x0\n"
            "file name:         \n"
            "file extension:    \n"
            "file size: 94\n"
            "create date: Fri Feb 01 12:00:00 1991\n"
            "last modified: Fri Feb 01 12:01:30 1991\n"
            "upload time: uninitialized\n"
            "seu flag: 0x00\n"
            "file type: 0x00\n"
            "body checksum: 0x126\n"
            "header checksum: 0x997\n"
            "body offset: 91\n"
            "item 0x30: 01 ab ff \n"
            "title: Hi\n"
            "kvt: list.out: accepted\n");
  EXPECT_EQ(kvt({"list.out", "/l", "/s"}).out, "");
}

TEST_F(KvtCli, WorkedExampleIsAccepted) {
  dir.write("example.out", WORKED_EXAMPLE);
  EXPECT_EQ(kvt({"example.out"}).status, 0);
}

// Each row builds one damaged file and names the exit code it must give. The file is then checked
// in four ways, plainly, with /s, through a pipe and with /j, and all four must agree on the code.
TEST_F(KvtCli, RejectsEachDamageWithItsOwnCode) {
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, bytes(5000, 'z'));
  // The header length is parsed from the file, not assumed, because the rows below cut and change
  // bytes at positions counted from it.
  const std::size_t header_length = parse_upload(good).header_length;
  ASSERT_GT(header_length, 80u);
  // Counted back from the header's end: the terminator takes 3 bytes, the keywords item "kw" 3 +
  // 2, and the title's value 5, which makes 13. The assertion below stops the test if the item
  // order or the answers change and the offset no longer meets the H.
  const std::size_t title_at = header_length - 13;  // inside the title "Hello"
  ASSERT_EQ(good[title_at], 'H');

  std::vector<bytes> no_seu = mandatory_items();
  // Index 7 counts from zero in the order of the items, with the file number at 0, and is the seu
  // flag. Index 8, replaced below, is the file type.
  no_seu.erase(no_seu.begin() + 7);
  std::vector<bytes> empty_priority = mandatory_items();
  std::vector<bytes> with_wide_file_type = mandatory_items();
  with_wide_file_type[8] = item(ITEM_FILE_TYPE, {0, 0});
  empty_priority.push_back(item(ITEM_PRIORITY, {}));

  // The files are made by functions, so each is built when its row runs; the lambdas hold good and
  // the item lists by reference. An empty first_fault means that the row pins the code alone, not
  // the wording.
  const struct {
    const char* what;
    std::function<bytes()> make;
    int code;
    std::string first_fault;  // the first line kvt names, after "kvt: bad.out: "
  } cases[] = {
      {"a body byte changed",
       [&] {
         // The body is 5000 bytes of 'z', 122 each: 610000, which modulo 65536 is 20176 = 0x4ed0.
         // Flipping the lowest bit makes one 'z' a '{', one higher, hence the 0x4ed1 in the
         // message.
         bytes b = good;
         b[header_length + 100] ^= 0x01;
         return b;
       },
       9, "body checksum 0x4ed0 differs from the body's sum 0x4ed1"},
      {"a header value byte changed",
       [&] {
         // The item keeps its length and its kind still accepts the text, so the chain stays whole
         // and the header's sum, now 2 higher, is what gives the change away.
         bytes b = good;
         b[title_at] = 'J';
         return b;
       },
       10, ""},
      {"the body cut short", [&] { return bytes(good.begin(), good.end() - 1); }, 8, ""},
      {"a byte appended",
       [&] {
         // A zero byte leaves the body's sum as it was, so nothing but the file size can show this
         // damage.
         bytes b = good;
         b.push_back(0);
         return b;
       },
       8, ""},
      {"the magic changed",
       [&] {
         bytes b = good;
         b[1] = 0x56;
         return b;
       },
       3, "does not begin with the magic bytes 0xaa 0x55"},
      {"no terminator",
       [&] { return bytes(good.begin(), good.begin() + static_cast<long>(header_length) - 3); }, 4,
       ""},
      // The library refuses to finish such a header: the item goes into a
      // finished one.
      {"an end item ahead of the terminator",
       [&] {
         // Offset 77 is where the mandatory items end: 2 magic bytes and 12 items. The stray item
         // has the end item's id but a length of 1, where the terminator that follows it has none,
         // so it does not count as the end of the chain.
         bytes b = finished(mandatory_items(), {});
         const bytes stray = item(ITEM_END, {1});
         b.insert(b.begin() + 77, stray.begin(), stray.end());
         return b;
       },
       4, "an end item of length 1 stands at offset 77, ahead of the terminator"},
      {"a mandatory item missing", [&] { return finished(no_seu, {'x'}); }, 5,
       "mandatory item 0x07 (seu flag) is missing"},
      {"a mandatory item of the wrong length", [&] { return finished(with_wide_file_type, {'x'}); },
       5, "mandatory item 0x08 (file type) has a value of 2 bytes, not 1"},
      {"a known item of a length its kind refuses", [&] { return finished(empty_priority, {}); }, 6,
       "item 0x18 (priority) at offset 77 has a value of 0 bytes, which its kind does not "
       "accept"},
      {"the body offset changed",
       [&] {
         // The body offset item stands at 72, and its value starts 3 bytes later, behind the id
         // and the length. Byte 75 is thus the low byte of the stored offset.
         bytes b = good;
         b[75] ^= 0x01;
         return b;
       },
       7, ""},
      {"the magic alone",
       [] {
         return bytes({0xAA, 0x55});
       },
       4, "ends before its header does: no terminator ends the item chain"},
      {"an empty file", [] { return bytes(); }, 3, ""},
      {"one byte", [] { return bytes({0xAA}); }, 3, ""},
  };
  for (const auto& c : cases) {
    dir.write("bad.out", c.make());
    const cli_result r = kvt({"bad.out"});
    EXPECT_EQ(r.status, c.code) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "kvt: bad.out: rejected, error code " + std::to_string(c.code) + "\n")
        << c.what;
    // Only the first line of standard error is compared; one damage can cause further faults,
    // whose lines a row does not list.
    if (!c.first_fault.empty()) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "kvt: bad.out: " + c.first_fault) << c.what;
    }
    EXPECT_NE(r.err, "") << c.what;
    const cli_result quiet = kvt({"bad.out", "/s"});
    EXPECT_EQ(quiet.status, c.code) << c.what;
    EXPECT_EQ(quiet.out + quiet.err, "") << c.what;
    // The same bytes through a pipe give the same verdict.
    const cli_result piped =
        dir.run({.argv = {"/bin/sh", "-c", "cat bad.out | \"$0\" -", kvt_path()},
                 .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(piped.status, c.code) << c.what << " through a pipe";
    // The lines must be the same but for the file's name, which is - on standard input; replacing
    // the name in the first run's output gives the expected text.
    EXPECT_EQ(piped.err, replaced(r.err, "bad.out", "-")) << c.what << " through a pipe";
    // The same verdict as one JSON object, its first fault the same line.
    const cli_result as_json = kvt({"bad.out", "/j"});
    EXPECT_EQ(as_json.status, c.code) << c.what;
    EXPECT_EQ(as_json.err, "") << c.what;
    // Parsing with exceptions off yields a discarded value for bad JSON, so the assertion below
    // can print the offending output under the row's name instead of ending the test by an
    // exception.
    const nlohmann::json object = nlohmann::json::parse(as_json.out, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << c.what << ": " << as_json.out;
    EXPECT_EQ(object["verdict"], "rejected") << c.what;
    EXPECT_EQ(object["code"], c.code) << c.what;
    // An ASSERT, because the next lines index the first fault, which a constant array must hold.
    ASSERT_FALSE(object["faults"].empty()) << c.what;
    if (!c.first_fault.empty()) {
      EXPECT_EQ(object["faults"][0]["text"], c.first_fault) << c.what;
    }
  }
}

TEST_F(KvtCli, FilesThatCannotBeRead) {
  fs::create_directory(dir / "adir");
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"missing.out", "kvt: missing.out: cannot be opened: No such file or directory\n"},
      {"adir", "kvt: adir: cannot be opened: it is a directory; -r checks the files in it\n"},
      {"nodir/x.out", "kvt: nodir/x.out: cannot be opened: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = kvt({c.name});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "kvt: " + c.name + ": rejected, error code 2\n");
    const cli_result quiet = kvt({c.name, "/s"});
    EXPECT_EQ(quiet.status, 2) << c.name;
    EXPECT_EQ(quiet.out + quiet.err, "") << c.name;
  }
  // A small file, read whole in one call, whose read fails: code 2 with
  // the system's reason, never a verdict on the bytes it did not give.
  if (access("/usr/bin/strace", X_OK) == 0) {
    dir.write("small.out", finished(mandatory_items(), {'b'}));
    const cli_result r =
        dir.run({.argv = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", "small.out", "-e",
                          "trace=read", "-e", "inject=read:error=EIO", kvt_path(), "small.out"},
                 .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("kvt: small.out: cannot be read: Input/output error\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "kvt: small.out: rejected, error code 2\n");
  }
}

// A help or version request wherever it stands, but only where no file
// stands at that name: a file that upwrap has just written is always
// checked.
TEST_F(KvtCli, UsageOrAFile) {
  const std::string usage_start = "usage: kvt [option]... <file>... [/s] [/l] [/j] [/x [<name>]]\n";
  const std::string version =
      "kvt " UPWRAP_VERSION_STRING " (libupwrap " UPWRAP_VERSION_STRING ")\n";
  const struct {
    std::vector<std::string> args;
    bool file_there;  // an upload file stands at the first argument's name
    int status;
    std::string out_start;
    std::string err_start;
  } cases[] = {
      {.args = {}, .status = 1, .err_start = usage_start},
      {.args = {"/?"}, .status = 0, .out_start = usage_start},
      {.args = {"-h"}, .status = 0, .out_start = usage_start},
      {.args = {"--help"}, .status = 0, .out_start = usage_start},
      {.args = {"--help"}, .file_there = true, .status = 0, .out_start = "kvt: --help: accepted\n"},
      // A request beside other words is no request: it would pass them by.
      {.args = {"--help", "/s"}, .status = 1},
      {.args = {"--help", "/s"}, .file_there = true, .status = 0},
      {.args = {"-h", "/l"},
       .status = 1,
       .err_start = "kvt: -h serves only alone, as the one argument\n"},
      {.args = {"--version"}, .status = 0, .out_start = version},
      {.args = {"--version", "nothing.out"},
       .status = 1,
       .err_start = "kvt: --version serves only alone, as the one argument\n"},
      {.args = {"bad.out", "--version"},
       .status = 1,
       .err_start = "kvt: --version serves only alone, as the one argument\n"},
      {.args = {"--version"},
       .file_there = true,
       .status = 0,
       .out_start = "kvt: --version: accepted\n"},
      {.args = {"/s"}, .status = 1},
      {.args = {"--json"}, .status = 1, .err_start = usage_start},
  };
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a'});
  for (const auto& c : cases) {
    const std::string name = c.args.empty() ? "" : c.args[0];
    // "/?" is a name at the root of the file system, which is not this
    // test's to write: its row holds only where nothing stands there.
    if (name == "/?") {
      if (fs::symlink_status("/?").type() != fs::file_type::not_found) {
        std::cout << "skipped: something stands at /? on this system\n";
        continue;
      }
    } else if (!name.empty()) {
      fs::remove(dir / name);
    }
    if (c.file_there) dir.write(name, good);
    dir.write("bad.out", bytes({'x'}));
    const cli_result r = kvt(c.args);
    const std::string what = c.args.empty() ? "no argument" : name + (c.file_there ? " there" : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << what;
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << what;
    if (c.err_start.empty()) {
      EXPECT_EQ(r.err, "") << what;
    }
  }
  // The usage lists every exit code.
  fs::remove(dir / "--help");
  const std::string usage = kvt({"--help"}).out;
  for (int code = 0; code <= 13; ++code) {
    char line[16];
    std::snprintf(line, sizeof line, "\n  %2d  ", code);
    EXPECT_NE(usage.find(line), std::string::npos) << code;
  }
}

// A verdict that cannot reach standard output is lost: the run fails with
// a code of its own over every verdict, as cat and sha256sum fail.
TEST_F(KvtCli, AFailingStandardOutputIsAFailure) {
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a'});
  dir.write("good.out", good);
  dir.write("bad.out", bytes({'x'}));
  const std::string full = "kvt: standard output: No space left on device\n";
  const struct {
    std::string command;  // $0 is kvt
    int status;
    std::string err;
  } cases[] = {
      {"exec \"$0\" good.out > /dev/full", 13, full},
      {"exec \"$0\" bad.out > /dev/full", 13, full},
      {"exec \"$0\" --version > /dev/full", 13, full},
      {"exec \"$0\" -j good.out > /dev/full", 13, full},
      {"exec \"$0\" bad.out /s > /dev/full", 3, ""},
      // A reader gone, with SIGPIPE ignored as a parent may leave it.
      {"exec python3 -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); "
       "sys.exit(subprocess.run(sys.argv[1:], stdout=w, restore_signals=False).returncode)' "
       "\"$0\" good.out good.out",
       13,
       "kvt: 2 files checked: 2 accepted, 0 rejected, 0 not extracted; 0 skipped\n"
       "kvt: standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = dir.run(
        {.argv = {"/bin/sh", "-c", c.command, kvt_path()}, .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err)
        << c.command;
  }
}

// Every exit code of kvt's table stands in the manual page and in the
// README, which list them by hand.
TEST(KvtCodes, EveryCodeIsDocumented) {
  // A file that cannot be opened gives an empty text, not an error; the two assertions on empty
  // texts turn that into a failure.
  const auto text_of = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
  };
  const std::string manual = text_of(std::string(SOURCE_DIR) + "/man/kvt.1");
  const std::string readme = text_of(std::string(SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  // Both searches start at the heading of the list, so that a match in an earlier section does not
  // count. They run on to the end of the text, not to the end of the section.
  const std::size_t exit_status = manual.find(".SH EXIT STATUS");
  const std::size_t kvt_codes = readme.find("| Code | Fault |");
  ASSERT_NE(exit_status, std::string::npos);
  ASSERT_NE(kvt_codes, std::string::npos);
  for (const kvt_code_text& c : KVT_CODES) {
    const std::string code = std::to_string(c.code);
    // The code is matched with what surrounds it, a newline in the manual and the cell borders in
    // the README; otherwise code 1 would be found inside 10, 11 or 12.
    EXPECT_NE(manual.find(".TP\n.B " + code + "\n", exit_status), std::string::npos)
        << "kvt.1 lacks code " << code;
    EXPECT_NE(readme.find("\n| " + code + " | ", kvt_codes), std::string::npos)
        << "README lacks code " << code;
  }
}

// PATH holds kvt's directory here, so upwrap runs kvt on what it has just written. The verdict
// names ./--help, a form that cannot be taken for the option, and the absence of "usage:" shows
// that no help text was printed in its place.
TEST_F(KvtCli, UpwrapsOutputNamedLikeAHelpRequestIsChecked) {
  dir.write("in.txt", std::string("text"));
  const cli_result r = dir.run({.argv = {upwrap_path(), "in.txt", "/o", "--help"},
                                .input = "N0CALL\nALL\nHello\nkw\n0\n0\n",
                                .env = {{"PATH", fs::path(kvt_path()).parent_path().string()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("kvt: ./--help: accepted\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
}

// Input that cannot seek is checked like a file: the verdict and the lines
// are those of the same bytes in a regular file.
TEST_F(KvtCli, StreamsThatCannotSeek) {
  // Three MiB is far more than a pipe holds at a time, so kvt gets the file in many pieces and
  // cannot have it all at hand when it starts.
  bytes big(std::size_t{3} * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
  dir.write("good.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, big));
  bytes cut = dir.read("good.out");
  cut.resize(cut.size() - 1);
  dir.write("cut.out", cut);
  // Made once, ahead of the table; the FIFO row needs it to be there before its writer starts,
  // since the redirection would otherwise create a regular file by that name.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // In the FIFO row, kvt's status is kept in s because wait sets $? anew; the wait reaps the
  // background writer before the shell ends. In the listing row, the status is tail's, not kvt's,
  // so there it is the output that carries the test.
  const struct {
    const char* what;
    std::string script;  // $0 is kvt
    int status;
    std::string out;
  } cases[] = {
      {"standard input as -", "cat good.out | \"$0\" -", 0, "kvt: -: accepted\n"},
      {"/dev/stdin", "cat good.out | \"$0\" /dev/stdin", 0, "kvt: /dev/stdin: accepted\n"},
      {"a FIFO", "cat good.out > fifo & \"$0\" fifo; s=$?; wait; exit $s", 0,
       "kvt: fifo: accepted\n"},
      {"a cut file through a pipe", "cat cut.out | \"$0\" -", 8,
       "kvt: -: rejected, error code 8\n"},
      {"an empty pipe", "\"$0\" - < /dev/null", 3, "kvt: -: rejected, error code 3\n"},
      {"a listing through a pipe", "cat good.out | \"$0\" - /l | tail -n 3", 0,
       "title: Hello\nkeywords: kw\nkvt: -: accepted\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = dir.run(
        {{"/bin/bash", "-c", c.script, kvt_path()}, "", false, {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

// Items of unlisted ids that fill a header of mandatory items to exactly
// length bytes, terminator included.
std::vector<bytes> items_to_fill(std::size_t length) {
  std::vector<bytes> items = mandatory_items();
  std::size_t at = header_of(items).size();
  while (at < length) {
    // An item is 3 bytes and its value; the last one takes what is left,
    // so none is left shorter than an item.
    const std::size_t left = length - at;
    const std::size_t value = left > 258 + 3 ? 255 : left - 3;
    items.push_back(item(0x4000, bytes(value, 'f')));
    at += 3 + value;
  }
  return items;
}

// Around the 64 KiB where kvt switches from a file read whole to a stream,
// and at the header's 65,535-byte bound: a file and the same bytes through
// a pipe get the same lines and the same code.
TEST_F(KvtCli, AFileAndAPipeAgreeAtTheEdges) {
  const std::vector<bytes> mandatory = mandatory_items();
  const std::size_t header = header_of(mandatory).size();
  const auto of_size = [&](std::size_t total) {
    return finished(mandatory, bytes(total - header, 'b'));
  };
  bytes no_terminator = header_of(items_to_fill(65538));
  no_terminator.resize(no_terminator.size() - 3);
  const struct {
    const char* what;
    bytes file;
    int code;
  } cases[] = {
      {"65,535 bytes", of_size(65535), 0},
      {"65,536 bytes", of_size(65536), 0},
      {"65,537 bytes", of_size(65537), 0},
      {"a header of 65,535 bytes", finished(items_to_fill(65535), {'b'}), 0},
      {"a header of 65,536 bytes", header_of(items_to_fill(65536)), 4},
      {"no terminator within 64 KiB", no_terminator, 4},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.what;
    dir.write("edge.out", c.file);
    const cli_result file = kvt({"edge.out", "/l"});
    EXPECT_EQ(file.status, c.code) << c.what << "\n" << file.err;
    const cli_result piped =
        dir.run({.argv = {"/bin/sh", "-c", "cat edge.out | \"$0\" - /l", kvt_path()},
                 .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(piped.status, c.code) << c.what;
    EXPECT_EQ(piped.out, replaced(file.out, "kvt: edge.out:", "kvt: -:")) << c.what;
    EXPECT_EQ(piped.err, replaced(file.err, "kvt: edge.out:", "kvt: -:")) << c.what;
  }
}

// No byte below 0x20, and no 0x7F, reaches the terminal raw: not from an
// item's value, not from the file's own name.
TEST_F(KvtCli, ControlCharactersAreShownEscaped) {
  // Escaped bytes and characters that must stay readable are mixed on purpose: the accented letter
  // and the no-break space, the first character past the C1 range, are expected back as they are.
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("\x1b[2Jred\x07 caf\xc3\xa9 \x7f")));
  items.push_back(item(ITEM_KEYWORDS, text_bytes("tab\there")));
  // A CSI as a C1 control, and a right-to-left override that would show
  // "txt.exe" as "exe.txt".
  items.push_back(item(ITEM_BID, text_bytes("csi\xc2\x9b"
                                            "2J nbsp\xc2\xa0")));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("a\xe2\x80\xaetxt.exe \xe2\x81\xa6x")));
  const bytes file = finished(items, {'b'});
  const std::string name = "evil\x1b]0;x\x07.out";
  dir.write(name, file);
  const cli_result r = kvt({name, "/l"});
  EXPECT_EQ(r.status, 0);
  const std::string shown_name = "evil\\x1b]0;x\\x07.out";
  EXPECT_NE(r.out.find("title: \\x1b[2Jred\\x07 caf\xc3\xa9 \\x7f\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("keywords: tab\\x09here\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bid: csi\\xc2\\x9b2J nbsp\xc2\xa0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": a\\xe2\\x80\\xaetxt.exe \\xe2\\x81\\xa6x\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kvt: " + shown_name + ": accepted\n"), std::string::npos) << r.out;
  // Bytes from 0x80 up pass here, since they occur in valid UTF-8. The C1 control and the override
  // consist of such bytes, so the next loop looks for them by their whole sequences.
  for (const char c : r.out + r.err)
    EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
        << "raw byte " << static_cast<int>(static_cast<unsigned char>(c));
  for (const std::string& raw : {std::string("\xc2\x9b"), std::string("\xe2\x80\xae")})
    EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << "a raw control";
  // A fault line names the file the same way.
  bytes damaged = file;
  // Changes the single body byte from 'b' to 'c', so the body's sum no longer agrees and a fault
  // line is printed. The prefix compared below is "kvt: ", 5 characters, the shown name, and ": ",
  // 2 more.
  damaged.back() ^= 1;
  dir.write(name, damaged);
  EXPECT_EQ(kvt({name}).err.substr(0, 5 + shown_name.size() + 2), "kvt: " + shown_name + ": ");
}

// A lone byte 0x80 to 0x9F is a C1 control to a terminal in an 8-bit
// character set (0x9D ends a title sequence); a backslash is shown doubled,
// so that no two names print the same line.
TEST_F(KvtCli, LoneC1BytesAndBackslashesAreShownApart) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("osc\x9d"
                                              "0;x\x07 M\x81nchen \xc3\xbc")));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\UP\\A.TXT")));
  const bytes file = finished(items, {'b'});
  dir.write("a\\x0ab.out", file);
  dir.write("a\nb.out", file);
  const cli_result r = kvt({"a\\x0ab.out", "a\nb.out", "/l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("title: osc\\x9d0;x\\x07 M\\x81nchen \xc3\xbc\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": C:\\\\UP\\\\A.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kvt: a\\\\x0ab.out: accepted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kvt: a\\x0ab.out: accepted\n"), std::string::npos) << r.out;
  for (const char c : r.out + r.err) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F) << "raw byte " << int{byte};
  }
  // The JSON carries the bytes as they are.
  const nlohmann::json object = nlohmann::json::parse(kvt({"a\\x0ab.out", "/j"}).out);
  EXPECT_EQ(object["file"], "a\\x0ab.out");
  EXPECT_EQ(object["values"]["user_filename"], "C:\\UP\\A.TXT");
}

// A catalogued item that stands twice is a fault of its own, whether or
// not the two agree, with both offsets.
TEST_F(KvtCli, AnItemThatStandsTwice) {
  // The offsets follow from the layout: the magic and the mandatory items fill 77 bytes, so an
  // extra item stands at 77. A title is not mandatory, so the test adds two; the first, "one",
  // takes 3 + 3 bytes and puts the second at 83. The second body checksum, 0x62, equals the real
  // sum of the body 'b', which covers copies that agree.
  const struct {
    const char* what;
    bytes extra;
    std::string line;
  } cases[] = {
      {"a second file size", item(ITEM_FILE_SIZE, {1, 0, 0, 0}),
       "item 0x04 (file size) stands twice, at offsets 26 and 77"},
      {"a second body offset", item(ITEM_BODY_OFFSET, {0, 0}),
       "item 0x0b (body offset) stands twice, at offsets 72 and 77"},
      {"a second body checksum", item(ITEM_BODY_CHECKSUM, {0x62, 0}),
       "item 0x09 (body checksum) stands twice, at offsets 62 and 77"},
      {"a second header checksum", item(ITEM_HEADER_CHECKSUM, {0, 0}),
       "item 0x0a (header checksum) stands twice, at offsets 67 and 77"},
      {"a second title", item(ITEM_TITLE, text_bytes("two")),
       "item 0x22 (title) stands twice, at offsets 77 and 83"},
  };
  for (const auto& c : cases) {
    std::vector<bytes> items = mandatory_items();
    // The first byte of an item is the low byte of its id, which is enough to tell the title from
    // the other rows.
    if (c.extra[0] == ITEM_TITLE) items.push_back(item(ITEM_TITLE, text_bytes("one")));
    items.push_back(c.extra);
    dir.write("twice.out", finished(items, {'b'}));
    const cli_result r = kvt({"twice.out"});
    EXPECT_EQ(r.status, 11) << c.what << "\n" << r.err;
    // The line is searched for anywhere in the output, not compared whole, because a second value
    // that disagrees may bring other faults with it.
    EXPECT_NE(r.err.find("kvt: twice.out: " + c.line + "\n"), std::string::npos) << c.what << "\n"
                                                                                 << r.err;
  }
  // An unlisted id may stand twice.
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x30, {1}));
  items.push_back(item(0x30, {2}));
  dir.write("twice.out", finished(items, {'b'}));
  EXPECT_EQ(kvt({"twice.out"}).status, 0);
}

// Several files in one call: each under its own name, the lowest code of the
// rejected ones as the exit code.
TEST_F(KvtCli, SeveralFiles) {
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a', 'b'});
  fs::create_directories(dir / "sub");
  dir.write("a.out", good);
  dir.write("sub/b.out", good);
  bytes bad_sum = good;
  bad_sum.back() ^= 1;
  dir.write("c.out", bad_sum);
  dir.write("d.out", bytes({'x'}));
  // An absolute path must come back in the verdict just as it was given, not shortened to the
  // file's name.
  const std::string abs = (dir / "sub/b.out").string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"a.out", abs}, 0, "kvt: a.out: accepted\nkvt: " + abs + ": accepted\n"},
      {{"a.out", "c.out", "d.out"},
       3,
       "kvt: a.out: accepted\nkvt: c.out: rejected, error code 9\nkvt: d.out: rejected, error code "
       "3\n"},
      {{"c.out", "/S", "a.out"}, 9, ""},
      {{"a.out", "missing.out"},
       2,
       "kvt: a.out: accepted\nkvt: missing.out: rejected, error code 2\n"},
      {{"d.out", "/L", "a.out"}, 3, ""},
  };
  for (const auto& c : cases) {
    const cli_result r = kvt(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    // Rows without an expected output, those with /S or /L, check the exit status alone and show
    // that a switch may stand between two files.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[1];
    }
  }
  // The lowest code wins wherever it stands, and an accepted file (code 0)
  // never counts as the lowest.
  bytes bad_magic = good;
  bad_magic[0] = 0;
  dir.write("e.out", bad_magic);  // 3
  dir.write("m.out", [&] {        // 8: a byte past the stated size
    bytes longer = good;
    longer.push_back('z');
    return longer;
  }());
  // Codes by file: a is 0, e is 3, m is 8 and c is 9. For a, m, c the result is 8: the 0 of the
  // accepted file is passed over and 8 is below 9. With three accepted files it is 0.
  const struct {
    std::vector<std::string> files;
    int status;
  } orders[] = {
      {{"e.out", "c.out", "m.out"}, 3}, {{"c.out", "e.out", "m.out"}, 3},
      {{"c.out", "m.out", "e.out"}, 3}, {{"a.out", "m.out", "c.out"}, 8},
      {{"c.out", "a.out", "m.out"}, 8}, {{"m.out", "a.out", "a.out"}, 8},
      {{"a.out", "a.out", "c.out"}, 9}, {{"a.out", "a.out", "a.out"}, 0},
  };
  for (const auto& o : orders) {
    std::vector<std::string> args = o.files;
    args.push_back("/s");
    EXPECT_EQ(kvt(args).status, o.status) << o.files[0] << " " << o.files[1] << " " << o.files[2];
  }

  // The listing of each file stands above its own verdict.
  const std::string listed = kvt({"a.out", "/l", "sub/b.out"}).out;
  // The search for the second listing starts at the first verdict, so the first file's own "file
  // number" line, which stands above that verdict, cannot satisfy it.
  const std::size_t first = listed.find("kvt: a.out: accepted\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(listed.find("file number: 0x0\n", first), std::string::npos);
  const std::string last = "kvt: sub/b.out: accepted\n";
  // Guards the subtraction below: with a shorter output, the unsigned difference would wrap round
  // to a huge start position.
  ASSERT_GT(listed.size(), last.size());
  EXPECT_EQ(listed.substr(listed.size() - last.size()), last);
}

}  // namespace
