// upwrap.exe and kvt.exe run under wine as a Windows user runs them,
// against the same cases as this system's build. The Windows build's
// directory comes from UPWRAP_WINDOWS_DIR; its wine prefix lies inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

const std::string ANSWERS = "N0CALL\nALL\nHello\nkw\n0\n0\n";

std::string windows_dir() {
  const char* dir = std::getenv("UPWRAP_WINDOWS_DIR");
  return dir ? fs::absolute(dir).string() : "";
}

class WineCli : public testing::Test {
 protected:
  temp_dir dir;

  void SetUp() override {
    if (windows_dir().empty()) GTEST_SKIP() << "UPWRAP_WINDOWS_DIR names no Windows build";
    dir.write("msg.txt", std::string("abc"));
  }

  // exe, a path below the Windows build, run with the test's bin folder
  // on PATH (or search_path, when given).
  cli_result wine(const std::string& exe, std::vector<std::string> args,
                  const std::string& input = ANSWERS,
                  const std::optional<std::string>& search_path = {}) {
    args.insert(args.begin(), {"/usr/bin/wine", windows_dir() + "/" + exe});
    cli_result r =
        dir.run({.argv = args,
                 .input = input,
                 .env = {{"WINEPREFIX", windows_dir() + "/wineprefix"},
                         {"WINEDEBUG", "-all"},
                         {"WINEPATH", search_path.value_or("Z:" + (dir / "bin").string())}}});
    EXPECT_EQ(r.signal, 0);
    return r;
  }

  // upwrap.exe in a folder of its own, so that only the validator a test
  // puts on PATH is found.
  cli_result upwrap_exe(std::vector<std::string> args, const std::string& input = ANSWERS,
                        const std::optional<std::string>& search_path = {}) {
    return wine("tests/alone/upwrap.exe", std::move(args), input, search_path);
  }

  void stub(const std::string& how, const std::string& folder = "bin") {
    fs::create_directories(dir / folder);
    fs::copy_file(windows_dir() + "/tests/stub_validator.exe", dir / folder / "kvt.exe",
                  fs::copy_options::overwrite_existing);
    dir.write("validator-exit", how);
  }
};

