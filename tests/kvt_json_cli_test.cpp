// kvt --json run as a user runs it: every verdict and item as JSON.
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

// ---- /j: every verdict and item as JSON ----

// The worked example's object, field by field.
TEST_F(KvtCli, JsonOfTheWorkedExample) {
  // The run names one file, so standard error must stay empty: the summary that the run over four
  // files prints there has no place here.
  dir.write("example.out", WORKED_EXAMPLE);
  const cli_result r = kvt({"example.out", "/j"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // One newline in the whole output means that the object stands on a single line, which a reader
  // that splits at line ends depends on.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  const nlohmann::json o = nlohmann::json::parse(r.out);
  EXPECT_EQ(o["file"], "example.out");
  EXPECT_EQ(o["verdict"], "accepted");
  EXPECT_EQ(o["code"], 0);
  EXPECT_EQ(o["accepted"], true);
  EXPECT_EQ(o["faults"], nlohmann::json::array());
  // The sum is a JSON number here, 0x126, while the item further down gives the same two bytes as
  // stored, low byte first: hex "2601".
  EXPECT_EQ(o["body"], nlohmann::json({{"length", 3}, {"sum", 0x126}}));
  // The key must be there even without /x. Checking for it first tells a member that is null from
  // one that is missing.
  EXPECT_TRUE(o.contains("extraction"));
  EXPECT_EQ(o["extraction"], nullptr);
  const nlohmann::json& items = o["items"];
  // This has to be an ASSERT, since the loop below runs to items.size() and indexes expected with
  // the same i; a thirteenth item would read past the table.
  ASSERT_EQ(items.size(), 12u);
  // An offset counts from the file's first byte to the item's id. Two bytes of id and one of
  // length come before the value, so the next item starts at offset + 3 + length: 2 + 3 + 4 = 9,
  // then 9 + 3 + 8 = 20. The last one ends at 72 + 3 + 2 = 77, where the three bytes of the
  // terminator follow; they are not listed as an item.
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
    // The upload time has a null name in the table, which leaves its name unchecked; the other
    // fields of that item are still compared.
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
  // The equal size shows that values holds no key beyond these twelve, which the loop alone would
  // not notice.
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
  // The last byte belongs to the body, so the header stays whole and only the body's sum is off:
  // 'b' (0x62) becomes 0x63, one more than the sum that was stored.
  bad.back() ^= 1;
  dir.write("c.out", bad);
  // The word after the script becomes the shell's $0, so the path of kvt needs no quoting inside
  // the script. The pipe feeds a.out to the name "-", and the status seen is that of kvt, the
  // pipeline's last command.
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c", "cat a.out | \"$0\" a.out c.out - nothing.out /j", kvt_path()}});
  // The status is the code of nothing.out, 2, although c.out has a code of its own, 9.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kvt: 4 files checked: 2 accepted, 2 rejected, 0 not extracted; 0 skipped\n");
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);)
    objects.push_back(nlohmann::json::parse(line));
  // The number of lines is settled before objects[0] to objects[3] are read.
  ASSERT_EQ(objects.size(), 4u) << r.out;
  EXPECT_EQ(objects[0]["file"], "a.out");
  EXPECT_EQ(objects[0]["code"], 0);
  EXPECT_EQ(objects[1]["file"], "c.out");
  EXPECT_EQ(objects[1]["code"], 9);
  EXPECT_EQ(objects[2]["file"], "-");
  EXPECT_EQ(objects[2]["verdict"], "accepted");
  EXPECT_EQ(objects[3]["code"], 2);
  // A file that could not be opened still has the items member, as an empty array, so a reader can
  // loop over it without a special case.
  EXPECT_EQ(objects[3]["items"], nlohmann::json::array());
  EXPECT_EQ(objects[3]["faults"][0]["text"], "cannot be opened: No such file or directory");

  const cli_result x = kvt({"a.out", "/j", "/x", "body.bin"});
  EXPECT_EQ(x.status, 0);
  const nlohmann::json o = nlohmann::json::parse(x.out);
  // The whole object is compared, so a member added to extraction fails here too. On success the
  // failure is an empty string, not null.
  EXPECT_EQ(
      o["extraction"],
      nlohmann::json(
          {{"done", true}, {"already_written", false}, {"target", "body.bin"}, {"failure", ""}}));
  EXPECT_EQ(dir.read("body.bin"), bytes({'a', 'b'}));
  // Run again, it finds the body there.
  const cli_result again = kvt({"a.out", "/j", "/x", "body.bin"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(nlohmann::json::parse(again.out)["extraction"]["already_written"], true);
  // With other bytes under the name, the outcome changes from "already written" to a failure. The
  // upload itself is still good, so the verdict stays "accepted" and only the status and the
  // extraction tell of it.
  dir.write("body.bin", std::string("other"));
  const cli_result taken = kvt({"a.out", "/j", "/x", "body.bin"});
  EXPECT_EQ(taken.status, 12);
  const nlohmann::json t = nlohmann::json::parse(taken.out);
  EXPECT_EQ(t["verdict"], "accepted");
  EXPECT_EQ(t["extraction"]["done"], false);
  EXPECT_EQ(t["extraction"]["failure"], "body.bin already exists");
  // /s wins over /j: not even the JSON line is printed.
  EXPECT_EQ(kvt({"a.out", "/j", "/s"}).out, "");

  // /j after /x is a switch, not the body's name: the body takes its
  // default name.
  dir.write("named.out", [] {
    std::vector<bytes> items = mandatory_items();
    // The stored name carries a drive and a folder; only its last part, NAMED.TXT, may become the
    // target.
    items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\IN\\NAMED.TXT")));
    return finished(items, {'n', 'b'});
  }());
  // Were /x to take /j for its name, the body would go to the root: the
  // run sees the root read-only, in a namespace of its own.
  const std::string read_only_root =
      "mount --bind \"$PWD\" \"$PWD\" && cd \"$PWD\" && mount -o remount,bind,ro / || exit 99\n";
  // Binding the working folder onto itself makes it a mount of its own, which stays writable when
  // / is remounted read-only. The second cd is needed to step onto that mount, as the shell would
  // otherwise still stand in the old one. Through exec the status is that of kvt, and 99 tells
  // that one of the mount steps failed.
  const cli_result beside =
      dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        read_only_root + "exec \"$0\" named.out /x /j", kvt_path()}});
  if (beside.status == 99) GTEST_SKIP() << "no namespace with a read-only root can be made here";
  EXPECT_EQ(beside.status, 0) << beside.err;
  const nlohmann::json b = nlohmann::json::parse(beside.out);
  EXPECT_EQ(b["extraction"]["done"], true);
  EXPECT_EQ(b["extraction"]["target"], "NAMED.TXT");
  // The bind mount shows the same folder, so the body written inside the namespace can be read
  // from outside it.
  EXPECT_EQ(dir.read("NAMED.TXT"), bytes({'n', 'b'}));
}

