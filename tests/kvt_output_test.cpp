// kvt's whole output over a mixed set of files, held against what it was
// before the work on its speed, byte for byte; and a verdict already made
// that reaches a pipe when kvt runs out of memory after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "fixtures.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

// The set: good files, each kind of damage, files that are no upload at
// all, a folder and a missing name, and texts that kvt must escape.
void write_mixed_set(const temp_dir& dir) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_SOURCE, text_bytes("N0CALL")));
  items.push_back(item(ITEM_DESTINATION, text_bytes("ALL")));
  items.push_back(item(ITEM_TITLE, text_bytes("Hello")));
  items.push_back(item(ITEM_KEYWORDS, text_bytes("kw")));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\UP\\HELLO.TXT")));
  const bytes good = finished(items, bytes(3000, 'z'));
  const std::size_t header_length = parse_upload(good).header_length;
  dir.write("a-good.out", good);

  std::vector<bytes> odd = mandatory_items(0);
  odd.push_back(
      item(ITEM_TITLE, text_bytes("ctl \x1b[2J caf\xc3\xa9 \xe9t\xe9 \xc2\x9b \xe2\x80\xae")));
  odd.push_back(item(0x1234, {1, 2, 3}));
  odd.push_back(item(ITEM_EXPIRE_TIME, {1, 2, 3, 4}));
  odd.push_back(item(ITEM_BBS_MESSAGE_TYPE, text_bytes("P")));
  dir.write("b-odd.out", finished(odd, {'o'}));

  const auto changed = [&](std::size_t at, unsigned char x) {
    bytes b = good;
    b[at] ^= x;
    return b;
  };
  dir.write("c-body.out", changed(header_length + 100, 1));
  dir.write("d-header.out", changed(header_length - 5, 1));
  dir.write("e-cut.out", bytes(good.begin(), good.end() - 1));
  bytes longer = good;
  longer.push_back(0);
  dir.write("f-longer.out", longer);
  dir.write("g-magic.out", changed(1, 3));
  dir.write("h-no-end.out", bytes(good.begin(), good.begin() + 40));
  std::vector<bytes> missing = mandatory_items();
  missing.erase(missing.begin() + 7);
  dir.write("i-missing.out", finished(missing, {'x'}));
  std::vector<bytes> wide = mandatory_items();
  wide[8] = item(ITEM_FILE_TYPE, {0, 0});
  dir.write("j-wide.out", finished(wide, {'x'}));
  std::vector<bytes> empty_priority = mandatory_items();
  empty_priority.push_back(item(ITEM_PRIORITY, {}));
  dir.write("k-length.out", finished(empty_priority, {}));
  dir.write("l-offset.out", changed(75, 1));
  std::vector<bytes> twice = mandatory_items();
  twice.push_back(item(ITEM_TITLE, text_bytes("one")));
  twice.push_back(item(ITEM_TITLE, text_bytes("two")));
  dir.write("m-twice.out", finished(twice, {'t'}));
  bytes stray = finished(mandatory_items(), {});
  const bytes end_item = item(ITEM_END, {1});
  stray.insert(stray.begin() + 77, end_item.begin(), end_item.end());
  dir.write("n-stray.out", stray);
  dir.write("o-text.txt", std::string("just some text\n"));
  dir.write("p-empty.out", bytes());
  dir.write("q-magic-only.out", bytes({0xAA, 0x55}));
  fs::create_directory(dir / "r-folder");
}

const char* const NAMES[] = {"a-good.out",       "b-odd.out",    "c-body.out",   "d-header.out",
                             "e-cut.out",        "f-longer.out", "g-magic.out",  "h-no-end.out",
                             "i-missing.out",    "j-wide.out",   "k-length.out", "l-offset.out",
                             "m-twice.out",      "n-stray.out",  "o-text.txt",   "p-empty.out",
                             "q-magic-only.out", "r-folder",     "s-missing.out"};

// Every run of the set, each as its command, exit status, standard output
// and standard error.
std::string runs_over_the_set(const temp_dir& dir) {
  const std::vector<std::vector<std::string>> calls = {
      {}, {"/l"}, {"/j"}, {"-q"}, {"/s"}, {"/x"}, {"--json", "-x"},
  };
  std::string all;
  for (const std::vector<std::string>& switches : calls) {
    std::vector<std::string> argv = {kvt_path()};
    argv.insert(argv.end(), std::begin(NAMES), std::end(NAMES));
    argv.insert(argv.end(), switches.begin(), switches.end());
    const cli_result r = dir.run({.argv = argv});
    std::string line = "$ kvt <set>";
    for (const std::string& s : switches)
      line += " " + s;
    all += line + "\nstatus " + std::to_string(r.status) + "\n--- stdout\n" + r.out +
           "--- stderr\n" + r.err;
    // The body taken out goes, so that the next run finds the name free.
    fs::remove(dir / "HELLO.TXT");
  }
  // Both streams into one, as on a terminal: each fault line stands where
  // it stood among the verdicts.
  for (const std::string switches : {"", " /l", " /x"}) {
    std::string names;
    for (const char* name : NAMES)
      names += std::string(" ") + name;
    const cli_result r = dir.run(
        {.argv = {"/bin/sh", "-c", "exec \"$0\"" + names + switches + " 2>&1", kvt_path()}});
    all += "$ kvt <set>" + switches + " 2>&1\nstatus " + std::to_string(r.status) +
           "\n--- stdout and stderr\n" + r.out;
    fs::remove(dir / "HELLO.TXT");
  }
  return all;
}