TEST_F(WineCli, SameUploadFileAsThisSystemsBuild) {
  bytes body = {'a', '\r', '\n', 0x1A, 'b', 0x00, 0xFF, '\n', 0x1A};
  for (int i = 0; i < 70000; ++i)
    body.push_back(static_cast<unsigned char>(i * 11));
  dir.write("body.bin", body);
  const std::string input =
      "N0CALL\r\nALL\r\nTitle \x1A with ctrl-z\r\nkw\r\nBID\r\nP\r\n255\r\n"
      "kind\r\n255\r\npacker\r\n";
  ASSERT_EQ(upwrap_exe({"body.bin", "/s", "/b", "/y", "/owin.out"}, input).status, 0);
  const cli_result native =
      dir.run({.argv = {upwrap_path(), "body.bin", "/s", "/b", "/y", "/onative.out"},
               .input = input,
               .env = {{"PATH", "/nonexistent"}}});
  ASSERT_EQ(native.status, 0);
  const bytes win = dir.read("win.out");
  EXPECT_EQ(computed_values_fault(win), "");
  EXPECT_EQ(without_times(win), without_times(dir.read("native.out")));
  EXPECT_EQ(item_text(parse_upload(win), ITEM_TITLE), "Title \x1A with ctrl-z");

  cli_result check = wine("kvt.exe", {"win.out"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "kvt: win.out: accepted\n");
  EXPECT_EQ(dir.run({.argv = {kvt_path(), "win.out"}}).status, 0);
  check = wine("kvt.exe", {"native.out", "/s"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
}

TEST_F(WineCli, ExitStatusesAndMessages) {
  const std::string dialogue_then_none =
      DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n\nUpload file ready in <msg.out>.\n";
  cli_result r = upwrap_exe({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with_banner(r.out));
  r = upwrap_exe({"missing.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(without_banner(r.out), "ERROR - Input file <missing.txt> does not exist.\n");
  r = upwrap_exe({"msg.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_banner(r.out), dialogue_then_none);
  r = upwrap_exe({"msg.txt", "/o", "nodir\\x.out"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("ERROR - Output file <nodir\\x.out> cannot be created: "),
            std::string::npos);

  fs::remove(dir / "msg.out");
  stub("3");
  r = upwrap_exe({"msg.txt"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(without_banner(r.out),
            DIALOGUE + "ERROR - File rejected by kvt.exe with error code 3.\n");
  fs::remove(dir / "msg.out");
  stub("kill");
  r = upwrap_exe({"msg.txt", "/s"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
}

// The validator is looked for along PATH, whose entries may be quoted as
// cmd users write a folder with blanks, and never in the current folder
// unless PATH names it.
TEST_F(WineCli, ValidatorLookup) {
  stub("3", "My Uploads");
  const std::string quoted = "\"Z:" + (dir / "My Uploads").string() + "\"";
  cli_result r = upwrap_exe({"msg.txt", "/s"}, ANSWERS, quoted + ";C:\\nowhere");
  EXPECT_EQ(r.status, 4) << "the quoted folder's kvt.exe was not found";
  EXPECT_TRUE(dir.exists("validator-args"));

  fs::remove(dir / "msg.out");
  fs::remove(dir / "validator-args");
  fs::copy_file(windows_dir() + "/tests/stub_validator.exe", dir / "kvt.exe");
  r = upwrap_exe({"msg.txt"}, ANSWERS, "C:\\nowhere");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      without_banner(r.out),
      DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n\nUpload file ready in <msg.out>.\n");
  EXPECT_FALSE(dir.exists("validator-args")) << "the planted kvt.exe ran";
}

// upwrap.exe finds the kvt.exe beside it in a folder whose name the code
// page cannot hold, and in one past 260 characters: both reject the file
// here, so a run that overlooked them would end with status 0.
TEST_F(WineCli, TheValidatorBesideUpwrapInAnyFolder) {
  const std::string long_part(120, 'd');
  const struct {
    const char* what;
    std::string folder;
  } cases[] = {
      {"a Cyrillic folder name",
       "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8"},
      {"a path of more than 256 characters", long_part + "/" + long_part},
  };
  for (const auto& c : cases) {
    stub("3", c.folder);
    fs::copy_file(windows_dir() + "/tests/alone/upwrap.exe", dir / c.folder / "upwrap.exe");
    ASSERT_GE(("Z:" + (dir / c.folder / "upwrap.exe").string()).size(), 256u * (c.folder[0] == 'd'))
        << c.what;
    fs::remove(dir / "msg.out");
    const cli_result r =
        dir.run({.argv = {"/usr/bin/wine", (dir / c.folder / "upwrap.exe").string(), "msg.txt"},
                 .input = ANSWERS,
                 .env = {{"WINEPREFIX", windows_dir() + "/wineprefix"},
                         {"WINEDEBUG", "-all"},
                         {"WINEPATH", std::nullopt}}});
    EXPECT_EQ(r.status, 4) << c.what << "\n" << r.out;
    EXPECT_EQ(without_banner(r.out),
              DIALOGUE + "ERROR - File rejected by kvt.exe with error code 3.\n")
        << c.what;
  }
}

// An argument that the code page cannot hold reaches the program as a
// look-alike ("ｍsg.txt" as "msg.txt"): it is refused, never taken for
// another file, whether or not the look-alike stands there.
TEST_F(WineCli, ArgumentsTheCodePageCannotHold) {
  const std::string not_held =
      ": its name holds characters that the system's code page cannot hold.\n";
  dir.write("msg1.txt", std::string("one"));
  dir.write("x.out", finished(mandatory_items(), {'b'}));
  const struct {
    const char* what;
    std::string input;  // as typed, in UTF-8
    std::string shown;  // as the code page makes it
  } inputs[] = {
      {"a fullwidth letter, the look-alike there", "\xef\xbd\x8dsg.txt", "msg.txt"},
      {"a fullwidth letter, no look-alike", "\xef\xbd\x8eote.txt", "note.txt"},
      {"a fullwidth digit", "msg\xef\xbc\x91.txt", "msg1.txt"},
      {"a Cyrillic letter", "\xd0\xbcsg.txt", "?sg.txt"},
  };
  for (const auto& c : inputs) {
    const cli_result r = upwrap_exe({c.input});
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(without_banner(r.out),
              "ERROR - Input file <" + c.shown + "> cannot be opened" + not_held)
        << c.what;
  }
  EXPECT_FALSE(dir.exists("msg.out"));

  // An output name, before the first question.
  const cli_result named = upwrap_exe({"msg.txt", "/o", "\xef\xbd\x98.out"});
  EXPECT_EQ(named.status, 3);
  EXPECT_EQ(without_banner(named.out), "ERROR - Output file <x.out> cannot be created" + not_held);
  EXPECT_FALSE(dir.exists("msg.out"));

  // kvt.exe: a file to check, and a target for the body.
  // An answers file, likewise: its look-alike would be another file.
  dir.write("ans.txt", std::string("source = A\n"));
  const cli_result answers = upwrap_exe({"msg.txt", "/a", "\xef\xbd\x81ns.txt"});
  EXPECT_EQ(answers.status, 1);
  EXPECT_EQ(without_banner(answers.out),
            "ERROR - Answers file <ans.txt> cannot be read" + not_held);
  EXPECT_FALSE(dir.exists("msg.out"));

  // kvt tells such a name as it was typed, never as the look-alike.
  const cli_result checked = wine("kvt.exe", {"\xef\xbd\x98.out"});
  EXPECT_EQ(checked.status, 2);
  EXPECT_EQ(checked.out, "kvt: \\xef\\xbd\\x98.out: rejected, error code 2\n");
  // kvt's standard error is the C runtime's text stream: lines end in CR LF.
  const std::string kvt_not_held = not_held.substr(0, not_held.size() - 2) + "\r\n";
  EXPECT_EQ(checked.err, "kvt: \\xef\\xbd\\x98.out: cannot be opened" + kvt_not_held);
  const cli_result extracted = wine("kvt.exe", {"x.out", "/x", "\xef\xbd\x82.bin"});
  EXPECT_EQ(extracted.status, 12);
  EXPECT_EQ(extracted.out, "kvt: x.out: accepted, body not extracted, error code 12\n");
  EXPECT_EQ(extracted.err,
            "kvt: x.out: body not extracted: \\xef\\xbd\\x82.bin cannot be created" + kvt_not_held);
  EXPECT_FALSE(dir.exists("b.bin"));
}

// kvt.exe -r walks folders by the wide calls: byte order, the Windows
// separator, and a name that the code page cannot hold (a fullwidth x,
// which the code page shows as ?) refused, not mapped onto a look-alike; a
// folder without -r says what it is.
TEST_F(WineCli, FoldersUnderRecursive) {
  const bytes good = finished(mandatory_items(), {'b'});
  bytes bad = good;
  bad.back() ^= 1;
  fs::create_directories(dir / "top/sub");
  dir.write("top/a.out", good);
  dir.write("top/sub/b.out", bad);
  dir.write("top/\xef\xbd\x98.out", good);
  const cli_result r = wine("kvt.exe", {"-r", "top", "-q"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out,
            "kvt: top\\sub\\b.out: rejected, error code 9\n"
            "kvt: top\\\\xef\\xbd\\x98.out: rejected, error code 2\n");
  EXPECT_EQ(r.err,
            "kvt: top\\sub\\b.out: body checksum 0x62 differs from the body's sum 0x63\r\n"
            "kvt: top\\\\xef\\xbd\\x98.out: cannot be opened: its name holds characters that "
            "the system's code page cannot hold\r\n"
            "kvt: 3 files checked: 1 accepted, 2 rejected, 0 not extracted; 0 skipped\r\n");
  const cli_result folder = wine("kvt.exe", {"top"});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err,
            "kvt: top: cannot be opened: it is a directory; -r checks the files in it\r\n");
}

// A folder's entries are opened as themselves, by the verbatim form of
// their full paths: a name ending in a dot or a blank is that file, not
// the one Win32 would strip it to, and a name that Windows keeps for a
// device is skipped, never opened (COM1 may key a transmitter; wine maps
// COM and AUX to this machine's own devices).
TEST_F(WineCli, FolderEntriesAreOpenedAsThemselves) {
  const bytes good = finished(mandatory_items(), {'b'});
  fs::create_directories(dir / "top");
  dir.write("top/x.out", good);
  dir.write("top/x.out.", bytes({'j', 'u', 'n', 'k'}));
  dir.write("top/y.out ", bytes({'j', 'u', 'n', 'k'}));
  for (const char* device : {"CON", "NUL", "nul.txt", "COM1", "AUX.out"})
    dir.write(std::string("top/") + device, good);
  const cli_result r = wine("kvt.exe", {"-r", "top"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out,
            "kvt: top\\x.out: accepted\n"
            "kvt: top\\x.out.: rejected, error code 3\n"
            "kvt: top\\y.out : rejected, error code 3\n");
  const std::string device =
      ": skipped: Windows keeps its name for a device, so it cannot be "
      "opened as itself\r\n";
  EXPECT_NE(r.err.find("kvt: top\\AUX.out" + device + "kvt: top\\COM1" + device + "kvt: top\\CON" +
                       device + "kvt: top\\NUL" + device),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kvt: top\\nul.txt" + device), std::string::npos) << r.err;
}

// "set PATH=C:\up && upwrap" leaves a blank behind the folder; cmd finds
// kvt.exe there all the same, and so does upwrap.exe.
TEST_F(WineCli, APathEntryWithATrailingBlank) {
  stub("3", "up");
  const std::string up = "Z:" + (dir / "up").string();
  const std::string upwrap = "Z:" + windows_dir() + "/tests/alone/upwrap.exe";
  const auto cmd = [&](const std::string& line) {
    return dir.run({.argv = {"/usr/bin/wine", "cmd", "/c", line},
                    .input = ANSWERS,
                    .env = {{"WINEPREFIX", windows_dir() + "/wineprefix"}, {"WINEDEBUG", "-all"}}});
  };
  const cli_result by_cmd = cmd("set PATH=" + up + " && kvt.exe x");
  EXPECT_EQ(by_cmd.status, 3) << "cmd did not find kvt.exe";
  const cli_result r = cmd("set PATH=" + up + " && " + upwrap + " msg.txt");
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(without_banner(r.out),
            DIALOGUE + "ERROR - File rejected by kvt.exe with error code 3.\n");
}

TEST_F(WineCli, NeverOverwrites) {
  dir.write("msg.out", std::string("precious"));
  dir.write("x.out", std::string("input"));
  fs::create_directory(dir / "adir.out");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"msg.txt"}, {"x.out"}, {"msg.txt", "/oadir.out"}}) {
    const cli_result r = upwrap_exe(args);
    EXPECT_EQ(r.status, 5) << args.back();
    EXPECT_NE(r.out.find("already exists.\n\n"), std::string::npos);
  }
  EXPECT_EQ(dir.read("msg.out"), bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(dir.read("x.out"), bytes({'i', 'n', 'p', 'u', 't'}));
}

TEST_F(WineCli, DialogueAndValidatorArguments) {
  stub("0");
  const cli_result r =
      upwrap_exe({"msg.txt", "/b", "/y", "/o", "my file & more.out"}, "S\nD\nT\nK\nB\nY\n0\n0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_banner(r.out), dialogue_prompts(true, true, false, false) +
                                       "\nUpload file ready in <my file & more.out>.\n");
  const bytes args = dir.read("validator-args");
  const std::string seen(args.begin(), args.end());
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "my file & more.out\n");
  fs::remove(dir / "msg.out");
  upwrap_exe({"msg.txt", "/S"});
  const bytes quiet = dir.read("validator-args");
  const std::string quiet_seen(quiet.begin(), quiet.end());
  EXPECT_EQ(quiet_seen.substr(quiet_seen.find('\n') + 1), "msg.out\n/s\n");
}

// Every kind of body comes back out of upwrap.exe's file through kvt.exe /x.
TEST_F(WineCli, RoundTrip) {
  for (const named_body& c : round_trip_bodies()) {
    dir.write("body.bin", c.body);
    fs::remove(dir / "body.out");
    ASSERT_EQ(upwrap_exe({"body.bin", "/s"}).status, 0) << c.what;
    fs::remove(dir / "body.bin");
    const cli_result r = wine("kvt.exe", {"body.out", "/x"});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "kvt: body.out: accepted\nkvt: body.out: body written to body.bin\n")
        << c.what;
    EXPECT_EQ(dir.read("body.bin"), c.body) << c.what;
  }
}

// Bodies into a folder with Windows' separator: a clashing name gives way
// to a numbered one, a body that stands already counts as written.
TEST_F(WineCli, BodiesIntoAFolder) {
  for (const char* body : {"one", "two"}) {
    dir.write("body.bin", std::string(body));
    fs::remove(dir / "body.out");
    ASSERT_EQ(upwrap_exe({"body.bin", "/s"}).status, 0) << body;
    fs::rename(dir / "body.out", dir / (std::string(body) + ".out"));
  }
  fs::create_directory(dir / "bodies");
  const cli_result r = wine("kvt.exe", {"-x", "-C", "bodies", "one.out", "two.out", "one.out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "kvt: one.out: accepted\nkvt: one.out: body written to bodies\\body.bin\n"
            "kvt: two.out: accepted\nkvt: two.out: body written to bodies\\body-2.bin\n"
            "kvt: one.out: accepted\nkvt: one.out: body already written to bodies\\body.bin\n");
  EXPECT_EQ(dir.read("bodies/body.bin"), text_bytes("one"));
  EXPECT_EQ(dir.read("bodies/body-2.bin"), text_bytes("two"));
}

// kvt-spool.exe: no lease and no change notice on Windows, so each
// arrival is judged once it has held still for --settle; the body and the
// rejected file placed, one record each, a second pass changing nothing.
TEST_F(WineCli, TheSpoolWithoutLeases) {
  for (const char* folder : {"spool/incoming", "spool/tmp", "spool/work", "bodies", "rejected"})
    fs::create_directories(dir / folder);
  ASSERT_EQ(upwrap_exe({"msg.txt", "/s", "/ospool/incoming/a.out"}).status, 0);
  dir.write("spool/incoming/b.out", std::string("not an upload file"));
  const std::vector<std::string> args = {"spool",      "--accepted", "bodies",
                                         "--rejected", "rejected",   "--log",
                                         "log.jsonl",  "--settle",   "0.3"};
  const cli_result r = wine("kvt-spool.exe", args, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "kvt-spool: a.out: accepted, body written to bodies/msg.txt\n"
            "kvt-spool: b.out: rejected, error code 3: does not begin with the magic bytes 0xaa "
            "0x55; kept as rejected/b.out\n");
  EXPECT_EQ(dir.read("bodies/msg.txt"), text_bytes("abc"));
  EXPECT_TRUE(dir.exists("rejected/b.out.why"));
  EXPECT_FALSE(dir.exists("spool/incoming/a.out"));
  EXPECT_FALSE(dir.exists("spool/incoming/b.out"));
  const bytes log = dir.read("log.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  const cli_result again = wine("kvt-spool.exe", args, "");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

// The download as a user gets it: unpacked into an empty folder, run from
// there, the validator found through PATH.
TEST_F(WineCli, TheUnpackedZip) {
  const char* zip = std::getenv("UPWRAP_WINDOWS_ZIP");
  if (!zip) GTEST_SKIP() << "UPWRAP_WINDOWS_ZIP names no zip";
  fs::create_directory(dir / "unpacked");
  const cli_result unpacked =
      dir.run({.argv = {"/bin/sh", "-c", "cd unpacked && cmake -E tar xf \"$0\"",
                        fs::absolute(zip).string()},
               .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "unpacked"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"LICENSE.txt", "README.txt", "include",
                                             "kvt-spool.exe", "kvt-spool.txt", "kvt.exe", "kvt.txt",
                                             "lib", "upwrap.exe", "upwrap.txt"}));
  for (const char* part : {"include/upwrap/upload_header.h", "include/upwrap/check.h",
                           "include/upwrap/upwrap_version.h", "lib/libupwrap.a"})
    EXPECT_TRUE(dir.exists(std::string("unpacked/") + part)) << part;
  for (const char* text : {"LICENSE.txt", "README.txt", "kvt.txt", "kvt-spool.txt", "upwrap.txt"}) {
    const bytes b = dir.read(std::string("unpacked/") + text);
    ASSERT_FALSE(b.empty()) << text;
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i] == '\n') {
        ++lf;
        if (i > 0 && b[i - 1] == '\r') ++crlf;
      }
    EXPECT_EQ(crlf, lf) << text << ": every line ends in CR LF";
    EXPECT_EQ(std::find(b.begin(), b.end(), '\b'), b.end()) << text << ": plain text";
  }
  dir.write("keps.txt", std::string("Keplerian elements\r\n"));
  const std::string folder = "Z:" + (dir / "unpacked").string();
  const cli_result r = dir.run({.argv = {"/usr/bin/wine", (dir / "unpacked/upwrap.exe").string(),
                                         "keps.txt", "/o", "keps.upl"},
                                .input = ANSWERS,
                                .env = {{"WINEPREFIX", windows_dir() + "/wineprefix"},
                                        {"WINEDEBUG", "-all"},
                                        {"WINEPATH", folder}}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kvt: keps.upl: accepted\n"), std::string::npos) << r.out;
  EXPECT_EQ(upload_fault(dir.read("keps.upl"), dir.read("keps.txt")), "");

  // With nothing on PATH, the pair finds each other in their folder.
  const cli_result beside =
      dir.run({.argv = {"/usr/bin/wine", (dir / "unpacked/upwrap.exe").string(), "keps.txt", "/o",
                        "beside.upl"},
               .input = ANSWERS,
               .env = {{"WINEPREFIX", windows_dir() + "/wineprefix"},
                       {"WINEDEBUG", "-all"},
                       {"WINEPATH", std::nullopt}}});
  EXPECT_EQ(beside.status, 0) << beside.out;
  EXPECT_NE(beside.out.find("kvt: beside.upl: accepted\n"), std::string::npos) << beside.out;
}

}  // namespace
