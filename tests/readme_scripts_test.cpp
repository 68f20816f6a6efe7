// The README's scripts, run as the README writes them, in a folder of their
// own: a script copied from there must do what its text says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <upwrap/upload_header.h>
#include "cli.h"
#include "fixtures.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream all;
  all << f.rdbuf();
  return all.str();
}

// The README's fenced block whose first line is first, without its fences.
std::string readme_block(const std::string& first) {
  const std::string readme = text_of(fs::path(SOURCE_DIR) / "README.md");
  const std::size_t start = readme.find("\n" + first + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = readme.find("\n```", start + 1);
  if (end == std::string::npos) return {};
  return readme.substr(start + 1, end - start);
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

bytes upload(const std::string& user_filename, const bytes& body) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_USER_FILENAME, text_bytes(user_filename)));
  return finished(items, body);
}

// The batch loop of "An upload from a script": a file judged good goes to
// sent/, one the validator rejects to rejected/, and one whose upload name
// is taken in staging/ is told and left; staging/ keeps nothing the run
// made, so the next run meets nothing of this one.
TEST(ReadmeScripts, TheBatchLoopMovesEachUploadByItsStatus) {
  const std::string loop = readme_block("mkdir -p staging sent rejected");
  ASSERT_NE(loop.find("done\n"), std::string::npos) << "the README's batch loop is not found";
  const std::string answers = readme_block("# station.answers");
  ASSERT_NE(answers.find("source = "), std::string::npos) << "station.answers is not found";
  const temp_dir dir;
  dir.write("station.answers", answers);
  fs::create_directories(dir / "outbox");
  fs::create_directories(dir / "staging");
  fs::create_directories(dir / "bin");
  dir.write("outbox/good.txt", std::string("good"));
  dir.write("outbox/bad.txt", std::string("bad"));
  dir.write("outbox/taken.txt", std::string("taken"));
  dir.write("staging/taken.out", std::string("someone's"));
  fs::create_symlink(upwrap_path(), dir / "bin/upwrap");
  // A validator that rejects what is made of bad.txt, and asks kvt of the
  // rest.
  dir.script("bin/kvt", "case \"$1\" in *bad*) exit 9;; esac\nexec '" + kvt_path() + "' \"$@\"\n");
  dir.write("loop.sh", loop);
  const cli_result r =
      dir.run({.argv = {"/bin/sh", "loop.sh"},
               .env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"LC_ALL", "C"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "rejected: outbox/bad.txt\n"
            "sent: outbox/good.txt\n"
            "not sent: outbox/taken.txt (status 5)\n");
  EXPECT_EQ(names_in(dir / "sent"), std::set<std::string>({"good.out"}));
  EXPECT_EQ(names_in(dir / "rejected"), std::set<std::string>({"bad.out"}));
  EXPECT_EQ(names_in(dir / "staging"), std::set<std::string>({"taken.out"}));
  EXPECT_EQ(dir.read("staging/taken.out"), text_bytes("someone's"));
  const cli_result check = dir.run({.argv = {kvt_path(), "-q", "sent/good.out"}});
  EXPECT_EQ(check.status, 0) << check.out;
}

// The station's pass over its spool: find, kvt with a list, -x -C and
// --names, xargs and mv, over good, damaged and hostile names (a dash, a
// blank, a line end, bytes that are not UTF-8). Every accepted body lands
// in bodies/, two of one user file name under two names; every rejected
// file, and only those, is moved.
TEST(ReadmeScripts, AStationsPassOverItsSpool) {
  const std::string pass = readme_block("mkdir -p bodies rejected");
  ASSERT_NE(pass.find("xargs"), std::string::npos) << "the README's spool pass is not found";
  const temp_dir dir;
  fs::create_directories(dir / "spool/deeper");
  const bytes good = upload("C:\\UP\\MSG.TXT", text_bytes("one"));
  bytes damaged = upload("C:\\UP\\BAD.TXT", text_bytes("bad"));
  damaged.back() ^= 1;
  const std::string odd = "caf\xe9 -x.out";
  const std::string lined = "two\nlines.out";
  dir.write("spool/a.out", good);
  dir.write("spool/-r.out", upload("D:\\MSG.TXT", text_bytes("two")));
  dir.write("spool/deeper/" + lined, upload("OTHER.TXT", text_bytes("three")));
  dir.write("spool/b.out", damaged);
  dir.write("spool/" + odd, damaged);
  dir.write("spool/deeper/-- x.out", bytes{'x'});
  dir.write("pass.sh", pass);
  const cli_result r =
      dir.run({.argv = {"/bin/sh", "pass.sh"},
               .env = {{"PATH", fs::path(kvt_path()).parent_path().string() + ":/usr/bin:/bin"},
                       {"LC_ALL", "C"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(dir / "rejected"), std::set<std::string>({"-- x.out", "b.out", odd}));
  EXPECT_EQ(names_in(dir / "spool"), std::set<std::string>({"-r.out", "a.out", "deeper"}));
  EXPECT_EQ(names_in(dir / "spool/deeper"), std::set<std::string>({lined}));
  EXPECT_EQ(names_in(dir / "bodies"), std::set<std::string>({"MSG.TXT", "MSG-2.TXT", "OTHER.TXT"}));
  // Which of the two bodies got the plain name is find's order; both are
  // there, each whole.
  const std::set<bytes> held = {dir.read("bodies/MSG.TXT"), dir.read("bodies/MSG-2.TXT")};
  EXPECT_EQ(held, std::set<bytes>({text_bytes("one"), text_bytes("two")}));
  EXPECT_EQ(dir.read("bodies/OTHER.TXT"), text_bytes("three"));

  // A second pass over what stays writes nothing twice and moves nothing.
  const cli_result again =
      dir.run({.argv = {"/bin/sh", "pass.sh"},
               .env = {{"PATH", fs::path(kvt_path()).parent_path().string() + ":/usr/bin:/bin"},
                       {"LC_ALL", "C"}}});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(names_in(dir / "bodies"), std::set<std::string>({"MSG.TXT", "MSG-2.TXT", "OTHER.TXT"}));
  EXPECT_EQ(names_in(dir / "spool"), std::set<std::string>({"-r.out", "a.out", "deeper"}));
}

}  // namespace