// The format's numbers as stored, unsigned, at their largest.
TEST_F(KvtCli, JsonNumbersAsStored) {
  const bytes good = finished(mandatory_items(), {'b'});
  const parsed_upload u = parse_upload(good);
  // Read as signed numbers of their own width, both values would come out as -1.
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
    // Each case starts from a fresh copy, so only one field is changed at a time.
    bytes b = good;
    // The 3 skips the item's id and length byte. With the file size at offset 26, as in the worked
    // example, its value fills bytes 29 to 32.
    const std::size_t at = find_parsed(u, c.id)->offset + 3;
    std::fill_n(b.begin() + static_cast<long>(at), c.width, 0xFF);
    dir.write("big.out", b);
    // Status and verdict are not looked at, because the number no longer fits the file; what
    // counts is that the item is still told with its stored value.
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
  // Both forms are needed: a parser returns the same text for an escape and for the raw character.
  // Some titles are split in two literals because \x takes every hex digit that follows, and
  // "\x9b2" would swallow the 2.
  const struct {
    const char* what;
    std::string title;
    nlohmann::json value;  // as a JSON parser reads it back
    std::string escaped;   // as it stands on the line
    bool latin1;
  } cases[] = {
      {.what = "a CSI in UTF-8",
       .title = "a\xc2\x9b"
                "2J",
       .value = "a\u009b2J",
       .escaped = "a\\u009b2J",
       .latin1 = false},
      {.what = "a lone CSI byte",
       .title = "a\x9b"
                "2J",
       .value = "a\u009b2J",
       .escaped = "a\\u009b2J",
       .latin1 = true},
      {.what = "the first and last C1 control",
       .title = "\xc2\x80\xc2\x9f",
       .value = "\u0080\u009f",
       .escaped = "\\u0080\\u009f",
       .latin1 = false},
      {.what = "the line and paragraph separators",
       .title = "\xe2\x80\xa8\xe2\x80\xa9",
       .value = "\u2028\u2029",
       .escaped = "\\u2028\\u2029",
       .latin1 = false},
      {.what = "an override and an isolate",
       .title = "\xe2\x80\xae\xe2\x81\xa6",
       .value = "\u202e\u2066",
       .escaped = "\\u202e\\u2066",
       .latin1 = false},
      {.what = "the neighbours stay",
       .title = "\xc2\xa0\xe2\x80\xa7\xe2\x81\xaa",
       .value = "\u00a0\u2027\u206a",
       .escaped = "\xc2\xa0\xe2\x80\xa7\xe2\x81\xaa",
       .latin1 = false},
      {.what = "an overlong slash",
       .title = "\xc0\xaf",
       .value = "\u00c0\u00af",
       .escaped = "\xc3\x80\xc2\xaf",
       .latin1 = true},
  };
  for (const auto& c : cases) {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_TITLE, text_bytes(c.title)));
    dir.write("t.out", finished(items, {'b'}));
    const cli_result r = kvt({"t.out", "/j"});
    EXPECT_EQ(r.status, 0) << c.what;
    // The search runs over the raw line, before parsing undoes the escapes. For the overlong
    // slash, C0 AF is not valid UTF-8, so each byte becomes one character, U+00C0 and U+00AF,
    // written as C3 80 C2 AF.
    EXPECT_NE(r.out.find("\"value\":\"" + c.escaped + "\""), std::string::npos)
        << c.what << ": " << r.out;
    const nlohmann::json o = nlohmann::json::parse(r.out);
    const nlohmann::json& title = o["items"].back();
    EXPECT_EQ(title["value"], c.value) << c.what;
    // The mark is left out altogether where the text was UTF-8; it never stands there as false.
    EXPECT_EQ(title.contains("latin1"), c.latin1) << c.what;
    if (c.latin1) {
      EXPECT_EQ(title["latin1"], true) << c.what;
    }
  }

  std::vector<bytes> items = mandatory_items();
  // The order matters below: the unknown item is third from the end, and the two titles are the
  // last two.
  items.push_back(item(0x1234, {0x01, 0xFE}));
  items.push_back(item(ITEM_TITLE, text_bytes("one")));
  items.push_back(item(ITEM_TITLE, text_bytes("two")));
  const bytes file = finished(items, {'b'});
  const parsed_upload u = parse_upload(file);
  dir.write("caf\xe9.out", file);
  dir.write("caf\xc3\xa9.out", file);
  // Both names read as the same text in JSON, so only file_hex, with its e9, tells which file on
  // disk was meant.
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
  // The one fault is for the repeated title; the unknown item adds none.
  ASSERT_EQ(utf8["faults"].size(), 1u) << utf8.dump();
  EXPECT_EQ(utf8["faults"][0]["code"], 11);
  // Both places are named, the first title as well as the second. The unknown item starts at 77
  // and takes 5 bytes, the first title takes 6, so the offsets are 82 and 88.
  EXPECT_EQ(utf8["faults"][0]["offsets"],
            nlohmann::json({u.items[u.items.size() - 2].offset, u.items.back().offset}));
}

