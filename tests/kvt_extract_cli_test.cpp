// kvt /x run as a user runs it: bodies taken out, never over anything,
// nothing left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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
      EXPECT_EQ(r.out, "kvt: u.out: accepted, body not extracted, error code 12\n") << c.what;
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

// Killed outright (SIGKILL, which no handler sees) while it writes a body
// out, kvt leaves its temporary file; the next run over the same file
// knows it for its own (it holds a start of this body) and removes it,
// and leaves a stranger's file beside it alone.
TEST_F(KvtCli, ARerunSweepsWhatAKilledRunLeft) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  bytes body(std::size_t{1} << 20);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 13 + (i >> 10));
  dir.write("big.out", written_by_upwrap("N0CALL\nALL\nHello\nkw\n0\n0\n", {}, body));
  dir.write("ex.kvt-part1", std::string("a stranger's"));
  const cli_result killed =
      dir.run({.argv = {"/bin/sh", "-c",
                        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=write -e "
                        "inject=write:signal=SIGKILL:when=3 \"$0\" big.out /x ex",
                        kvt_path()},
               .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_NE(killed.status, 0);
  ASSERT_TRUE(dir.exists("ex.kvt-part")) << "the killed run left no temporary file";
  EXPECT_FALSE(dir.exists("ex"));
  const cli_result again = kvt({"big.out", "/x", "ex"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(dir.read("ex"), body);
  EXPECT_EQ(temporaries_left(), "ex.kvt-part1 ");
  EXPECT_EQ(dir.read("ex.kvt-part1"), text_bytes("a stranger's"));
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

namespace {

// A folder's regular files with what they hold, but the upload files.
std::map<std::string, std::string> bodies_in(const temp_dir& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
    const std::string name = fs::relative(entry.path(), dir.path).string();
    if (!entry.is_regular_file() || entry.path().extension() == ".out") continue;
    const bytes held = dir.read(name);
    found[name] = std::string(held.begin(), held.end());
  }
  return found;
}

}  // namespace

// Over several files the bodies go into the folder of -C, and a name that
// another file holds gives way to the next numbered one; a name that holds
// exactly the body counts as written, so a rerun writes nothing twice.
// Nothing that stood before is touched.
TEST_F(KvtCli, BodiesOfABatch) {
  const auto upload_of = [](const std::string& user_name, const std::string& body) {
    std::vector<bytes> items = mandatory_items();
    items.push_back(item(ITEM_USER_FILENAME, text_bytes(user_name)));
    return finished(items, bytes(body.begin(), body.end()));
  };
  using files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<std::string> args;
    files before;  // besides the folder out/
    int status;
    std::string out;
    files after;
  } rows[] = {
      {.what = "into a folder",
       .args = {"-C", "out", "-x", "a.out"},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to out/MSG.TXT\n",
       .after = {{"out/MSG.TXT", "one"}}},
      {.what = "one name for two bodies",
       .args = {"--extract-to=out", "-x", "a.out", "b.out"},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to out/MSG.TXT\n"
              "kvt: b.out: accepted\nkvt: b.out: body written to out/MSG-2.TXT\n",
       .after = {{"out/MSG.TXT", "one"}, {"out/MSG-2.TXT", "two"}}},
      {.what = "the same body twice",
       .args = {"-x", "a.out", "b.out", "a.out", "--extract-to", "out"},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to out/MSG.TXT\n"
              "kvt: b.out: accepted\nkvt: b.out: body written to out/MSG-2.TXT\n"
              "kvt: a.out: accepted\nkvt: a.out: body already written to out/MSG.TXT\n",
       .after = {{"out/MSG.TXT", "one"}, {"out/MSG-2.TXT", "two"}}},
      {.what = "names taken before, one of them by a body",
       .args = {"-x", "a.out", "b.out"},
       .before = {{"MSG.TXT", "someone's"}, {"MSG-2.TXT", "two"}},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to MSG-3.TXT\n"
              "kvt: b.out: accepted\nkvt: b.out: body already written to MSG-2.TXT\n",
       .after = {{"MSG.TXT", "someone's"}, {"MSG-2.TXT", "two"}, {"MSG-3.TXT", "one"}}},
      {.what = "a body that is a longer file's start is not that file",
       .args = {"-x", "a.out", "c.out"},
       .before = {{"MSG.TXT", "one!"}},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to MSG-2.TXT\n"
              "kvt: c.out: accepted\nkvt: c.out: body written to nodot-2\n",
       .after = {{"MSG.TXT", "one!"}, {"MSG-2.TXT", "one"}, {"nodot", "x"}, {"nodot-2", "three"}}},
      {.what = "a name given, into the folder",
       .args = {"-C", "out", "/x", "given.bin", "a.out"},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body written to out/given.bin\n",
       .after = {{"out/given.bin", "one"}}},
      {.what = "one file alone keeps its name or fails",
       .args = {"-x", "a.out"},
       .before = {{"MSG.TXT", "someone's"}},
       .status = 12,
       .out = "kvt: a.out: accepted, body not extracted, error code 12\n",
       .after = {{"MSG.TXT", "someone's"}}},
      {.what = "one file alone finds its body there",
       .args = {"-x", "a.out"},
       .before = {{"MSG.TXT", "one"}},
       .status = 0,
       .out = "kvt: a.out: accepted\nkvt: a.out: body already written to MSG.TXT\n",
       .after = {{"MSG.TXT", "one"}}},
  };
  for (const auto& row : rows) {
    fs::remove_all(dir / "out");
    for (const auto& [name, text] : bodies_in(dir))
      fs::remove(dir / name);
    fs::create_directory(dir / "out");
    dir.write("a.out", upload_of("C:\\UP\\MSG.TXT", "one"));
    dir.write("b.out", upload_of("D:\\MSG.TXT", "two"));
    dir.write("c.out", upload_of("nodot", "three"));
    files before = row.before;
    if (std::find(row.args.begin(), row.args.end(), "c.out") != row.args.end())
      before["nodot"] = "x";
    for (const auto& [name, text] : before)
      dir.write(name, text);
    const cli_result r = kvt(row.args);
    EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
    EXPECT_EQ(r.out, row.out) << row.what;
    EXPECT_EQ(bodies_in(dir), row.after) << row.what;
    EXPECT_EQ(temporaries_left(), "") << row.what;
  }
}

// The folder of -C is checked before any file is read.
TEST_F(KvtCli, AFolderForTheBodiesThatCannotServe) {
  dir.write("a.out", finished(mandatory_items(), {'x'}));
  dir.write("file", std::string("x"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-C", "nowhere", "-x", "a.out"},
       "kvt: nowhere: the folder for the bodies does not exist\n"},
      {{"-C", "file", "-x", "a.out"}, "kvt: file: the folder for the bodies is not a folder\n"},
      {{"-C", ".", "a.out"},
       "kvt: -C names the folder for the bodies that /x writes; give /x too\n"},
      {{"-x", "a.out", "-C"}, "kvt: -C names no folder\n"},
      {{"-x", "a.out", "--extract-to="}, "kvt: --extract-to= names no folder\n"},
      {{"-x", "-C", ".", "a.out", "--extract-to=."},
       "kvt: --extract-to=.: the folder for the bodies is named twice\n"},
  };
  for (const auto& row : rows) {
    const cli_result r = kvt(row.args);
    EXPECT_EQ(r.status, 1) << row.err;
    EXPECT_EQ(r.out, "") << row.err;
    EXPECT_EQ(r.err, row.err);
  }
}
