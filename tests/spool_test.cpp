// kvt-spool run as a station runs it, over a spool in a temporary folder:
// every arrival judged once, when whole; its body or the rejected file
// placed exactly once; one log record each; nothing left in incoming/ or
// work/, whatever way the file came and wherever a run was killed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <upwrap/upload_header.h>
#include "cli.h"
#include "fixtures.h"
#include "spool.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

bytes upload(const std::string& user_filename, const std::string& body) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_USER_FILENAME, text_bytes(user_filename)));
  return finished(items, bytes(body.begin(), body.end()));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
  return names;
}

// What a pass left: the log's records, and the folders' names.
struct end_state {
  std::vector<nlohmann::json> records;
  std::set<std::string> incoming, work, bodies, rejected;
};

class Spool : public testing::Test {
 protected:
  temp_dir dir;

  void SetUp() override {
    for (const char* folder : {"spool/incoming", "spool/tmp", "spool/work", "bodies", "rejected"})
      fs::create_directories(dir / folder);
    dir.write("good.out", upload("C:\\UP\\MSG.TXT", "the body"));
    dir.write("other.out", upload("D:\\MSG.TXT", "another body"));
    bytes bad = upload("BAD.TXT", "bad body");
    bad.back() ^= 1;
    dir.write("bad.out", bad);
    dir.write("third.out", upload("THIRD.TXT", "a third body"));
    // A fault that no further bytes mend: rejected at once.
    bytes broken = upload("BROKEN.TXT", "broken");
    broken[0] = 'X';
    dir.write("broken.out", broken);
  }

  // The spool's command line with the test's folders, and more.
  std::string command(const std::string& more = {}) const {
    return "'" + spool_path() + "' spool --accepted bodies --rejected rejected --log log.jsonl " +
           more;
  }

  cli_result shell(const std::string& script) const {
    return dir.run(
        {.argv = {"/bin/sh", "-c", script}, .env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}}});
  }

  end_state state() const {
    end_state s;
    if (dir.exists("log.jsonl")) {
      const bytes log = dir.read("log.jsonl");
      std::istringstream in(std::string(log.begin(), log.end()));
      for (std::string line; std::getline(in, line);)
        if (nlohmann::json::accept(line)) s.records.push_back(nlohmann::json::parse(line));
    }
    s.incoming = names_in(dir / "spool/incoming");
    s.work = names_in(dir / "spool/work");
    s.bodies = names_in(dir / "bodies");
    s.rejected = names_in(dir / "rejected");
    return s;
  }

  // The end state every pass must leave: incoming/ and work/ empty but
  // for what is left alone, one record an arrival with an id of its own,
  // each accepted body placed once, each rejected file once with its
  // reason beside it.
  void expect_end_state(const std::string& what, std::size_t accepted, std::size_t rejected,
                        const std::set<std::string>& left = {}) const {
    const end_state s = state();
    EXPECT_EQ(s.incoming, left) << what;
    EXPECT_EQ(s.work, std::set<std::string>()) << what;
    std::set<std::string> ids;
    std::size_t accepted_records = 0;
    for (const nlohmann::json& r : s.records) {
      ids.insert(r["id"].get<std::string>());
      EXPECT_TRUE(fs::exists(dir / r["placed"].get<std::string>())) << what << " " << r["placed"];
      if (r["outcome"] == "accepted") ++accepted_records;
    }
    EXPECT_EQ(ids.size(), s.records.size()) << what << ": an id logged twice";
    EXPECT_EQ(accepted_records, accepted) << what;
    EXPECT_EQ(s.records.size() - accepted_records, rejected) << what;
    EXPECT_EQ(s.bodies.size(), accepted) << what;
    EXPECT_EQ(s.rejected.size(), 2 * rejected) << what;
  }
};