// Texts that no line-oriented output carries safely come back byte for
// byte, read by python3's json and by jq.
TEST_F(KvtCli, JsonCarriesHostileTextsExactly) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/jq", X_OK) != 0)
    GTEST_SKIP() << "python3 and jq are needed (scripts/install-deps installs them)";
  std::string all_high;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int b = 0x80; b <= 0xFF; ++b)
    all_high.push_back(static_cast<char>(b));
  // The second text gives its length, 23, since it holds a zero byte at which a plain literal
  // would be cut. The last is as long as an item can be, its length being one byte.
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
  // The status is that of python3, the last in the pipe: a failed assert there makes it nonzero
  // and leaves its message in py.err.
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
  // A title's own newline would add to the count if it came through raw, and a rejected file would
  // lower it, as select drops it.
  EXPECT_EQ(std::count(titles.out.begin(), titles.out.end(), '\n'),
            static_cast<long>(texts.size()));
  // A byte from 0x80 up fails whether char is signed or not: it is either negative or not below
  // 0x7F.
  for (const char c : titles.out)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << titles.out;
  std::istringstream hexes(jq.out);
  // The python check only holds hex and value against each other. Here the hex is turned back and
  // compared with the text that was written, in the order the files were named.
  for (const std::string& text : texts) {
    std::string hex;
    ASSERT_TRUE(std::getline(hexes, hex));
    std::string back;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(back, text);
  }
}

}  // namespace
