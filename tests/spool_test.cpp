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
  const char* calls[] = {"rename",   "renameat2", "link",  "linkat", "unlink",
                         "unlinkat", "fsync",     "write", "openat"};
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
          "cp broken.out spool/incoming/c.out; strace -f -qq -o /dev/null -e trace=" +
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
  const cli_result r =
      shell("strace -f -qq -y -o trace.txt -e trace=fsync,unlink,unlinkat " + command());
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

}  // namespace