// Every way a file comes into incoming/, each judged once and never while
// it is still arriving: the pass waits out a file that is not whole yet
// (a prefix, an empty file) until it holds still.
TEST_F(Spool, EveryWayOfArriving) {
  const struct {
    const char* what;
    std::string before;  // done before the pass starts
    std::string during;  // done while it runs
    std::size_t accepted;
    std::size_t rejected;
  } rows[] = {
      {"cp", "cp good.out spool/incoming/a.out", "", 1, 0},
      {"mv within the file system",
       "cp good.out spool/tmp/b && mv spool/tmp/b spool/incoming/b.out", "", 1, 0},
      {"ln, as a mail delivery does", "ln good.out spool/incoming/c.out", "", 1, 0},
      {"a hidden name, then a rename",
       "cp good.out spool/incoming/.d.out && mv spool/incoming/.d.out spool/incoming/d.out", "", 1,
       0},
      {"a hidden name still being written", "head -c 40 good.out > spool/incoming/.l.out", "", 0,
       0},
      {"> then >>", "head -c 40 good.out > spool/incoming/e.out",
       "sleep 0.3; tail -c +41 good.out >> spool/incoming/e.out", 1, 0},
      {"touch, then fill", "touch spool/incoming/f.out",
       "sleep 0.3; cat good.out > spool/incoming/f.out", 1, 0},
      {"a damaged file", "cp bad.out spool/incoming/g.out", "", 0, 1},
      {"two bodies of one name, and a damaged file",
       "cp good.out spool/incoming/h.out; cp other.out spool/incoming/i.out; "
       "cp bad.out spool/incoming/j.out",
       "", 2, 1},
      {"a header that ends before it does", "head -c 30 good.out > spool/incoming/k.out", "", 0, 1},
  };
  for (const auto& row : rows) {
    for (const char* folder : {"bodies", "rejected", "spool/incoming"}) {
      fs::remove_all(dir / folder);
      fs::create_directories(dir / folder);
    }
    fs::remove(dir / "log.jsonl");
    const cli_result r = shell(row.before + "\n(" + (row.during.empty() ? "true" : row.during) +
                               ") & " + command("--settle 1") + "; status=$?; wait; exit $status");
    EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
    std::set<std::string> left;
    for (const std::string& name : names_in(dir / "spool/incoming"))
      if (name[0] == '.') left.insert(name);
    expect_end_state(row.what, row.accepted, row.rejected, left);
  }
}

// A writer that holds the file open and writes now and then, more slowly
// than --settle, keeps it from being judged, however long it holds still
// between writes: the pass ends with it still there, and the next, once
// the writer is done, takes it.
TEST_F(Spool, AWriterThatHoldsTheFileOpen) {
  const cli_result first = shell(
      "(exec 3>spool/incoming/slow.out; for n in 10 20 30; do head -c $n good.out | "
      "tail -c 10 >&3; sleep 1.5; done; tail -c +31 good.out >&3) & sleep 0.2; " +
      command("--settle 1") + "; status=$?; wait; exit $status");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(state().records.size(), 0u);
  EXPECT_EQ(state().incoming, std::set<std::string>({"slow.out"}));
  const cli_result second = shell(command("--settle 1"));
  EXPECT_EQ(second.status, 0) << second.err;
  expect_end_state("after the writer", 1, 0);
}

// upwrap writes its output in place, its header finished last: a pass
// that meets it half written waits, and takes it whole.
TEST_F(Spool, UpwrapWritingStraightIntoIncoming) {
  dir.write("msg.txt", std::string(3 << 20, 'x'));
  const cli_result r = shell("( '" + upwrap_path() +
                             "' msg.txt /s /o spool/incoming/u.out <<EOF\nN0CALL\nALL\nT\nK\n0\n0\n"
                             "EOF\n) & sleep 0.01; " +
                             command("--settle 1") + "; status=$?; wait; exit $status");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_end_state("upwrap /o", 1, 0);
}

// --watch takes each arrival as it comes, and SIGTERM ends it with status
// 0 once the file in hand is done.
TEST_F(Spool, WatchingTakesEachArrival) {
  const cli_result r = shell(command("--watch --settle 1") +
                             " & pid=$!; sleep 0.3; cp good.out spool/incoming/a.out; "
                             "cp bad.out spool/incoming/b.out; ln other.out spool/incoming/c.out; "
                             "head -c 40 third.out > spool/incoming/d.out; sleep 0.3; "
                             "tail -c +41 third.out >> spool/incoming/d.out; "
                             "cp broken.out spool/incoming/.e.out; "
                             "mv spool/incoming/.e.out spool/incoming/e.out; "
                             "for i in $(seq 100); do [ $(wc -l < log.jsonl 2>/dev/null || echo 0) "
                             "-ge 5 ] && break; sleep 0.1; done; kill -TERM $pid; wait $pid");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_end_state("watch", 3, 2);
}

