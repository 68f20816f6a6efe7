// kvt run as a user runs it, on files that upwrap writes and on damaged
// copies of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli.h"
#include "upload_header.h"
#include "worked_example.h"

namespace fs = std::filesystem;

namespace {

// Items as bytes: id, length, value.
bytes item(std::uint16_t id, const bytes& value) {
  bytes out = {static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>(id >> 8),
               static_cast<unsigned char>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// An upload file from hand-made items and a body, finished by the library
// at a fixed time.
bytes finished(const std::vector<bytes>& items, const bytes& body) {
  bytes data = {0xAA, 0x55};
  for (const bytes& i : items)
    data.insert(data.end(), i.begin(), i.end());
  data.insert(data.end(), {0, 0, 0});
  data.insert(data.end(), body.begin(), body.end());
  file_ptr f(std::tmpfile());
  std::fwrite(data.data(), 1, data.size(), f.get());
  finish_header_at(f.get(), 0x27A9589A);
  std::rewind(f.get());
  bytes out(data.size());
  if (std::fread(out.data(), 1, out.size(), f.get()) != out.size()) return {};
  return out;
}

std::vector<bytes> mandatory(std::uint8_t file_type_length = 1) {
  return {item(0x01, {0, 0, 0, 0}),
          item(0x02, bytes(8, ' ')),
          item(0x03, bytes(3, ' ')),
          item(0x04, {0, 0, 0, 0}),
          item(0x05, {0x40, 0x58, 0xa9, 0x27}),
          item(0x06, {0, 0, 0, 0}),
          item(0x12, {0, 0, 0, 0}),
          item(0x07, {0}),
          item(0x08, bytes(file_type_length, 0)),
          item(0x09, {0, 0}),
          item(0x0A, {0, 0}),
          item(0x0B, {0, 0})};
}

class KvtCli : public testing::Test {
 protected:
  temp_dir dir;

  cli_result kvt(std::vector<std::string> args) {
    args.insert(args.begin(), kvt_path());
    cli_result r = dir.run({args, "", false, {}});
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
    const cli_result r = dir.run({args, answers, false, {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(r.status, 0);
    return dir.read("in.out");
  }
};

TEST_F(KvtCli, AcceptsWhatUpwrapWrites) {
  bytes big(2 * 1024 * 1024);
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
  std::vector<bytes> items = mandatory();
  items.push_back(item(0x30, {0x01, 0xAB, 0xFF}));
  items.push_back(item(0x22, {'H', 'i'}));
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

  std::vector<bytes> stray_end = mandatory();
  stray_end.push_back(item(0x00, {1}));
  std::vector<bytes> no_seu = mandatory();
  no_seu.erase(no_seu.begin() + 7);
  std::vector<bytes> empty_priority = mandatory();
  empty_priority.push_back(item(0x18, {}));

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
      {"an end item ahead of the terminator", [&] { return finished(stray_end, {}); }, 4,
       "an end item of length 1 stands at offset 77, ahead of the terminator"},
      {"a mandatory item missing", [&] { return finished(no_seu, {'x'}); }, 5,
       "mandatory item 0x07 (seu flag) is missing"},
      {"a mandatory item of the wrong length", [&] { return finished(mandatory(2), {'x'}); }, 5,
       "mandatory item 0x08 (file type) has a value of 2 bytes, not 1"},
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
  }
}

TEST_F(KvtCli, FilesThatCannotBeRead) {
  fs::create_directory(dir / "adir");
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"missing.out", "kvt: missing.out: cannot be opened: No such file or directory\n"},
      {"adir", "kvt: adir: cannot be opened: it is a directory\n"},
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
}

// A help request only as the sole argument, and only where no file stands
// at that name: a file that upwrap has just written is always checked.
TEST_F(KvtCli, UsageOrAFile) {
  const std::string usage_start = "usage: kvt <file>... [/s] [/l] [/x [<name>]]\n";
  const struct {
    std::vector<std::string> args;
    bool file_there;  // an upload file stands at the first argument's name
    int status;
    std::string out_start;
    std::string err_start;
  } cases[] = {
      {{}, false, 1, "", usage_start},
      {{"/?"}, false, 0, usage_start, ""},
      {{"-h"}, false, 0, usage_start, ""},
      {{"--help"}, false, 0, usage_start, ""},
      {{"--help"}, true, 0, "kvt: --help: accepted\n", ""},
      {{"/?"}, true, 0, "kvt: /?: accepted\n", ""},
      {{"--help", "/s"}, false, 2, "", ""},
      {{"--help", "/s"}, true, 0, "", ""},
      {{"-h", "/l"}, false, 2, "kvt: -h: rejected, error code 2\n", "kvt: -h: cannot be opened"},
  };
  const bytes good = written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, {'a'});
  for (const auto& c : cases) {
    const std::string name = c.args.empty() ? "" : c.args[0];
    if (!name.empty()) fs::remove(dir / name);
    if (c.file_there) dir.write(name, good);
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
  for (int code = 0; code <= 12; ++code) {
    char line[16];
    std::snprintf(line, sizeof line, "\n  %2d  ", code);
    EXPECT_NE(usage.find(line), std::string::npos) << code;
  }
}

TEST_F(KvtCli, UpwrapsOutputNamedLikeAHelpRequestIsChecked) {
  dir.write("in.txt", std::string("text"));
  const cli_result r = dir.run({{upwrap_path(), "in.txt", "/o", "--help"},
                                "N0CALL\nALL\nHello\nkw\n0\n0\n",
                                false,
                                {{"PATH", fs::path(kvt_path()).parent_path().string()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("kvt: --help: accepted\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
}

}  // namespace
