// Failing systems and hostile surroundings: nothing is lost or overwritten,
// nothing is created through a link, and no failure passes for success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "cli.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

const std::string ANSWERS = "N0CALL\nALL\nHello\nkw\n0\n0\n";

class Faults : public testing::Test {
 protected:
  temp_dir dir;

  // Every finished upload file left holds its input whole.
  void TearDown() override { EXPECT_EQ(uploads_not_whole(dir), ""); }

  void SetUp() override {
    // Others must be able to work in here when a test drops its rights.
    fs::permissions(dir.path, fs::perms::all);
    dir.write("msg.txt", std::string("abc"));
  }

  // argv run as an unprivileged user: through setpriv when we are root.
  cli_result as_user(std::vector<std::string> argv, const std::string& input = ANSWERS) {
    if (geteuid() == 0)
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return dir.run({.argv = argv, .input = input, .env = {{"PATH", "/nonexistent"}}});
  }

  // Whether an unprivileged user can run the built upwrap at all here.
  bool user_can_run() {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) return false;
    return as_user({upwrap_path()}).status == 1;
  }
};

#define NEED_USER()                                                                     \
  if (!user_can_run())                                                                  \
  GTEST_SKIP() << "an unprivileged user cannot run the build here (setpriv missing or " \
                  "the build tree not readable by others)"

TEST_F(Faults, UnreadableInput) {
  NEED_USER();
  dir.write("secret.txt", std::string("s"));
  fs::permissions(dir / "secret.txt", fs::perms::owner_write);
  const cli_result r = as_user({upwrap_path(), "secret.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(without_banner(r.out),
            "ERROR - Input file <secret.txt> cannot be opened: Permission denied.\n");
  EXPECT_FALSE(dir.exists("secret.out"));
}

TEST_F(Faults, OutputThatCannotBeOpenedForReading) {
  NEED_USER();
  dir.write("msg.out", std::string("precious"));
  fs::permissions(dir / "msg.out", fs::perms::owner_write);
  const cli_result r = as_user({upwrap_path(), "msg.txt"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(without_banner(r.out), "ERROR - Output <msg.out> already exists.\n\n");
  fs::permissions(dir / "msg.out", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(dir.read("msg.out"), bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST_F(Faults, OutputDirectoryThatCannotBeWritten) {
  NEED_USER();
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Without the right to write, or to search: said before the first
  // question.
  fs::create_directory(dir / "unsearchable");
  fs::permissions(dir / "unsearchable",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_write);
  for (const std::string name : {"locked/msg.out", "unsearchable/msg.out"}) {
    const cli_result r = as_user({upwrap_path(), "msg.txt", "/o", name});
    EXPECT_EQ(r.status, 3) << name;
    EXPECT_EQ(without_banner(r.out),
              "ERROR - Output file <" + name + "> cannot be created: Permission denied.\n");
    EXPECT_FALSE(dir.exists(name));
  }
}

// A folder on a read-only file system: said before the first question. The
// file system is mounted in a namespace of the test's own.
TEST_F(Faults, OutputDirectoryOnAReadOnlyFileSystem) {
  fs::create_directory(dir / "ro");
  const std::string script =
      "mount -t tmpfs -o ro none ro 2>/dev/null || exit 77\n"
      "exec \"$0\" msg.txt /o ro/msg.out\n";
  const cli_result r =
      dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, upwrap_path()},
               .input = ANSWERS,
               .env = {{"PATH", "/usr/bin:/bin"}}});
  if (r.status == 77 || (r.status != 3 && r.err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no mount namespace of our own here: " << r.err;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(without_banner(r.out),
            "ERROR - Output file <ro/msg.out> cannot be created: Read-only file system.\n");
}

TEST_F(Faults, KilledWhileCopyingLeavesAFileThatKvtRejects) {
  // The file size limit ends upwrap by SIGXFSZ halfway through the body.
  dir.write("big.bin", bytes(400000, 'q'));
  const cli_result r =
      dir.run({.argv = {"/bin/sh", "-c", "ulimit -f 200; exec \"$0\" big.bin /s", upwrap_path()},
               .input = ANSWERS,
               .env = {{"PATH", "/nonexistent"}}});
  EXPECT_EQ(r.signal, SIGXFSZ);
  ASSERT_TRUE(dir.exists("big.out"));
  EXPECT_LT(fs::file_size(dir / "big.out"), 400000u);
  const cli_result check = dir.run({.argv = {kvt_path(), "big.out"}});
  EXPECT_NE(check.status, 0);
  // Unfinished: its body offset, size and checksums are still 0.
  EXPECT_EQ(check.out, "kvt: big.out: rejected, error code 7\n");
}

TEST_F(Faults, ValidatorThatCrashes) {
  fs::create_directory(dir / "bin");
  dir.script("bin/kvt.exe", "kill -SEGV $$\n");
  const cli_result r = dir.run({.argv = {upwrap_path(), "msg.txt"},
                                .input = ANSWERS,
                                .env = {{"PATH", (dir / "bin").string()}}});
  EXPECT_EQ(r.status, 4);
  const std::string tail = "ERROR - File rejected by kvt.exe with error code 267.\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Faults, DeviceInputIsRefused) {
  const cli_result r = dir.run({.argv = {upwrap_path(), "/dev/zero"}, .input = ANSWERS});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(without_banner(r.out),
            "ERROR - Input file </dev/zero> cannot be opened: it is not a regular file.\n");
  EXPECT_FALSE(dir.exists("zero.out"));
}

}  // namespace