// What a pass killed at any step leaves, the next pass finishes: a file
// claimed, its body placed already, its record logged already, a torn
// last line, leftovers of its own beside a stranger's.
TEST_F(Spool, ARerunFinishesWhatAKilledPassLeft) {
  const std::string id = "20270101T000000Z-1-1";
  const auto seed = [&](bool body_placed, bool logged, bool torn) {
    for (const char* folder : {"bodies", "rejected", "spool/work"}) {
      fs::remove_all(dir / folder);
      fs::create_directories(dir / folder);
    }
    fs::remove(dir / "log.jsonl");
    fs::copy_file(dir / "good.out", dir / ("spool/work/" + id + ".a.out"));
    if (body_placed) dir.write("bodies/MSG.TXT", std::string("the body"));
    dir.write("bodies/MSG.TXT.kvt-part-" + id, std::string("half"));
    dir.write("bodies/MSG.TXT.kvt-part", std::string("a stranger's"));
    std::string log;
    if (torn) log += "{\"file\":\"x\",\"verd";
    if (logged)
      log +=
          "{\"file\":\"a.out\",\"outcome\":\"accepted\",\"placed\":\"bodies/MSG.TXT\",\"id\":\"" +
          id + "\"}\n";
    if (!log.empty()) dir.write("log.jsonl", log);
  };
  const struct {
    const char* what;
    bool body_placed, logged, torn;
    std::size_t records;
  } rows[] = {
      {"claimed only", false, false, false, 1},
      {"the body placed", true, false, false, 1},
      {"the body placed and logged", true, true, false, 1},
      {"a torn last line before", false, false, true, 1},
  };
  for (const auto& row : rows) {
    seed(row.body_placed, row.logged, row.torn);
    const cli_result r = shell(command());
    EXPECT_EQ(r.status, 0) << row.what << "\n" << r.err;
    const end_state s = state();
    EXPECT_EQ(s.work, std::set<std::string>()) << row.what;
    EXPECT_EQ(s.bodies, std::set<std::string>({"MSG.TXT", "MSG.TXT.kvt-part"})) << row.what;
    EXPECT_EQ(dir.read("bodies/MSG.TXT"), text_bytes("the body")) << row.what;
    ASSERT_EQ(s.records.size(), row.records) << row.what;
    EXPECT_EQ(s.records.back()["id"], id) << row.what;
    if (row.torn) {
      const bytes log = dir.read("log.jsonl");
      EXPECT_EQ(std::string(log.begin(), log.begin() + 19), "{\"file\":\"x\",\"verd\n{")
          << row.what;
    }
  }
  // A rejected file whose link into rejected/ was made already.
  fs::remove_all(dir / "rejected");
  fs::create_directories(dir / "rejected");
  fs::remove(dir / "log.jsonl");
  fs::copy_file(dir / "bad.out", dir / ("spool/work/" + id + ".b.out"));
  fs::create_hard_link(dir / ("spool/work/" + id + ".b.out"), dir / "rejected/b.out");
  const cli_result r = shell(command());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(state().rejected, std::set<std::string>({"b.out", "b.out.why"}));
}

// Killed at each call that changes what stands on the disk, for every
// count of that call, then run once more: the end state, every time.
TEST_F(Spool, KilledAtEveryStep) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  // Under the sanitizers, whose runtime opens and writes files of its own
  // at every start, the calls that name files alone.
  std::vector<const char*> calls = {"rename", "renameat2", "link", "linkat",
                                    "unlink", "unlinkat",  "fsync"};
  if (!SANITIZED) calls.insert(calls.end(), {"write", "openat"});
  int kills = 0;
  for (const char* call : calls) {
    for (int n = 1; n < 200; ++n) {
      for (const char* folder : {"bodies", "rejected", "spool/incoming", "spool/work"}) {
        fs::remove_all(dir / folder);
        fs::create_directories(dir / folder);
      }
      fs::remove(dir / "log.jsonl");
      const cli_result killed = shell(
          "cp good.out spool/incoming/a.out; cp other.out spool/incoming/b.out; "
          "cp broken.out spool/incoming/c.out; ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "
          "/dev/null -e trace=" +
          std::string(call) + " -e inject=" + std::string(call) +
          ":signal=SIGKILL:when=" + std::to_string(n) + " " + command() + " 2>/dev/null");
      const std::string what = std::string(call) + " #" + std::to_string(n);
      const cli_result again = shell(command());
      EXPECT_EQ(again.status, 0) << what << "\n" << again.err;
      expect_end_state(what, 2, 1);
      // Run to its end without being killed: no later call to count.
      if (killed.status == 0) break;
      ++kills;
    }
  }
  EXPECT_GT(kills, 20);
}

