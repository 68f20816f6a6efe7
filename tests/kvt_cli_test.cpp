// kvt run as a user runs it, on files that upwrap writes and on damaged
// copies of them.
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

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class KvtCli : public testing::Test {
 protected:
  temp_dir dir;

  // The temporary files of extractions left in the directory, by name.
  std::string temporaries_left() const {
    std::string left;
    for (const auto& entry : fs::directory_iterator(dir.path))
      if (entry.path().filename().string().find(".kvt-part") != std::string::npos)
        left += entry.path().filename().string() + " ";
    return left;
  }

  // The names in the test's folder.
  std::set<std::string> names_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path))
      names.insert(entry.path().filename().string());
    return names;
  }

  cli_result kvt(std::vector<std::string> args) {
    args.insert(args.begin(), kvt_path());
    cli_result r = dir.run({.argv = args});
    EXPECT_EQ(r.signal, 0) << "kvt was ended by a signal";
    return r;
  }

  // An upload file written by upwrap itself.
  bytes written_by_upwrap(const std::string& answers, std::vector<std::string> switches,
                          const bytes& body) {
    dir.write("in.bin", body);
    fs::remove(dir / "in.out");
    std::vector<std::string> args = {upwrap_path(), "in.bin", "/s"};
    args.insert(args.end(), switches.begin(), switches.end());
    const cli_result r =
        dir.run({.argv = args, .input = answers, .env = {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(r.status, 0);
    return dir.read("in.out");
  }
};

TEST_F(KvtCli, AcceptsWhatUpwrapWrites) {
  bytes big(std::size_t{2} * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>(i ^ (i >> 9));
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
    dir.write("u.out", written_by_upwrap(c.answers, c.switches, c.body));
    const cli_result r = kvt({"u.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kvt: u.out: accepted\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kvt({"u.out", "/s"}).out, "");
  }
}

TEST_F(KvtCli, ListsItemsByName) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x30, {0x01, 0xAB, 0xFF}));
  items.push_back(item(ITEM_TITLE, {'H', 'i'}));
  dir.write("list.out", finished(items, {'a', 'b', 'c'}));
  const cli_result r = kvt({"list.out", "/L"});
  EXPECT_EQ(r.status, 0) << r.err;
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

TEST_F(KvtCli, RejectsEachDamageWithItsOwnCode) {
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, bytes(5000, 'z'));
  const std::size_t header_length = parse_upload(good).header_length;
  ASSERT_GT(header_length, 80u);
  const std::size_t title_at = header_length - 13;  // inside the title "Hello"
  ASSERT_EQ(good[title_at], 'H');

  std::vector<bytes> no_seu = mandatory_items();
  no_seu.erase(no_seu.begin() + 7);
  std::vector<bytes> empty_priority = mandatory_items();
  std::vector<bytes> with_wide_file_type = mandatory_items();
  with_wide_file_type[8] = item(ITEM_FILE_TYPE, {0, 0});
  empty_priority.push_back(item(ITEM_PRIORITY, {}));

  const struct {
    const char* what;
    std::function<bytes()> make;
    int code;
    std::string first_fault;  // the first line kvt names, after "kvt: bad.out: "
  } cases[] = {
      {"a body byte changed",
       [&] {
         bytes b = good;
         b[header_length + 100] ^= 0x01;
         return b;
       },
       9, "body checksum 0x4ed0 differs from the body's sum 0x4ed1"},
      {"a header value byte changed",
       [&] {
         bytes b = good;
         b[title_at] = 'J';
         return b;
       },
       10, ""},
      {"the body cut short", [&] { return bytes(good.begin(), good.end() - 1); }, 8, ""},
      {"a byte appended",
       [&] {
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
    EXPECT_EQ(piped.err, replaced(r.err, "bad.out", "-")) << c.what << " through a pipe";
    // The same verdict as one JSON object, its first fault the same line.
    const cli_result as_json = kvt({"bad.out", "/j"});
    EXPECT_EQ(as_json.status, c.code) << c.what;
    EXPECT_EQ(as_json.err, "") << c.what;
    const nlohmann::json object = nlohmann::json::parse(as_json.out, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << c.what << ": " << as_json.out;
    EXPECT_EQ(object["verdict"], "rejected") << c.what;
    EXPECT_EQ(object["code"], c.code) << c.what;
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
  const std::size_t exit_status = manual.find(".SH EXIT STATUS");
  const std::size_t kvt_codes = readme.find("| Code | Fault |");
  ASSERT_NE(exit_status, std::string::npos);
  ASSERT_NE(kvt_codes, std::string::npos);
  for (const kvt_code_text& c : KVT_CODES) {
    const std::string code = std::to_string(c.code);
    EXPECT_NE(manual.find(".TP\n.B " + code + "\n", exit_status), std::string::npos)
        << "kvt.1 lacks code " << code;
    EXPECT_NE(readme.find("\n| " + code + " | ", kvt_codes), std::string::npos)
        << "README lacks code " << code;
  }
}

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
  bytes big(std::size_t{3} * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
  dir.write("good.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, big));
  bytes cut = dir.read("good.out");
  cut.resize(cut.size() - 1);
  dir.write("cut.out", cut);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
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
  for (const char c : r.out + r.err)
    EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
        << "raw byte " << static_cast<int>(static_cast<unsigned char>(c));
  for (const std::string& raw : {std::string("\xc2\x9b"), std::string("\xe2\x80\xae")})
    EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << "a raw control";
  // A fault line names the file the same way.
  bytes damaged = file;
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
    if (c.extra[0] == ITEM_TITLE) items.push_back(item(ITEM_TITLE, text_bytes("one")));
    items.push_back(c.extra);
    dir.write("twice.out", finished(items, {'b'}));
    const cli_result r = kvt({"twice.out"});
    EXPECT_EQ(r.status, 11) << c.what << "\n" << r.err;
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
  const std::size_t first = listed.find("kvt: a.out: accepted\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(listed.find("file number: 0x0\n", first), std::string::npos);
  const std::string last = "kvt: sub/b.out: accepted\n";
  ASSERT_GT(listed.size(), last.size());
  EXPECT_EQ(listed.substr(listed.size() - last.size()), last);
}

// /x writes the body of an accepted file to a new file, checked against the
// body checksum; nothing is written over anything, or from a rejected file,
// and nothing half-written is left.
TEST_F(KvtCli, BodyTakenOut) {
  const bytes body = {'h', 'e', 'l', 'l', 'o', 0x00, 0x1A, '\r', '\n'};
  const auto upload_of = [&](const std::string& user_name) {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_USER_FILENAME, text_bytes(user_name)));
    return finished(items, body);
  };
  const struct {
    const char* what;
    std::string user_name;  // the user file name item
    std::vector<std::string> switches;
    int status;
    std::string written;  // where the body lands; empty: nowhere
    std::string line;     // the /x line: on stdout when written, else on stderr
  } cases[] = {
      {.what = "a name given",
       .user_name = "C:\\DATA\\MSG.TXT",
       .switches = {"/x", "given.bin"},
       .status = 0,
       .written = "given.bin",
       .line = "kvt: u.out: body written to given.bin\n"},
      {.what = "the user file name's last part",
       .user_name = "C:\\DATA\\MSG.TXT",
       .switches = {"/X"},
       .status = 0,
       .written = "MSG.TXT",
       .line = "kvt: u.out: body written to MSG.TXT\n"},
      {.what = "a path by slashes",
       .user_name = "../../etc/passwd",
       .switches = {"/x"},
       .status = 0,
       .written = "passwd",
       .line = "kvt: u.out: body written to passwd\n"},
      {.what = "a drive alone",
       .user_name = "D:notes.txt",
       .switches = {"/x"},
       .status = 0,
       .written = "notes.txt",
       .line = "kvt: u.out: body written to notes.txt\n"},
      {.what = "dots",
       .user_name = "dir/..",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"dir/..\"\n"},
      {.what = "ends in a slash",
       .user_name = "dir/",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"dir/\"\n"},
      {.what = "a device name",
       .user_name = "c:\\con.txt",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"c:\\\\con.txt\"\n"},
      {.what = "COM1", .user_name = "COM1", .switches = {"/x"}, .status = 12},
      {.what = "a superscript COM", .user_name = "COM\xc2\xb9", .switches = {"/x"}, .status = 12},
      {.what = "a program run from here",
       .user_name = "C:\\BIN\\KVT.EXE",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"C:\\\\BIN\\\\KVT.EXE\"\n"},
      {.what = "a dot-file",
       .user_name = "/home/op/.bashrc",
       .switches = {"/x"},
       .status = 0,
       .written = "bashrc",
       .line = "kvt: u.out: body written to bashrc\n"},
      {.what = "a program by another extension",
       .user_name = "kvt.js",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"kvt.js\"\n"},
      {.what = "a script host's program",
       .user_name = "UpWrap.wsf",
       .switches = {"/x"},
       .status = 12},
      {.what = "a program behind two extensions",
       .user_name = "kvt.tar.gz",
       .switches = {"/x"},
       .status = 12},
      {.what = "an option",
       .user_name = "--checkpoint-action=exec=sh s.sh",
       .switches = {"/x"},
       .status = 0,
       .written = "checkpoint-action=exec=sh s.sh",
       .line = "kvt: u.out: body written to checkpoint-action=exec=sh s.sh\n"},
      {.what = "dots and dashes",
       .user_name = "-.-rf",
       .switches = {"/x"},
       .status = 0,
       .written = "rf",
       .line = "kvt: u.out: body written to rf\n"},
      {.what = "an option given by the user",
       .user_name = "x",
       .switches = {"/x", "./-rf"},
       .status = 0,
       .written = "-rf",
       .line = "kvt: u.out: body written to ./-rf\n"},
      {.what = "a right-to-left override",
       .user_name = "invoice\xe2\x80\xae"
                    "fdp.exe",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"invoice\\xe2\\x80\\xaefdp.exe\"\n"},
      {.what = "a C1 control", .user_name = "a\xc2\x9b.txt", .switches = {"/x"}, .status = 12},
      {.what = "a zero-width space",
       .user_name = "in\xe2\x80\x8bvoice.pdf",
       .switches = {"/x"},
       .status = 12},
      {.what = "a lone high byte",
       .user_name = "a\x9b.txt",
       .switches = {"/x"},
       .status = 0,
       .written = "a\x9b.txt",
       // Written as it stands, but shown inert: a lone 0x9B is a CSI to
       // a terminal in an 8-bit character set.
       .line = "kvt: u.out: body written to a\\x9b.txt\n"},
      {.what = "a dot-file given by the user",
       .user_name = "x",
       .switches = {"/x", ".given"},
       .status = 0,
       .written = ".given",
       .line = "kvt: u.out: body written to .given\n"},
      {.what = "a control character",
       .user_name = "a\x1b.txt",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: no safe name can be made of its user file name "
               "\"a\\x1b.txt\"\n"},
      {.what = "a name that stands already",
       .user_name = "taken.txt",
       .switches = {"/x"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: taken.txt already exists\n"},
      {.what = "a name given that stands already",
       .user_name = "x",
       .switches = {"/x", "taken.txt"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: taken.txt already exists\n"},
      {.what = "a directory that does not exist",
       .user_name = "x",
       .switches = {"/x", "nodir/b.bin"},
       .status = 12,
       .line = "kvt: u.out: body not extracted: nodir/b.bin cannot be created: No such file or "
               "directory\n"},
  };
  std::vector<std::string> written_names;
  for (const auto& c : cases)
    if (!c.written.empty()) written_names.push_back(c.written);
  for (const auto& c : cases) {
    for (const std::string& name : written_names)
      fs::remove(dir / name);
    dir.write("taken.txt", std::string("kept"));
    dir.write("u.out", upload_of(c.user_name));
    std::vector<std::string> args = {"u.out"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const std::set<std::string> before = names_in_folder();
    const cli_result r = kvt(args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    if (c.written.empty()) {
      EXPECT_EQ(names_in_folder(), before) << c.what << ": the folder holds something new";
    }
    if (!c.written.empty()) {
      EXPECT_EQ(dir.read(c.written), body) << c.what;
      EXPECT_EQ(r.out, "kvt: u.out: accepted\n" + c.line) << c.what;
    } else {
      EXPECT_EQ(r.out, "kvt: u.out: accepted\n") << c.what;
      if (!c.line.empty()) {
        EXPECT_EQ(r.err, c.line) << c.what;
      }
    }
    EXPECT_EQ(dir.read("taken.txt"), text_bytes("kept")) << c.what;
    EXPECT_EQ(temporaries_left(), "") << c.what;
    const cli_result quiet = kvt([&] {
      // /s ahead of /x: were /x to take the next argument as its name, the
      // body would still land in this folder.
      std::vector<std::string> a = args;
      a.insert(a.begin() + 1, "/s");
      for (const std::string& name : written_names)
        fs::remove(dir / name);
      return a;
    }());
    EXPECT_EQ(quiet.status, c.status) << c.what;
    EXPECT_EQ(quiet.out + quiet.err, "") << c.what;
  }

  // A rejected file is never extracted, also when its fault shows only at
  // the body's end; from a pipe alike.
  bytes damaged = upload_of("MSG.TXT");
  damaged.back() ^= 1;
  dir.write("bad.out", damaged);
  for (const std::string& script :
       {std::string("\"$0\" bad.out /x"), std::string("cat bad.out | \"$0\" - /x")}) {
    const std::set<std::string> before = names_in_folder();
    const cli_result r = dir.run(
        {.argv = {"/bin/sh", "-c", script, kvt_path()}, .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(r.status, 9) << script;
    EXPECT_FALSE(dir.exists("MSG.TXT")) << script;
    EXPECT_EQ(names_in_folder(), before) << script << ": the folder holds something new";
  }
  // No user file name: a name must be given.
  dir.write("plain.out", finished(mandatory_items(), body));
  const cli_result r = kvt({"plain.out", "/x"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err,
            "kvt: plain.out: body not extracted: it has no user file name; name one "
            "after /x\n");
}

// A write that fails leaves nothing half-written, and says the system's
// reason.
// A file renamed over the target once kvt has named the body there (kvt
// stands stopped after its link until it is done) is someone else's: told,
// code 12, and left alone.
TEST_F(KvtCli, ATargetReplacedAfterItIsNamed) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  dir.write("good.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a', 'b'}));
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c",
                "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P body.bin -e trace=link "
                "-e inject=link:signal=SIGSTOP \"$0\" good.out /x body.bin & st=$!\n"
                "i=0; until [ -e body.bin ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                "printf other > other.tmp && mv other.tmp body.bin\n"
                "k=$(cat /proc/$st/task/$st/children)\n"
                "while kill -0 $k 2>/dev/null; do kill -CONT $k; sleep 0.05; done; wait $st",
                kvt_path()},
       .env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 12) << r.out << r.err;
  EXPECT_NE(r.err.find("kvt: good.out: body not extracted: body.bin was replaced by another file "
                       "while it was written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("body.bin"), text_bytes("other"));
  EXPECT_EQ(temporaries_left(), "");
}

// On a file system with neither hard links nor a rename that refuses to
// replace (a FUSE passthrough without them), the target is created where
// nothing stands and the checked body copied into it: a file written at
// the name while kvt names the body (strace holding kvt after its last look
// at the name) is never replaced.
TEST_F(KvtCli, NeverOverAnotherFileWithoutLinks) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing";
  if (dir.run({.argv = {"/usr/bin/python3", "-c", "import fusepy"}}).status != 0)
    GTEST_SKIP() << "python3-fusepy is needed (scripts/install-deps installs it)";
  dir.write("good.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a', 'b'}));
  fs::create_directories(dir / "back");
  fs::create_directories(dir / "mnt");
  dir.write("back/ready", std::string());
  const std::string script =
      "/usr/bin/python3 \"$1\" back mnt & fs=$!\n"
      "i=0; until [ -e mnt/ready ] || [ $i -ge 100 ]; do sleep 0.05; i=$((i+1)); done\n"
      "[ -e mnt/ready ] || { kill $fs; exit 99; }\n"
      "cd mnt\n"
      "( sleep 0.5; set -C; printf other > body.bin && : > ../wrote ) & w=$!\n"
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P body.bin -e "
      "trace=newfstatat,lstat,statx "
      "-e inject=newfstatat,lstat,statx:delay_exit=1000000:when=2 \"$0\" ../good.out /x body.bin"
      "; s=$?\n"
      "wait $w; cd ..; umount mnt || fusermount3 -u mnt; wait $fs; exit $s\n";
  const cli_result r = dir.run({.argv = {"/bin/sh", "-c", script, kvt_path(),
                                         std::string(SOURCE_DIR) + "/tests/passthrough_fs.py"},
                                .env = {{"PATH", "/usr/bin:/bin"}}});
  if (r.status == 99) GTEST_SKIP() << "no FUSE mount can be made here: " << r.err;
  if (dir.exists("wrote")) {
    EXPECT_EQ(dir.read("back/body.bin"), text_bytes("other")) << "the other file was replaced";
    EXPECT_EQ(r.status, 12) << r.out << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("back/body.bin"), bytes({'a', 'b'}));
  }
  EXPECT_FALSE(dir.exists("back/body.bin.kvt-part"));
}

TEST_F(KvtCli, AFailedExtractionLeavesNothing) {
  dir.write("in.bin", bytes(20000, 'q'));
  dir.write("u.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, bytes(20000, 'q')));
  const std::string temporary = (fs::canonical(dir.path) / "body.bin.kvt-part").string();
  const std::string strace = "/usr/bin/strace -qq -o /dev/null -P " + temporary + " ";
  const struct {
    const char* what;
    std::string run;  // the shell's words before "$0" (kvt)
    std::string reason;
    bool needs_strace;
  } cases[] = {
      {"a file size limit", "ulimit -f 8; trap '' XFSZ; exec ", "File too large", false},
      {"a full disk", strace + "-e trace=write -e inject=write:error=ENOSPC ",
       "No space left on device", true},
      {"a failing close", strace + "-e trace=close -e inject=close:error=EIO ",
       "Input/output error", true},
  };
  for (const auto& c : cases) {
    if (c.needs_strace && access("/usr/bin/strace", X_OK) != 0) {
      std::cout << "skipped without strace: " << c.what << "\n";
      continue;
    }
    const cli_result r =
        dir.run({.argv = {"/bin/sh", "-c", c.run + "\"$0\" u.out /x body.bin", kvt_path()},
                 .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_EQ(r.status, 12) << c.what;
    EXPECT_EQ(r.err,
              "kvt: u.out: body not extracted: body.bin cannot be written: " + c.reason + "\n")
        << c.what;
    EXPECT_FALSE(dir.exists("body.bin")) << c.what;
    EXPECT_EQ(temporaries_left(), "") << c.what;
  }
}

// A body far longer than its header says is rejected by the file size, and
// no more of it than that size allows reaches the disk first: under a file
// size limit far below the body's length, kvt ends by its verdict, not by
// the limit's signal.
TEST_F(KvtCli, ABodyLongerThanItsHeaderSaysStaysOffTheDisk) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("long.bin")));
  bytes upload = finished(items, bytes(100, 'b'));
  upload.resize(upload.size() + std::size_t{4} * 1024 * 1024, 'x');
  dir.write("long.out", upload);
  for (const char* target : {"", " given.bin"}) {
    const cli_result r = dir.run(
        {.argv = {"/bin/sh", "-c", std::string("ulimit -f 64; exec \"$0\" long.out /x") + target,
                  kvt_path()}});
    EXPECT_EQ(r.signal, 0) << target;
    EXPECT_EQ(r.status, 8) << target << "\n" << r.err;
    EXPECT_EQ(r.out, "kvt: long.out: rejected, error code 8\n") << target;
    EXPECT_FALSE(dir.exists("long.bin")) << target;
    EXPECT_FALSE(dir.exists("given.bin")) << target;
    EXPECT_EQ(temporaries_left(), "") << target;
  }
}

// A target whose name is too long only with the temporary file's suffix
// still gets its body, through a shorter temporary name beside it.
TEST_F(KvtCli, ATargetNearTheLongestName) {
  const bytes body = text_bytes("the body");
  for (const std::size_t length : {std::size_t{247}, std::size_t{250}, std::size_t{255}}) {
    const std::string name(length, 'n');
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_USER_FILENAME, text_bytes(name)));
    dir.write("u.out", finished(items, body));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"u.out", "/x"}, std::vector<std::string>{"u.out", "/x", name}}) {
      fs::remove(dir / name);
      const cli_result r = kvt(args);
      EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
      EXPECT_EQ(r.out, "kvt: u.out: accepted\nkvt: u.out: body written to " + name + "\n")
          << length;
      EXPECT_EQ(dir.read(name), body) << length;
      EXPECT_EQ(temporaries_left(), "") << length;
    }
  }
  // One past the longest name fails as the system says, and leaves nothing.
  const cli_result r = kvt({"u.out", "/x", std::string(256, 'n')});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, "kvt: u.out: body not extracted: " + std::string(256, 'n') +
                       " cannot be named: File name too long\n");
  EXPECT_EQ(temporaries_left(), "");
}

// A temporary name cut to fit is cut between characters: for "a" and 124
// two-byte letters it is at most 255 bytes, valid UTF-8 and ends in
// ".kvt-part" (strace shows the name kvt creates), and the body gets the
// name asked for.
TEST_F(KvtCli, ALongTemporaryNameIsCutBetweenCharacters) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed";
  std::string name = "a";
  for (int i = 0; i < 124; ++i)
    name += "\xc3\xa9";
  dir.write("u.out", finished(mandatory_items(), text_bytes("the body")));
  const cli_result r = dir.run(
      {.argv = {"/usr/bin/strace", "-f", "-xx", "-s", "4096", "-o", (dir / "trace.txt").string(),
                "-e", "trace=openat", "-e", "signal=none", kvt_path(), "u.out", "/x", name},
       .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read(name), text_bytes("the body"));
  // With -xx strace shows every byte of a name as \xHH: the file it
  // created exclusively, whose name ends in .kvt-part.
  std::string created;
  const bytes trace = dir.read("trace.txt");
  std::istringstream lines(std::string(trace.begin(), trace.end()));
  for (std::string line; created.empty() && std::getline(lines, line);) {
    // The first try, too long, is refused; the name cut to fit is made.
    if (line.find("O_CREAT|O_EXCL") == std::string::npos || line.find("= -1") != std::string::npos)
      continue;
    const std::size_t open_quote = line.find('"');
    const std::size_t close_quote = line.find('"', open_quote + 1);
    std::string decoded;
    for (std::size_t i = open_quote + 1; i + 4 <= close_quote; i += 4)
      decoded.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
    if (decoded.size() > 9 && decoded.substr(decoded.size() - 9) == ".kvt-part") created = decoded;
  }
  ASSERT_FALSE(created.empty()) << "no temporary file in the trace";
  EXPECT_LE(created.size(), 255u);
  EXPECT_EQ(created.substr(created.size() - 9), ".kvt-part");
  const std::string stem = created.substr(0, created.size() - 9);
  EXPECT_EQ(name.compare(0, stem.size(), stem), 0) << "the start of the name asked for";
  EXPECT_EQ(stem.size() % 2, 1u) << "cut inside a character";
}

// Interrupted while it writes a body out, kvt leaves nothing at the name
// nor beside it, and the next run takes the name.
TEST_F(KvtCli, AnInterruptedExtractionLeavesNothing) {
  bytes body(std::size_t{3} * 1024 * 1024);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
  dir.write("big.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, body));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* signal_name;
    bool ignored;     // by the caller, with trap '' before kvt starts
    std::string end;  // what the shell's wait says
  } cases[] = {
      {"TERM", false, std::to_string(128 + SIGTERM)},
      {"INT", false, std::to_string(128 + SIGINT)},
      {"HUP", false, std::to_string(128 + SIGHUP)},
      {"HUP", true, "0"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.signal_name) + (c.ignored ? ", ignored" : "");
    fs::remove(dir / "ex");
    // Job control, so that the shell leaves SIGINT to kvt; the first part
    // of the file goes down the FIFO, and kvt waits for the rest, which an
    // ignored signal lets it have.
    const std::string script =
        std::string("set -m\n") +
        (c.ignored ? "trap '' " + std::string(c.signal_name) + "\n" : "") +
        "\"$0\" - /x ex < fifo > /dev/null & pid=$!\n"
        "exec 3> fifo\n"
        "head -c 1000000 big.out >&3\n"
        "n=0; while [ ! -s ex.kvt-part ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done\n"
        "kill -" +
        c.signal_name +
        " $pid\n"
        "sleep 0.1; tail -c +1000001 big.out >&3 2>/dev/null; exec 3>&-\n"
        "wait $pid; echo $?\n";
    const cli_result r = dir.run(
        {.argv = {"/bin/bash", "-c", script, kvt_path()}, .env = {{"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(r.out, c.end + "\n") << what;
    if (c.ignored) {
      EXPECT_EQ(dir.read("ex"), body) << what;
    } else {
      EXPECT_FALSE(dir.exists("ex")) << what;
    }
    EXPECT_EQ(temporaries_left(), "") << what;
  }
  fs::remove(dir / "ex");
  const cli_result again = kvt({"big.out", "/x", "ex"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(dir.read("ex"), body);
  EXPECT_EQ(temporaries_left(), "");
}

// Where the bodies would go is plain before anything is read, or the call
// is refused.
TEST_F(KvtCli, AmbiguousExtractionCalls) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"a.out", "/x", "a", "/x", "b"}, "kvt: /x is given more than once\n"},
      {{"a.out", "/x", "/x"}, "kvt: /x is given more than once\n"},
      {{"a.out", "/x", ""}, "kvt: the name after /x is empty\n"},
      {{"a.out", "b.out", "/x", "n"},
       "kvt: /x n names one file for the bodies of 2 files; give /x alone to name each by its "
       "user file name\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = kvt(c.args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err, c.line);
    std::vector<std::string> quiet = c.args;
    quiet.push_back("/s");
    const cli_result q = kvt(quiet);
    EXPECT_EQ(q.status, 1) << c.line;
    EXPECT_EQ(q.out + q.err, "") << c.line;
  }
  // /x alone with several files names each by its own header.
  const cli_result each = kvt({"a.out", "b.out", "/x"});
  EXPECT_EQ(each.status, 2);
}

// Every kind of body comes back out as it went in.
// ---- /j: every verdict and item as JSON ----

// The worked example's object, field by field.
TEST_F(KvtCli, JsonOfTheWorkedExample) {
  dir.write("example.out", WORKED_EXAMPLE);
  const cli_result r = kvt({"example.out", "/j"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  const nlohmann::json o = nlohmann::json::parse(r.out);
  EXPECT_EQ(o["file"], "example.out");
  EXPECT_EQ(o["verdict"], "accepted");
  EXPECT_EQ(o["code"], 0);
  EXPECT_EQ(o["accepted"], true);
  EXPECT_EQ(o["faults"], nlohmann::json::array());
  EXPECT_EQ(o["body"], nlohmann::json({{"length", 3}, {"sum", 0x126}}));
  EXPECT_TRUE(o.contains("extraction"));
  EXPECT_EQ(o["extraction"], nullptr);
  const nlohmann::json& items = o["items"];
  ASSERT_EQ(items.size(), 12u);
  const struct {
    std::uint16_t id;
    const char* name;
    std::size_t offset;
    std::size_t length;
    nlohmann::json value;
    const char* hex;
  } expected[] = {
      {ITEM_FILE_NUMBER, "file number", 2, 4, 0, "00000000"},
      {ITEM_FILE_NAME, "file name", 9, 8, "        ", "2020202020202020"},
      {ITEM_FILE_EXT, "file extension", 20, 3, "   ", "202020"},
      {ITEM_FILE_SIZE, "file size", 26, 4, 83, "53000000"},
      {ITEM_CREATE_TIME,
       "create date",
       33,
       4,
       {{"seconds", 0x27A95840}, {"utc", "1991-02-01T12:00:00Z"}},
       "4058a927"},
      {ITEM_LAST_MODIFIED,
       "last modified",
       40,
       4,
       {{"seconds", 0x27A9589A}, {"utc", "1991-02-01T12:01:30Z"}},
       "9a58a927"},
      {ITEM_UPLOAD_TIME, nullptr, 47, 4, {{"seconds", 0}, {"utc", nullptr}}, "00000000"},
      {ITEM_SEU_FLAG, "seu flag", 54, 1, 0, "00"},
      {ITEM_FILE_TYPE, "file type", 58, 1, 0, "00"},
      {ITEM_BODY_CHECKSUM, "body checksum", 62, 2, 0x126, "2601"},
      {ITEM_HEADER_CHECKSUM, "header checksum", 67, 2, 0x6ce, "ce06"},
      {ITEM_BODY_OFFSET, "body offset", 72, 2, 80, "5000"},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(items[i]["id"], e.id) << i;
    if (e.name) {
      EXPECT_EQ(items[i]["name"], e.name) << i;
    }
    EXPECT_EQ(items[i]["offset"], e.offset) << i;
    EXPECT_EQ(items[i]["length"], e.length) << i;
    EXPECT_EQ(items[i]["value"], e.value) << i;
    EXPECT_EQ(items[i]["hex"], e.hex) << i;
  }
  // Each item's key, and its value under that key.
  const char* keys[] = {"file_number", "file_name",     "file_extension",  "file_size",
                        "create_date", "last_modified", "upload_time",     "seu_flag",
                        "file_type",   "body_checksum", "header_checksum", "body_offset"};
  ASSERT_EQ(o["values"].size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(items[i]["key"], keys[i]) << i;
    EXPECT_EQ(o["values"][keys[i]], expected[i].value) << keys[i];
  }
}

// Several files, a pipe, and /x: one line each, in argument order, and the
// exit status as without /j.
TEST_F(KvtCli, JsonOfSeveralFilesAPipeAndExtraction) {
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a', 'b'});
  dir.write("a.out", good);
  bytes bad = good;
  bad.back() ^= 1;
  dir.write("c.out", bad);
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c", "cat a.out | \"$0\" a.out c.out - nothing.out /j", kvt_path()}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kvt: 4 files checked: 2 accepted, 2 rejected, 0 not extracted; 0 skipped\n");
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);)
    objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 4u) << r.out;
  EXPECT_EQ(objects[0]["file"], "a.out");
  EXPECT_EQ(objects[0]["code"], 0);
  EXPECT_EQ(objects[1]["file"], "c.out");
  EXPECT_EQ(objects[1]["code"], 9);
  EXPECT_EQ(objects[2]["file"], "-");
  EXPECT_EQ(objects[2]["verdict"], "accepted");
  EXPECT_EQ(objects[3]["code"], 2);
  EXPECT_EQ(objects[3]["items"], nlohmann::json::array());
  EXPECT_EQ(objects[3]["faults"][0]["text"], "cannot be opened: No such file or directory");

  const cli_result x = kvt({"a.out", "/j", "/x", "body.bin"});
  EXPECT_EQ(x.status, 0);
  const nlohmann::json o = nlohmann::json::parse(x.out);
  EXPECT_EQ(o["extraction"],
            nlohmann::json({{"done", true}, {"target", "body.bin"}, {"failure", ""}}));
  EXPECT_EQ(dir.read("body.bin"), bytes({'a', 'b'}));
  const cli_result taken = kvt({"a.out", "/j", "/x", "body.bin"});
  EXPECT_EQ(taken.status, 12);
  const nlohmann::json t = nlohmann::json::parse(taken.out);
  EXPECT_EQ(t["verdict"], "accepted");
  EXPECT_EQ(t["extraction"]["done"], false);
  EXPECT_EQ(t["extraction"]["failure"], "body.bin already exists");
  EXPECT_EQ(kvt({"a.out", "/j", "/s"}).out, "");

  // /j after /x is a switch, not the body's name: the body takes its
  // default name.
  dir.write("named.out", [] {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\IN\\NAMED.TXT")));
    return finished(items, {'n', 'b'});
  }());
  // Were /x to take /j for its name, the body would go to the root: the
  // run sees the root read-only, in a namespace of its own.
  const std::string read_only_root =
      "mount --bind \"$PWD\" \"$PWD\" && cd \"$PWD\" && mount -o remount,bind,ro / || exit 99\n";
  const cli_result beside =
      dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        read_only_root + "exec \"$0\" named.out /x /j", kvt_path()}});
  if (beside.status == 99) GTEST_SKIP() << "no namespace with a read-only root can be made here";
  EXPECT_EQ(beside.status, 0) << beside.err;
  const nlohmann::json b = nlohmann::json::parse(beside.out);
  EXPECT_EQ(b["extraction"]["done"], true);
  EXPECT_EQ(b["extraction"]["target"], "NAMED.TXT");
  EXPECT_EQ(dir.read("NAMED.TXT"), bytes({'n', 'b'}));
}

// The format's numbers as stored, unsigned, at their largest.
TEST_F(KvtCli, JsonNumbersAsStored) {
  const bytes good = finished(mandatory_items(), {'b'});
  const parsed_upload u = parse_upload(good);
  const struct {
    const char* what;
    std::uint16_t id;
    std::size_t width;
    nlohmann::json value;
  } cases[] = {
      {"a file size of FF FF FF FF", ITEM_FILE_SIZE, 4, 4294967295u},
      {"a body offset of FF FF", ITEM_BODY_OFFSET, 2, 65535},
  };
  for (const auto& c : cases) {
    bytes b = good;
    const std::size_t at = find_parsed(u, c.id)->offset + 3;
    std::fill_n(b.begin() + static_cast<long>(at), c.width, 0xFF);
    dir.write("big.out", b);
    const nlohmann::json o = nlohmann::json::parse(kvt({"big.out", "/j"}).out);
    const auto& items = o["items"];
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const nlohmann::json& i) { return i["id"] == c.id; });
    ASSERT_NE(found, items.end()) << c.what;
    EXPECT_EQ((*found)["value"], c.value) << c.what;
  }
}

// What a stranger writes into a text stays text in /j: the C1 controls,
// the line and paragraph separators and the bidirectional controls come
// as \u escapes, whether the Latin-1 rule or UTF-8 made them; the Latin-1
// rule is marked; unknown items, file names that are not UTF-8 and items
// that stand twice are told in full.
TEST_F(KvtCli, JsonTextsAtTheirEdges) {
  const struct {
    const char* what;
    std::string title;
    nlohmann::json value;  // as a JSON parser reads it back
    std::string escaped;   // as it stands on the line
    bool latin1;
  } cases[] = {
      {"a CSI in UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\u009b2J", "a\\u009b2J", false},
      {"a lone CSI byte",
       "a\x9b"
       "2J",
       "a\u009b2J", "a\\u009b2J", true},
      {"the first and last C1 control", "\xc2\x80\xc2\x9f", "\u0080\u009f", "\\u0080\\u009f",
       false},
      {"the line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\u2028\u2029",
       "\\u2028\\u2029", false},
      {"an override and an isolate", "\xe2\x80\xae\xe2\x81\xa6", "\u202e\u2066", "\\u202e\\u2066",
       false},
      {"the neighbours stay", "\xc2\xa0\xe2\x80\xa7\xe2\x81\xaa", "\u00a0\u2027\u206a",
       "\xc2\xa0\xe2\x80\xa7\xe2\x81\xaa", false},
      {"an overlong slash", "\xc0\xaf", "\u00c0\u00af", "\xc3\x80\xc2\xaf", true},
  };
  for (const auto& c : cases) {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_TITLE, text_bytes(c.title)));
    dir.write("t.out", finished(items, {'b'}));
    const cli_result r = kvt({"t.out", "/j"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_NE(r.out.find("\"value\":\"" + c.escaped + "\""), std::string::npos)
        << c.what << ": " << r.out;
    const nlohmann::json o = nlohmann::json::parse(r.out);
    const nlohmann::json& title = o["items"].back();
    EXPECT_EQ(title["value"], c.value) << c.what;
    EXPECT_EQ(title.contains("latin1"), c.latin1) << c.what;
    if (c.latin1) {
      EXPECT_EQ(title["latin1"], true) << c.what;
    }
  }

  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x1234, {0x01, 0xFE}));
  items.push_back(item(ITEM_TITLE, text_bytes("one")));
  items.push_back(item(ITEM_TITLE, text_bytes("two")));
  const bytes file = finished(items, {'b'});
  const parsed_upload u = parse_upload(file);
  dir.write("caf\xe9.out", file);
  dir.write("caf\xc3\xa9.out", file);
  const nlohmann::json latin = nlohmann::json::parse(kvt({"caf\xe9.out", "/j"}).out);
  EXPECT_EQ(latin["file"], "caf\u00e9.out");
  EXPECT_EQ(latin["file_hex"], "636166e92e6f7574");
  const nlohmann::json utf8 = nlohmann::json::parse(kvt({"caf\xc3\xa9.out", "/j"}).out);
  EXPECT_EQ(utf8["file"], "caf\u00e9.out");
  EXPECT_FALSE(utf8.contains("file_hex"));
  const nlohmann::json& unknown = utf8["items"][u.items.size() - 3];
  EXPECT_EQ(unknown["id"], 0x1234);
  EXPECT_TRUE(unknown["name"].is_null());
  EXPECT_TRUE(unknown["value"].is_null());
  EXPECT_EQ(unknown["hex"], "01fe");
  ASSERT_EQ(utf8["faults"].size(), 1u) << utf8.dump();
  EXPECT_EQ(utf8["faults"][0]["code"], 11);
  EXPECT_EQ(utf8["faults"][0]["offsets"],
            nlohmann::json({u.items[u.items.size() - 2].offset, u.items.back().offset}));
}

// Texts that no line-oriented output carries safely come back byte for
// byte, read by python3's json and by jq.
TEST_F(KvtCli, JsonCarriesHostileTextsExactly) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/jq", X_OK) != 0)
    GTEST_SKIP() << "python3 and jq are needed (scripts/install-deps installs them)";
  std::string all_high;
  for (int b = 0x80; b <= 0xFF; ++b)
    all_high.push_back(static_cast<char>(b));
  const std::vector<std::string> texts = {
      "say \"hi\" \\ back\\slash",
      std::string("ctl\x01\x1b[2J\x7f\ttab\nline\0zero", 23),
      all_high,
      "bad utf-8 \xc3\x28 and \xe2\x82 cut",
      "good utf-8 caf\xc3\xa9 \xe2\x82\xac",
      std::string(255, 'L'),
  };
  std::string names;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_TITLE, text_bytes(texts[i])));
    const std::string name = "t" + std::to_string(i) + ".out";
    dir.write(name, finished(items, {'b'}));
    names += " " + name;
  }
  // Each line parses, and the title's bytes come back from its hex and from
  // its value by the stated rule: UTF-8 where valid, else Latin-1.
  const std::string python =
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  o = json.loads(line)\n"
      "  t = [i for i in o['items'] if i['name'] == 'title'][0]\n"
      "  raw = bytes.fromhex(t['hex'])\n"
      "  try:\n"
      "    raw.decode('utf-8'); back = t['value'].encode('utf-8')\n"
      "  except UnicodeDecodeError:\n"
      "    back = t['value'].encode('latin-1')\n"
      "  assert back == raw, (back, raw)\n"
      "  sys.stdout.write(t['hex'] + '\\n')\n";
  dir.write("check.py", python);
  const cli_result py =
      dir.run({.argv = {"/bin/sh", "-c", "\"$0\"" + names + " /j | python3 check.py", kvt_path()},
               .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(py.status, 0) << py.err;
  const cli_result jq = dir.run(
      {.argv = {"/bin/sh", "-c",
                "\"$0\"" + names + " /j | jq -r '.items[] | select(.name == \"title\") | .hex'",
                kvt_path()},
       .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(jq.status, 0) << jq.err;
  EXPECT_EQ(py.out, jq.out);
  // The README's and kvt(1)'s line for the titles: one JSON string in ASCII
  // a line, so no control of a title reaches the terminal.
  const cli_result titles = dir.run(
      {.argv = {"/bin/sh", "-c",
                "\"$0\"" + names + " /j | jq -a 'select(.accepted) | .values.title'", kvt_path()},
       .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(titles.status, 0) << titles.err;
  EXPECT_EQ(std::count(titles.out.begin(), titles.out.end(), '\n'),
            static_cast<long>(texts.size()));
  for (const char c : titles.out)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << titles.out;
  std::istringstream hexes(jq.out);
  for (const std::string& text : texts) {
    std::string hex;
    ASSERT_TRUE(std::getline(hexes, hex));
    std::string back;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(back, text);
  }
}

TEST_F(KvtCli, RoundTrip) {
  for (const named_body& c : round_trip_bodies()) {
    fs::remove(dir / "back.bin");
    dir.write("in.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, c.body));
    fs::rename(dir / "in.out", dir / "up.out");
    fs::remove(dir / "in.bin");
    const cli_result r = kvt({"up.out", "/x"});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(dir.read("in.bin"), c.body) << c.what;
  }
}

}  // namespace