std::string text_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

// The set written into the folder named (the Python tests check it as kvt
// does), and nothing run.
TEST(KvtOutput, TheMixedSetWrittenOut) {
  const char* to = std::getenv("KVT_MIXED_SET_TO");
  if (!to) GTEST_SKIP() << "KVT_MIXED_SET_TO names no folder";
  const temp_dir dir;
  write_mixed_set(dir);
  fs::copy(dir.path, to, fs::copy_options::recursive);
}

TEST(KvtOutput, TheMixedSetAsCaptured) {
  const temp_dir dir;
  write_mixed_set(dir);
  const std::string actual = runs_over_the_set(dir);
  // Capturing anew is asked for by name, never done by a plain run.
  if (const char* to = std::getenv("KVT_CAPTURE_TO")) {
    std::ofstream(to, std::ios::binary) << actual;
    GTEST_SKIP() << "captured to " << to;
  }
  const std::string captured = text_of(std::string(SOURCE_DIR) + "/tests/kvt_mixed_set.txt");
  ASSERT_FALSE(captured.empty()) << "tests/kvt_mixed_set.txt is missing";
  EXPECT_EQ(actual, captured);
}

// kvt's output to a pipe is buffered; a verdict made must reach the pipe
// even when kvt runs out of memory on a later file, never a half line.
TEST(KvtOutput, AVerdictMadeReachesThePipeWhenMemoryRunsOut) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer cannot start under a memory limit";
  const temp_dir dir;
  dir.write("small.out", finished(mandatory_items(), {'s'}));
  // A header of 21,000 short items, whose JSON takes megabytes.
  std::vector<bytes> items = mandatory_items();
  while (items.size() < 21000)
    items.push_back(item(0x1234, {}));
  dir.write("large.out", finished(items, {'l'}));
  const std::string small_line = "{\"file\":\"small.out\"";
  int between = 0;
  for (int kib = 2048; kib <= 65536; kib += 1024) {
    const cli_result r =
        dir.run({.argv = {"/bin/sh", "-c",
                          "ulimit -v " + std::to_string(kib) +
                              "; (\"$1\" small.out large.out /j; echo \"status $?\" >&2) | cat",
                          "sh", kvt_path()}});
    if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
    // Never a crash: at every limit the large file is checked or memory
    // runs out in good order.
    // Or the large file is rejected for want of memory to read it (code 2).
    const std::string both_checked =
        "kvt: 2 files checked: 2 accepted, 0 rejected, 0 not extracted; 0 skipped\nstatus 0\n";
    const std::string large_unread =
        "kvt: 2 files checked: 1 accepted, 1 rejected, 0 not extracted; 0 skipped\nstatus 2\n";
    EXPECT_TRUE(r.err == both_checked || r.err == large_unread ||
                r.err == "kvt: out of memory\nstatus 2\n")
        << kib << " KiB: " << r.err;
    if (r.err.find("kvt: out of memory") == std::string::npos) continue;
    if (r.out.empty()) continue;  // it ran out on the first file
    ++between;
    EXPECT_EQ(r.out.compare(0, small_line.size(), small_line), 0) << kib << " KiB";
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << kib << " KiB";
    EXPECT_EQ(r.out.back(), '\n') << kib << " KiB";
  }
  EXPECT_GT(between, 0) << "no limit ran out between the two files";
}

}  // namespace

namespace {

// The sizes of the write calls that strace saw on the descriptor.
std::vector<long> write_sizes(const std::string& trace, int fd) {
  std::vector<long> sizes;
  std::istringstream lines(trace);
  const std::string call = "write(" + std::to_string(fd) + ",";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(call);
    const std::size_t equals = line.rfind("= ");
    if (at == std::string::npos || equals == std::string::npos) continue;
    sizes.push_back(std::atol(line.c_str() + equals + 2));
  }
  return sizes;
}

}  // namespace

// Standard output to a pipe goes out in blocks of 64 KiB: kvt --json over
// 64 files makes no more writes than its bytes fill such blocks, and one.
TEST(KvtOutput, VerdictsGoOutInBlocks) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  const temp_dir dir;
  write_mixed_set(dir);
  std::string names;
  for (int i = 0; i < 64; ++i) {
    fs::copy_file(dir / "a-good.out", dir / ("f" + std::to_string(i) + ".out"));
    names += " f" + std::to_string(i) + ".out";
  }
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c",
                "ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace.txt -e trace=write \"$0\" --json" +
                    names + " | wc -c",
                kvt_path()},
       .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  const long bytes_out = std::atol(r.out.c_str());
  const bytes trace = dir.read("trace.txt");
  const std::vector<long> sizes = write_sizes(std::string(trace.begin(), trace.end()), 1);
  long total = 0;
  for (const long n : sizes)
    total += n;
  EXPECT_EQ(total, bytes_out);
  EXPECT_LE(static_cast<long>(sizes.size()), bytes_out / (60L * 1024) + 2)
      << sizes.size() << " writes for " << bytes_out << " bytes";
}