// The durable calls come in order: the body and its folder, the rejected
// file's reason and the log are synced before the claimed file is let go.
TEST_F(Spool, WhatIsSyncedBeforeTheFileIsLetGo) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  const cli_result r = shell(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o trace.txt -e trace=fsync,unlink,unlinkat " +
      command());
  ASSERT_EQ(r.status, 0) << r.err;
  const bytes trace = dir.read("trace.txt");
  const std::string text(trace.begin(), trace.end());
  const std::size_t body = text.find("bodies/MSG.TXT.kvt-part");
  const std::size_t log = text.find("log.jsonl>");
  const std::size_t let_go = text.find("spool/work/");
  ASSERT_NE(let_go, std::string::npos) << text;
  EXPECT_LT(body, let_go) << text;
  EXPECT_LT(log, let_go) << text;
  EXPECT_NE(text.find("fsync", text.find("bodies>")), std::string::npos) << text;
}

// What stops a spool from being used is said before anything is touched.
TEST_F(Spool, ASpoolThatCannotBeUsed) {
  const struct {
    const char* what;
    std::string args;
    int status;
    std::string err;
  } rows[] = {
      {"no --rejected", "spool --accepted bodies", 1,
       "kvt-spool: --accepted and --rejected name where the files go; give both\n"},
      {"a missing folder", "spool --accepted nowhere --rejected rejected", 2,
       "kvt-spool: nowhere: no such folder\n"},
      {"no spool", "elsewhere --accepted bodies --rejected rejected", 2,
       "kvt-spool: elsewhere: no such folder\n"},
      {"an unknown option", "spool --accepted bodies --rejected rejected --fast", 1,
       "kvt-spool: --fast is no option of kvt-spool\n"},
  };
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  for (const auto& row : rows) {
    const cli_result r = shell("'" + spool_path() + "' " + row.args);
    EXPECT_EQ(r.status, row.status) << row.what;
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err) << row.what;
    EXPECT_TRUE(dir.exists("spool/incoming/a.out")) << row.what;
  }
  // One pass at a time: with --no-wait the second ends at once.
  const cli_result busy = shell("flock spool/.lock '" + spool_path() +
                                "' spool --accepted bodies --rejected rejected --no-wait");
  EXPECT_EQ(busy.status, 2) << busy.err;
  EXPECT_NE(busy.err.find("another pass holds the spool"), std::string::npos) << busy.err;
}