// A body taken out goes to its file in blocks of 128 KiB, whatever the
// header's length: no write shorter but the last.
TEST(KvtOutput, ABodyGoesOutInWholeBlocks) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  const temp_dir dir;
  bytes body(std::size_t{8} << 20);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("BIG.BIN")));
  dir.write("big.out", finished(items, body));
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c",
                "ASAN_OPTIONS=detect_leaks=0 strace -qq -y -o trace.txt -e trace=write \"$0\" "
                "big.out /x body.bin",
                kvt_path()},
       .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("body.bin"), body);
  const bytes trace = dir.read("trace.txt");
  std::istringstream lines(std::string(trace.begin(), trace.end()));
  std::vector<long> sizes;
  for (std::string line; std::getline(lines, line);)
    if (line.find("body.bin.kvt-part>") != std::string::npos)
      sizes.push_back(std::atol(line.c_str() + line.rfind("= ") + 2));
  ASSERT_FALSE(sizes.empty());
  long total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    total += sizes[i];
    if (i + 1 < sizes.size()) {
      EXPECT_GE(sizes[i], 128L * 1024) << "write " << i << " of " << sizes.size();
    }
  }
  EXPECT_EQ(total, static_cast<long>(body.size()));
}

// A small file costs what reading it costs: its open, one look at what was
// opened, one read and its close, named or met under -r.
TEST(KvtOutput, OneLookASmallFile) {
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is needed (scripts/install-deps installs it)";
  const temp_dir dir;
  write_mixed_set(dir);
  fs::create_directories(dir / "spool");
  for (int i = 0; i < 20; ++i)
    fs::copy_file(dir / "a-good.out", dir / ("spool/f" + std::to_string(i) + ".out"));
  for (const std::string how : {"spool/f*.out", "-r spool"}) {
    const cli_result r =
        dir.run({.argv = {"/bin/sh", "-c",
                          "ASAN_OPTIONS=detect_leaks=0 strace -qq -y -o trace.txt \"$0\" -q " + how,
                          kvt_path()},
                 .env = {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_EQ(r.status, 0) << how << r.err;
    const bytes trace = dir.read("trace.txt");
    const std::string text(trace.begin(), trace.end());
    for (int i = 0; i < 20; ++i) {
      // The calls that name the file or its descriptor (strace -y), but
      // the program's own start.
      const std::string name = "/f" + std::to_string(i) + ".out";
      std::size_t calls = 0;
      std::istringstream trace_lines(text);
      for (std::string line; std::getline(trace_lines, line);)
        if (line.rfind("execve(", 0) != 0 && (line.find(name + "\"") != std::string::npos ||
                                              line.find(name + ">") != std::string::npos))
          ++calls;
      EXPECT_EQ(calls, 4u) << how << ": " << name;
    }
  }
}

namespace {

// The peak resident memory of kvt run with args in folder, in KiB (the
// child's own, as wait4 tells it); -1 where it could not be run.
long peak_kib_of(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words = {kvt_path()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace

// Memory flat over any number of names: 20,000 names on the command line
// cost no more than the arguments themselves and a little, and -r over a
// folder of 20,000 files, or a list of them, stays under 4 MiB.
TEST(KvtOutput, MemoryFlatOverManyNames) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides kvt's";
  const temp_dir dir;
  fs::create_directories(dir / "d");
  std::vector<std::string> names;
  std::size_t argument_bytes = 0;
  std::string list;
  for (int i = 0; i < 20000; ++i) {
    names.push_back("f" + std::to_string(100000 + i) + ".out");
    dir.write("d/" + names.back(), std::string("x"));
    argument_bytes += names.back().size() + 1 + sizeof(char*);
    list += names.back() + "\n";
  }
  dir.write("list.txt", list);
  const long one = peak_kib_of(dir / "d", {"-s", names[0]});
  ASSERT_GT(one, 0);
  std::vector<std::string> all = {"-s"};
  all.insert(all.end(), names.begin(), names.end());
  const long as_arguments = peak_kib_of(dir / "d", all);
  const long walked = peak_kib_of(dir / "d", {"-s", "-r", "."});
  const long listed = peak_kib_of(dir / "d", {"-s", "-T", "../list.txt"});
  ASSERT_GT(as_arguments, 0);
  EXPECT_LE(as_arguments, one + static_cast<long>(argument_bytes / 1024) + 256)
      << "one name: " << one << " KiB; the arguments: " << argument_bytes / 1024 << " KiB";
  EXPECT_LT(walked, 4096) << "-r";
  EXPECT_LT(listed, 4096) << "-T";
}