// Names left alone in incoming/: hidden ones, the usual temporary
// suffixes, and the globs given.
TEST(SpoolNames, WhatIsLeftAlone) {
  const struct {
    const char* name;
    bool ignored;
  } rows[] = {
      {"a.out", false},     {".a.out", true},       {"a.out.part", true},
      {"a.filepart", true}, {"a.crdownload", true}, {"a.tmp", true},
      {"a.out~", true},     {"a.keep", true},       {"part", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_ignored(row.name, {"*.keep"}), row.ignored) << row.name;
}

// 17,000 files renamed in while the watcher is stopped overflow the
// system's event queue (16,384 by default; the test sets nothing): the
// overflow makes it list incoming/, and every file is logged once. The
// pass syncs four times a file: on a busy disk it takes most of a minute,
// so the wait allows two and a half.
TEST_F(Spool, MoreArrivalsThanTheEventQueueHolds) {
  const bytes good = dir.read("good.out");
  constexpr int FILES = 17000;
  for (int i = 0; i < FILES; ++i)
    dir.write("spool/tmp/f" + std::to_string(i) + ".out", good);
  const cli_result r = shell(
      command("--watch -q --rescan 3600") +
      " & pid=$!; sleep 0.5; kill -STOP $pid; mv -t spool/incoming spool/tmp/*; kill -CONT $pid; "
      "for i in $(seq 1500); do [ $(wc -l < log.jsonl 2>/dev/null || echo 0) -ge 17000 ] && break; "
      "sleep 0.1; done; kill -TERM $pid; wait $pid");
  EXPECT_EQ(r.status, 0) << r.err;
  const end_state after = state();
  EXPECT_EQ(after.records.size(), static_cast<std::size_t>(FILES)) << r.err;
  std::set<std::string> files;
  for (const nlohmann::json& record : after.records)
    files.insert(record["file"].get<std::string>());
  EXPECT_EQ(files.size(), static_cast<std::size_t>(FILES));
  EXPECT_EQ(after.incoming, std::set<std::string>());
  EXPECT_EQ(after.work, std::set<std::string>());
  // One body, the same bytes every time.
  EXPECT_EQ(after.bodies, std::set<std::string>({"MSG.TXT"}));
}

// Run as a user who cannot lease the files (another's, as on a share),
// and with --poll, quiet time alone decides: a file is judged once it has
// held still for --settle, and one still growing waits.
TEST_F(Spool, WhereNoLeaseCanBeHad) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv, to run the spool as another user";
  fs::permissions(dir.path, fs::perms::all);
  for (const char* folder :
       {"spool", "spool/incoming", "spool/tmp", "spool/work", "bodies", "rejected"})
    fs::permissions(dir / folder, fs::perms::all);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  const cli_result r = shell(
      "head -c 40 good.out > spool/incoming/a.out; cp other.out spool/incoming/b.out; "
      "chmod 644 spool/incoming/*; (sleep 0.4; tail -c +41 good.out >> spool/incoming/a.out) & " +
      as_nobody + command("--poll --settle 1") + "; status=$?; wait; exit $status");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_end_state("no lease", 2, 0);
  // Told as waiting, with why.
  dir.write("spool/incoming/c.out", dir.read("third.out"));
  fs::permissions(dir / "spool/incoming/c.out", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  const cli_result status = shell(as_nobody + "'" + spool_path() + "' --status --json spool");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "{\"file\":\"c.out\",\"state\":\"waiting\",\"why\":\"no lease can be "
            "had on it, so it must hold still first\"}\n");
}

// Strangers' names and user file names through the spool: every body
// under a safe name in --accepted, nothing anywhere else, nothing
// replaced; every name logged as it arrived.
TEST_F(Spool, HostileNames) {
  const struct {
    std::string arrival;
    std::string user_filename;
  } rows[] = {
      {"-r.out", "C:\\UP\\MSG.TXT"}, {"two\nlines.out", "../../outside.txt"},
      {"caf\xe9.out", ".bashrc"},    {"x.out", "CON"},
      {"y.out", "KVT.EXE"},          {"z.out", "a\x1b[2J.txt"},
  };
  for (const auto& row : rows)
    dir.write("spool/incoming/" + row.arrival, upload(row.user_filename, "body of " + row.arrival));
  dir.write("bodies/MSG.TXT", std::string("someone's"));
  const cli_result r = shell(command("-q"));
  EXPECT_EQ(r.status, 0) << r.err;
  const end_state after = state();
  ASSERT_EQ(after.records.size(), std::size(rows));
  std::set<std::string> logged;
  for (const nlohmann::json& record : after.records) {
    const std::string placed = record["placed"].get<std::string>();
    EXPECT_EQ(placed.rfind("bodies/", 0), 0u) << placed;
    EXPECT_EQ(placed.find('/', 7), std::string::npos) << placed;
    logged.insert(record.contains("file_hex") ? "hex:" + record["file_hex"].get<std::string>()
                                              : record["file"].get<std::string>());
  }
  EXPECT_EQ(logged, std::set<std::string>({"-r.out", "two\nlines.out", "hex:636166e92e6f7574",
                                           "x.out", "y.out", "z.out"}));
  EXPECT_EQ(dir.read("bodies/MSG.TXT"), text_bytes("someone's"));
  EXPECT_TRUE(dir.exists("bodies/MSG-2.TXT"));
  EXPECT_TRUE(dir.exists("bodies/outside.txt"));
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "outside.txt"));
  EXPECT_TRUE(dir.exists("bodies/bashrc"));
  EXPECT_EQ(after.incoming, std::set<std::string>());
  EXPECT_EQ(after.work, std::set<std::string>());
}

// Other file systems, in a mount namespace of the test's own: a full
// --accepted keeps the file in work/, unlogged, status 3, and the next
// pass with room takes it; incoming/ and work/ apart are refused; a
// rejected file going to another file system is copied whole.
TEST_F(Spool, OtherFileSystems) {
  if (!mounts_in_a_namespace(dir, "mount -t tmpfs -o size=64k none bodies"))
    GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  dir.write("big.bin", std::string(200000, 'b'));
  dir.write("spool/incoming/big.out", upload("BIG.BIN", std::string(200000, 'b')));
  const cli_result full = dir.run(
      {.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                "mount -t tmpfs -o size=64k none bodies && " + command() +
                    "; echo status $?; ls spool/work | wc -l; [ -e log.jsonl ] && echo logged; "
                    "mount -o remount,size=1m bodies && " +
                    command() + "; echo status $?; ls bodies"}});
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(full.out.substr(0, 11), "status 3\n1\n") << full.out;
  EXPECT_NE(full.out.find("status 0\nBIG.BIN\n"), std::string::npos) << full.out;

  const cli_result apart = dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                             "mount -t tmpfs none spool/work && " + command()}});
  EXPECT_EQ(apart.status, 2);
  EXPECT_EQ(apart.err, "kvt-spool: spool/incoming and spool/work lie on different file systems\n");

  // mv from another file system copies into incoming/ under the final
  // name, and removes the original.
  fs::remove_all(dir / "spool/incoming");
  fs::create_directories(dir / "spool/incoming");
  fs::remove(dir / "log.jsonl");
  fs::create_directories(dir / "outside");
  const cli_result moved =
      dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        "mount -t tmpfs none outside && cp other.out outside/m.out && "
                        "mv outside/m.out spool/incoming/m.out && " +
                            command() + " && ls bodies"}});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("kvt-spool: m.out: accepted"), std::string::npos) << moved.out;

  fs::remove_all(dir / "spool/incoming");
  fs::create_directories(dir / "spool/incoming");
  dir.write("spool/incoming/c.out", dir.read("broken.out"));
  const cli_result copied =
      dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        "mount -t tmpfs none rejected && " + command() +
                            " && cmp rejected/c.out broken.out && ls -a rejected"}});
  EXPECT_EQ(copied.status, 0) << copied.err;
  // No temporary copy is left beside them.
  const std::string listing = "\n.\n..\nc.out\nc.out.why\n";
  ASSERT_GE(copied.out.size(), listing.size()) << copied.out;
  EXPECT_EQ(copied.out.substr(copied.out.size() - listing.size()), listing) << copied.out;
}

// Two passes at once: the second waits for the first, then finds nothing
// left to do.
TEST_F(Spool, OnePassAtATime) {
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  const cli_result r = shell("flock spool/.lock sleep 0.5 & sleep 0.1; " + command() +
                             "; status=$?; wait; exit $status");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_end_state("after waiting", 1, 0);
}

// The log record is kvt's JSON object for the file with the arrival's own
// fields, so kvt's jq lines read it; --keep-uploads keeps the accepted
// upload file as it arrived.
TEST_F(Spool, TheLogRecordAndTheKeptUpload) {
  fs::create_directories(dir / "kept");
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  dir.write("spool/incoming/b.out", dir.read("broken.out"));
  const cli_result r = shell(command("--keep-uploads kept"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "kvt-spool: a.out: accepted, body written to bodies/MSG.TXT\n"
            "kvt-spool: b.out: rejected, error code 3: does not begin with the magic bytes 0xaa "
            "0x55; kept as rejected/b.out\n");
  const end_state after = state();
  ASSERT_EQ(after.records.size(), 2u);
  const nlohmann::json& a = after.records[0];
  EXPECT_EQ(a["file"], "a.out");
  EXPECT_EQ(a["verdict"], "accepted");
  EXPECT_EQ(a["code"], 0);
  EXPECT_EQ(a["values"]["user_filename"], "C:\\UP\\MSG.TXT");
  EXPECT_EQ(a["outcome"], "accepted");
  EXPECT_EQ(a["placed"], "bodies/MSG.TXT");
  EXPECT_EQ(a["kept"], "kept/a.out");
  EXPECT_EQ(a["received"].get<std::string>().size(), 20u);
  const nlohmann::json& b = after.records[1];
  EXPECT_EQ(b["outcome"], "rejected");
  EXPECT_EQ(b["code"], 3);
  EXPECT_EQ(b["placed"], "rejected/b.out");
  EXPECT_FALSE(b.contains("kept"));
  EXPECT_EQ(dir.read("kept/a.out"), dir.read("good.out"));
  EXPECT_EQ(dir.read("rejected/b.out"), dir.read("broken.out"));
  // The reason beside it is kvt's object for the file.
  const bytes why = dir.read("rejected/b.out.why");
  const nlohmann::json reason = nlohmann::json::parse(std::string(why.begin(), why.end()));
  EXPECT_EQ(reason["faults"][0]["text"], "does not begin with the magic bytes 0xaa 0x55");
  if (access("/usr/bin/jq", X_OK) == 0) {
    const cli_result jq = shell(
        "jq -ac 'select(.accepted | not) | [.file, .code, .faults[0].text]' "
        "log.jsonl");
    EXPECT_EQ(jq.out, "[\"b.out\",3,\"does not begin with the magic bytes 0xaa 0x55\"]\n");
  }
}

// What still waits after --give-up hours is rejected, with the reason: a
// file held open for writing, untouched for two days.
TEST_F(Spool, WhatWaitsTooLongIsRejected) {
  const cli_result r = shell(
      "head -c 40 good.out > spool/incoming/stuck.out; touch -d '2 days ago' "
      "spool/incoming/stuck.out; (exec 3>>spool/incoming/stuck.out; exec sleep 3) & pid=$!; sleep "
      "0.2; " +
      command("--settle 1 --give-up 24") + "; status=$?; kill $pid; wait; exit $status");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_end_state("given up", 0, 1);
  const nlohmann::json record = state().records.at(0);
  EXPECT_EQ(record["faults"].back()["text"],
            "still waiting after 24 hours: a program holds it open for writing");
}

// A folder for the files that this user cannot write (here a read-only
// mount in a namespace of the test's own) stops the spool before anything
// is touched.
TEST_F(Spool, AFolderThatCannotBeWritten) {
  if (!mounts_in_a_namespace(dir, "mount --bind bodies bodies"))
    GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  const cli_result r = dir.run(
      {.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                "mount --bind bodies bodies && mount -o remount,bind,ro bodies && " + command()}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "kvt-spool: bodies: the folder cannot be written\n");
  EXPECT_TRUE(dir.exists("spool/incoming/a.out"));
  EXPECT_FALSE(dir.exists("log.jsonl"));
}

// A FIFO, a symbolic link and a folder in incoming/ are never opened: each
// is said once, also over many listings of --watch, and left alone.
TEST_F(Spool, WhatIsNotAFileIsLeftAlone) {
  ASSERT_EQ(mkfifo((dir / "spool/incoming/fifo.out").c_str(), 0600), 0);
  fs::create_symlink("../../good.out", dir / "spool/incoming/link.out");
  fs::create_directories(dir / "spool/incoming/folder.out");
  dir.write("spool/incoming/a.out", dir.read("good.out"));
  const std::string said =
      "kvt-spool: spool/incoming/fifo.out: left alone: it is not a regular file\n"
      "kvt-spool: spool/incoming/folder.out: left alone: it is a folder\n"
      "kvt-spool: spool/incoming/link.out: left alone: it is a symbolic link\n";
  const cli_result once = shell(command("-q"));
  EXPECT_EQ(once.status, 0);
  EXPECT_EQ(once.err, said);
  expect_end_state("once", 1, 0, {"fifo.out", "folder.out", "link.out"});
  const cli_result watch =
      shell(command("-q --watch --rescan 0.1") + " & pid=$!; sleep 1; kill -TERM $pid; wait $pid");
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.err, said);
}

}  // namespace
