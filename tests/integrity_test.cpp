// Integrity under faults: whatever single call on the input or the output
// fails, and however often, a run that ends with status 0 has written a
// finished file whose body is the input byte for byte, and no file that kvt
// accepts is left with any other body. The system is made to misbehave on
// purpose: strace fails or delays chosen calls, shell limits starve the run.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <upwrap/upload_header.h>
#include "cli.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

const std::string ANSWERS = "N0CALL\nALL\nHello\nkw\n0\n0\n";
const std::string READY = "\nUpload file ready in <in.out>.\n";
const std::string STRACE = "/usr/bin/strace";
// The shell's test that upwrap, traced into strace.txt as $up, stands
// stopped by the signal that strace put in (or has ended, which the test
// then judges): strace writes that line once the stop has come.
const std::string STOPPED =
    "{ grep -q 'stopped by SIGSTOP' strace.txt 2>/dev/null || ! kill -0 $up 2>/dev/null; }";
// LeakSanitizer cannot run under a tracer; the sanitizer build's other
// checks still do.
const std::pair<const std::string, std::optional<std::string>> TRACEABLE = {"ASAN_OPTIONS",
                                                                            "detect_leaks=0"};

#define NEED_STRACE() \
  if (access(STRACE.c_str(), X_OK) != 0) GTEST_SKIP() << STRACE << " is missing"

// Holds in.bin open for writing through a shared mapping whose pages it
// makes writable at once, so that a later store changes no time; says
// "ready", and on "go" changes the first and the last byte, then ends: a
// body of the old first byte and the new last one was never the input's.
const std::string MAPPING_WRITER =
    "import mmap, os, time\n"
    "f = os.open('in.bin', os.O_RDWR)\n"
    "m = mmap.mmap(f, 0)\n"
    "for at in range(0, len(m), mmap.PAGESIZE): m[at] = m[at]\n"
    "open('ready', 'w').close()\n"
    "while not os.path.exists('go'): time.sleep(0.005)\n"
    "m[0] ^= 1\n"
    "m[len(m) - 1] ^= 1\n";

bytes body_of(const bytes& file) {
  const parsed_upload u = parse_upload(file);
  if (!u.header_length) return {};
  return bytes(file.begin() + static_cast<long>(u.header_length), file.end());
}

class Integrity : public testing::Test {
 protected:
  temp_dir dir;
  bytes input;
  // The validator on PATH accepts and leaves its arguments behind, so a test
  // sees whether it ran.
  std::string path_env = (dir / "bin").string();

  // Every finished upload file left holds its input whole.
  void TearDown() override { EXPECT_EQ(uploads_not_whole(dir), ""); }

  void SetUp() override {
    fs::create_directory(dir / "bin");
    fs::copy_file(STUB_VALIDATOR_BIN, dir / "bin/kvt.exe");
    // More than one round of the system's copy and several blocks of the
    // loop and of the finishing's sum.
    input.resize(1200 * 1024 + 321);
    for (std::size_t i = 0; i < input.size(); ++i)
      input[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    dir.write("in.bin", input);
  }

  std::string at(const std::string& name) const {
    return fs::canonical(dir.path).string() + "/" + name;
  }

  // upwrap in.bin with args, under strace with its options, answers on
  // standard input.
  cli_result traced(const std::vector<std::string>& strace_options,
                    const std::vector<std::string>& args = {},
                    const std::string& answers = ANSWERS) {
    std::vector<std::string> argv = {STRACE, "-qq", "-o", at("trace.txt")};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(upwrap_path());
    argv.push_back("in.bin");
    argv.insert(argv.end(), args.begin(), args.end());
    return dir.run({.argv = argv, .input = answers, .env = {{"PATH", path_env}, TRACEABLE}});
  }

  // upwrap in.bin, answers from the file "answers", under strace, which
  // delays the system's copy on the file named as inject says; meanwhile a
  // shell waits until the test until holds, then runs change. before runs
  // ahead of upwrap's start.
  struct delayed_copy {
    std::string name;          // the file whose copy calls are delayed
    std::string inject;        // how strace delays them
    std::string until;         // a shell test to wait for
    std::string change;        // what the shell then does
    std::string before = ":";  // what it does before upwrap starts
  };
  cli_result copy_delayed_while(const delayed_copy& c) {
    // A trace of an earlier run would read as this one's stop.
    const std::string script = c.before +
                               "\nrm -f strace.txt\n\"$0\" -qq -o strace.txt -P \"$PWD/" + c.name +
                               "\" -e trace=read -e inject=read:" + c.inject +
                               " \"$1\" in.bin < answers & up=$!\n"
                               "until " +
                               c.until + "; do sleep 0.01; done\n" + c.change +
                               "\nwait $up; status=$?; wait; exit $status\n";
    return dir.run({.argv = {"/bin/sh", "-c", script, STRACE, upwrap_path()},
                    .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  }

  // What the shell of copy_delayed_while does while upwrap stands stopped
  // (inject "signal=SIGSTOP"): the change, then upwrap continued, again and
  // again until it ends, should the stop come after the first continue. So
  // the change lands where it should however busy the machine is.
  static std::string then_continued(const std::string& change) {
    return change +
           "\nk=$(cat /proc/$up/task/$up/children)\n"
           "while kill -0 $k 2>/dev/null; do kill -CONT $k; sleep 0.05; done";
  }

  // The same for a change that opens the input for writing, which waits
  // for upwrap to let its lease go: started in the background, and upwrap
  // continued once it is done or upwrap's lease is breaking for it.
  static std::string continued_once_under_way(const std::string& change) {
    return then_continued("(" + change +
                          ") & c=$!\nu=$(tr -d ' ' < /proc/$up/task/$up/children)\n"
                          "while kill -0 $c 2>/dev/null && "
                          "! grep -q \"LEASE *BREAKING *[A-Z]* *$u \" /proc/locks; "
                          "do sleep 0.02; done");
  }

  // How often a clean run makes each call on the file at path (with
  // follow, in the validator's process too).
  std::map<std::string, int> calls_on(const std::string& path, bool follow = false) {
    fs::remove(dir / "in.out");
    // ("-qq" once more stands in for no "-f".)
    const cli_result r = traced({follow ? "-f" : "-qq", "-P", path});
    EXPECT_EQ(r.status, 0) << "the clean run";
    std::map<std::string, int> counts;
    std::istringstream trace([&] {
      const bytes b = dir.read("trace.txt");
      return std::string(b.begin(), b.end());
    }());
    for (std::string line; std::getline(trace, line);) {
      // With -f each line begins with the process's id.
      const std::size_t id_end = line.find_first_not_of("0123456789");
      if (id_end != std::string::npos && id_end > 0 && line[id_end] == ' ')
        line.erase(0, line.find_first_not_of(' ', id_end));
      const std::size_t paren = line.find('(');
      if (paren != std::string::npos && paren > 0) ++counts[line.substr(0, paren)];
    }
    fs::remove(dir / "in.out");
    fs::remove(dir / "validator-args");
    return counts;
  }

  // What the rule says of one run; empty when it holds.
  std::string rule_broken(const cli_result& r) {
    const bool validated = dir.exists("validator-args");
    if (r.signal != 0) return "ended by signal " + std::to_string(r.signal);
    if (r.status == 0) {
      if (!dir.exists("in.out")) return "status 0 without a file";
      const bytes file = dir.read("in.out");
      if (body_of(file) != input) return "status 0 with a body that is not the input";
      if (const std::string fault = computed_values_fault(file); !fault.empty())
        return "status 0 with an unfinished file: " + fault;
      if (!validated) return "status 0 without a validator run";
      if (r.out.size() < READY.size() || r.out.substr(r.out.size() - READY.size()) != READY)
        return "status 0 without the ready line";
      return "";
    }
    if (r.out.find("Upload file ready") != std::string::npos) return "ready, yet status not 0";
    if (validated) return "a validator ran on a file that failed";
    if (dir.exists("in.out")) {
      const cli_result kvt = dir.run({.argv = {kvt_path(), "in.out", "/s"}});
      if (kvt.status == 0 && body_of(dir.read("in.out")) != input)
        return "kvt accepts a file whose body is not the input";
    }
    return "";
  }
};

// Each call a clean run makes on the input, on the output and on the
// validator (its lookup and its start) fails in turn, once and from then on;
// and the validator's process cannot be made, or its program not loaded.
TEST_F(Integrity, EveryFailingCallKeepsTheRule) {
  NEED_STRACE();
  int runs = 0;
  int failed_runs = 0;
  int lookups_failed = 0;
  // A run that strace refused, or whose trace shows no call it was to
  // fail, injected nothing: the harness failed, not the rule.
  const auto run = [&](const std::vector<std::string>& options, const std::string& what,
                       const std::string& call) {
    fs::remove(dir / "in.out");
    fs::remove(dir / "validator-args");
    fs::remove(dir / "trace.txt");
    const cli_result r = traced(options);
    ++runs;
    if (r.status != 0) ++failed_runs;
    EXPECT_EQ(r.err.find("strace:"), std::string::npos) << what << ": strace refused\n" << r.err;
    const bytes trace = dir.read("trace.txt");
    EXPECT_NE(std::string(trace.begin(), trace.end()).find(call), std::string::npos)
        << what << ": the trace shows no " << call;
    EXPECT_EQ(rule_broken(r), "") << what << ", status " << r.status << "\n" << r.out;
    return r;
  };
  for (const char* name : {"in.bin", "in.out", "bin/kvt.exe"}) {
    const std::string path = at(name);
    const bool validator = name == std::string("bin/kvt.exe");
    const std::map<std::string, int> counts = calls_on(path, validator);
    ASSERT_FALSE(counts.empty()) << "strace saw no call on " << name;
    for (const auto& [call, count] : counts) {
      const bool writes = call == "write" || call == "pwrite64";
      const std::string error = writes ? "ENOSPC" : "EIO";
      for (int k = 1; k <= count; ++k)
        for (const std::string& when : {std::to_string(k), std::to_string(k) + "+"}) {
          // The validator's own calls are made in its process.
          const cli_result r = run({validator ? "-f" : "-qq", "-P", path, "-e", "trace=" + call,
                                    "-e", "inject=" + call + ":error=" + error + ":when=" + when},
                                   call + " on " + name + " failing at " + when, call);
          // The lookup that cannot look has judged nothing.
          if (validator && call.find("stat") != std::string::npos && when == "1") {
            EXPECT_EQ(r.status, 4) << call << " on the validator";
            EXPECT_NE(r.out.find("ERROR - Validator <" + path +
                                 "> cannot be looked at: Input/output error.\n"),
                      std::string::npos)
                << r.out;
            ++lookups_failed;
          }
        }
    }
  }
  EXPECT_GT(lookups_failed, 0) << "no failure was injected into the validator's lookup";
  // The validator's start, with the errors a system gives: no process can
  // be made, or its program cannot be loaded.
  const std::string validator = at("bin/kvt.exe");
  for (const char* error : {"EAGAIN", "ENOMEM"})
    run({"-f", "-e", "trace=clone,clone3", "-e", std::string("inject=clone,clone3:error=") + error},
        std::string("clone failing with ") + error, "clone");
  for (const char* error : {"E2BIG", "ENOMEM", "ENOEXEC", "ENOENT", "EACCES"})
    run({"-f", "-P", validator, "-e", "trace=execve", "-e",
         std::string("inject=execve:error=") + error},
        std::string("execve failing with ") + error, "execve");
  EXPECT_GT(failed_runs, 0) << "no injected failure took effect in " << runs << " runs";
  std::cout << runs << " runs, " << failed_runs << " of them failed as they should\n";
}

// What a failed run leaves at the output name.
enum left_behind {
  NOTHING,     // no file
  UNFINISHED,  // its header as written: kvt rejects it
  WHOLE,       // finished, the whole input as its body
};

// A failure upwrap tells by name, each where it acts.
TEST_F(Integrity, FailuresToldWhereTheyHappen) {
  NEED_STRACE();
  const std::map<std::string, int> out_calls = calls_on(at("in.out"));
  const std::string dialogue_end = "How is input file compressed: ";
  const struct {
    const char* what;
    std::vector<std::string> strace;
    std::string tail;  // what follows the dialogue
    left_behind left;
  } cases[] = {
      {"the header written back refused",
       {"-P", at("in.out"), "-e", "trace=write", "-e",
        "inject=write:error=ENOSPC:when=" + std::to_string(out_calls.at("write"))},
       "ERROR - Output file <in.out> cannot be finished: No space left on device.\n",
       UNFINISHED},
      {"the close of the finished file fails",
       {"-P", at("in.out"), "-e", "trace=close", "-e", "inject=close:error=EIO"},
       "ERROR - Output file <in.out> cannot be finished: Input/output error.\n",
       WHOLE},
      // The finishing loads the header, then moves to the end, whose read
      // fills the stream's buffer: the load is the last read but one.
      {"the header cannot be read back to be finished",
       {"-P", at("in.out"), "-e", "trace=read", "-e",
        "inject=read:error=EIO:when=" + std::to_string(out_calls.at("read") - 1)},
       "ERROR - Output file <in.out> cannot be finished: Input/output error.\n",
       UNFINISHED},
      {"the output cannot be positioned after the copy",
       {"-P", at("in.out"), "-e", "trace=lseek", "-e", "inject=lseek:error=EIO:when=2"},
       "ERROR - Failure copying body into output file.\n",
       UNFINISHED},
      {"the header cannot be written",
       {"-P", at("in.out"), "-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=1"},
       "ERROR - Output file <in.out> cannot be written: No space left on device.\n"
       "ERROR - Failure copying body into output file.\n",
       UNFINISHED},
      {"the output cannot be positioned before the copy",
       {"-P", at("in.out"), "-e", "trace=lseek", "-e", "inject=lseek:error=EIO:when=1"},
       "ERROR - Failure copying body into output file.\n",
       UNFINISHED},
      {"the input cannot be read",
       {"-P", at("in.bin"), "-e", "trace=read", "-e", "inject=read:error=EIO"},
       "ERROR - Failure copying body into output file.\n",
       UNFINISHED},
      // The created file cannot be made a stream: it is removed again.
      {"the new file cannot become a stream",
       {"-P", at("in.out"), "-e", "trace=fcntl", "-e", "inject=fcntl:error=EMFILE"},
       "ERROR - Output file <in.out> cannot be created: Too many open files.\n",
       NOTHING},
      {"the validator's process cannot be made",
       {"-e", "trace=clone,clone3", "-e", "inject=clone,clone3:error=EAGAIN"},
       "ERROR - Validator <" + path_env +
           "/kvt.exe> was found but could not be started: Resource temporarily unavailable.\n",
       WHOLE},
      {"the validator's argument list is too long",
       {"-f", "-P", path_env + "/kvt.exe", "-e", "trace=execve", "-e", "inject=execve:error=E2BIG"},
       "ERROR - Validator <" + path_env +
           "/kvt.exe> was found but could not be started: Argument list too long.\n",
       WHOLE},
      {"the validator's end cannot be learnt",
       {"-e", "trace=wait4", "-e", "inject=wait4:error=ECHILD"},
       "ERROR - kvt.exe was started, but its verdict could not be learnt: No child processes.\n",
       WHOLE},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "in.out");
    fs::remove(dir / "validator-args");
    const cli_result r = traced(c.strace);
    const bool validated = std::string(c.what).find("validator") != std::string::npos;
    EXPECT_EQ(r.status, validated ? 4 : 3) << c.what;
    const std::size_t end = r.out.find(dialogue_end);
    ASSERT_NE(end, std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.substr(end + dialogue_end.size()), c.tail) << c.what;
    // A validator whose end could not be learnt may still be running.
    if (!validated) {
      EXPECT_FALSE(dir.exists("validator-args")) << c.what;
    }
    EXPECT_EQ(dir.exists("in.out"), c.left != NOTHING) << c.what;
    if (c.left == UNFINISHED) {
      const cli_result kvt = dir.run({.argv = {kvt_path(), "in.out", "/s"}});
      EXPECT_NE(kvt.status, 0) << c.what << ": kvt accepts what upwrap did not finish";
    }
    if (c.left == WHOLE) {
      EXPECT_EQ(body_of(dir.read("in.out")), input) << c.what;
    }
  }
  // Nothing of a failed creation stands in the way of the next run.
  fs::remove(dir / "in.out");
  EXPECT_EQ(dir.run({.argv = {upwrap_path(), "in.bin", "/s"},
                     .input = ANSWERS,
                     .env = {{"PATH", path_env}}})
                .status,
            0);
}

// Descriptors 0, 1 or 2 closed at start: no file of ours lands on them.
TEST_F(Integrity, ClosedStandardDescriptors) {
  const bytes zeros(1000000, 0);
  dir.write("zeros.bin", zeros);
  const struct {
    const char* redirect;
    std::vector<std::string> args;
  } cases[] = {
      {"<&-", {"zeros.bin", "/s"}}, {"<&-", {"zeros.bin"}},          {">&-", {"zeros.bin"}},
      {"2>&-", {"zeros.bin"}},      {"<&- >&- 2>&-", {"zeros.bin"}},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "zeros.out");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, upwrap_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const cli_result r =
        dir.run({.argv = argv, .env = {{"PATH", fs::path(kvt_path()).parent_path().string()}}});
    EXPECT_EQ(r.status, 0) << c.redirect;
    const bytes file = dir.read("zeros.out");
    EXPECT_EQ(body_of(file), zeros) << c.redirect;
    EXPECT_EQ(computed_values_fault(file), "") << c.redirect;
    // Answers as from an empty input.
    EXPECT_EQ(item_text(parse_upload(file), ITEM_SOURCE), "") << c.redirect;
  }
}

// A parent may leave SIGCHLD ignored; the validator's verdict still counts.
TEST_F(Integrity, IgnoredChildSignal) {
  const struct {
    std::string exit_code;
    int status;
    std::string tail;
  } cases[] = {
      {"9", 4, "ERROR - File rejected by kvt.exe with error code 9.\n"},
      {"0", 0, READY},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "in.out");
    dir.write("validator-exit", c.exit_code);
    const cli_result r =
        dir.run({.argv = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" in.bin", upwrap_path()},
                 .input = ANSWERS,
                 .env = {{"PATH", path_env}}});
    EXPECT_EQ(r.status, c.status) << c.exit_code;
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.exit_code;
  }
}

// The name is swapped for another file, or removed, while the body is
// copied: upwrap finishes its own file, and says the name is no longer it.
TEST_F(Integrity, NameSwappedWhileWriting) {
  NEED_STRACE();
  dir.write("other.bin", std::string("another upload's body"));
  ASSERT_EQ(dir.run({.argv = {upwrap_path(), "other.bin", "/s"},
                     .input = ANSWERS,
                     .env = {{"PATH", "/nonexistent"}}})
                .status,
            0);
  const bytes other = dir.read("other.out");
  const std::string replaced = " was replaced by another file while it was written.\n";
  const struct {
    const char* what;
    const char* swap;
    std::string told;
  } cases[] = {
      {"a link to another upload", "ln -s other.out in.out", replaced},
      {"a hard link to another upload", "ln other.out in.out", replaced},
      {"a copy of another upload renamed over it", "cp other.out in.tmp && mv in.tmp in.out",
       replaced},
      {"nothing", "true", " was removed while it was written.\n"},
  };
  dir.write("answers", ANSWERS);
  for (const auto& c : cases) {
    fs::remove(dir / "in.out");
    fs::remove(dir / "mine.out");
    fs::remove(dir / "validator-args");
    // Stopped at its first write of the body until the swap is done, then
    // continued (again, should the stop come after the first continue):
    // no fixed time that a busy machine could outrun.
    const cli_result r = copy_delayed_while(
        {.name = "in.out",
         .inject = "signal=SIGSTOP:when=1",
         .until = STOPPED,
         .change = then_continued("mv in.out mine.out && " + std::string(c.swap))});
    EXPECT_EQ(r.status, 3) << c.what;
    const std::string tail = "ERROR - Output file <in.out>" + c.told;
    ASSERT_GE(r.out.size(), tail.size()) << c.what;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what;
    EXPECT_FALSE(dir.exists("validator-args")) << c.what;
    EXPECT_EQ(dir.read("other.out"), other) << c.what << ": the other upload was rewritten";
    const bytes mine = dir.read("mine.out");
    EXPECT_EQ(body_of(mine), input) << c.what;
    EXPECT_EQ(computed_values_fault(mine), "") << c.what << ": our own file was not finished";
  }
}

// The input shrinks, grows or is rewritten while it is copied: the body
// would be one that the input never held, so the copy fails.
TEST_F(Integrity, InputThatChangesWhileItIsCopied) {
  NEED_STRACE();
  const struct {
    const char* what;
    const char* change;
  } cases[] = {
      {"shrunk", "truncate -s 1000 in.bin"},
      {"emptied", "truncate -s 0 in.bin"},
      {"grown", "printf 'more' >> in.bin"},
      {"rewritten at the same length",
       "printf 'Z' | dd of=in.bin bs=1 seek=5 conv=notrunc 2>/dev/null"},
  };
  dir.write("answers", ANSWERS);
  for (const auto& c : cases) {
    dir.write("in.bin", input);
    fs::remove(dir / "in.out");
    fs::remove(dir / "validator-args");
    // upwrap stands stopped at the second round of the system's copy, once
    // the first has reached the output, while the input changes.
    const cli_result r = copy_delayed_while({.name = "in.bin",
                                             .inject = "signal=SIGSTOP:when=2",
                                             .until = STOPPED,
                                             .change = continued_once_under_way(c.change)});
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.out;
    const std::string tail =
        "ERROR - Input file <in.bin> changed while it was copied.\n"
        "ERROR - Failure copying body into output file.\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.what;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what;
    EXPECT_FALSE(dir.exists("validator-args")) << c.what;
    const cli_result kvt = dir.run({.argv = {kvt_path(), "in.out", "/s"}});
    EXPECT_NE(kvt.status, 0) << c.what << ": kvt accepts a body the input never held";
    EXPECT_EQ(rule_broken(r), "") << c.what;
  }
}

// The answers of /a go to the dialogue from memory: no temporary file is
// made for them (the Microsoft C runtime's tmpfile may make one in the
// drive's root folder).
TEST_F(Integrity, AnswersByNameMakeNoTemporaryFile) {
  NEED_STRACE();
  dir.write("a.answers", std::string("source = N0CALL\ndestination = ALL\ntitle = T\n"));
  const cli_result r = traced({"-f", "-e", "trace=open,openat,creat"}, {"/a", "a.answers"}, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const bytes traced_calls = dir.read("trace.txt");
  const std::string trace(traced_calls.begin(), traced_calls.end());
  EXPECT_EQ(trace.find("O_TMPFILE"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("\"/tmp"), std::string::npos) << trace;
  EXPECT_NE(trace.find("a.answers"), std::string::npos) << trace;
}

// An input that another program holds open for writing is not finished:
// a writer paused in the middle of a write (through a shared mapping, its
// pages made writable before the run, or a plain descriptor) would give a
// body it never meant, which a second read can agree with. The run ends
// before the copy, and the empty upload file goes again.
TEST_F(Integrity, AnInputOpenForWritingIsNotFinished) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is needed for the writer";
  dir.write("answers", ANSWERS);
  dir.write("writer.py", MAPPING_WRITER);
  const struct {
    const char* what;
    std::string holder;  // holds in.bin open for writing while "$0" runs
  } cases[] = {
      {"a writer through a shared mapping",
       "python3 writer.py & w=$!; until [ -e ready ]; do sleep 0.01; done; "
       "\"$0\" in.bin < answers; s=$?; touch go; wait $w; exit $s"},
      {"a descriptor open for appending", "exec 3>> in.bin; \"$0\" in.bin < answers"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"in.out", "validator-args", "ready", "go"})
      fs::remove(dir / name);
    const cli_result r = dir.run({.argv = {"/bin/sh", "-c", c.holder, upwrap_path()},
                                  .env = {{"PATH", path_env + ":/usr/bin:/bin"}}});
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.out;
    const std::string tail =
        "ERROR - Input file <in.bin> is open for writing in another program; run upwrap again "
        "when it is finished.\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what;
    EXPECT_FALSE(dir.exists("in.out")) << c.what << ": the empty upload file was left";
    EXPECT_FALSE(dir.exists("validator-args")) << c.what;
  }
}

// A program that opens the input for writing during the copy waits for the
// lease to be let go: the copy stops at once, so it waits a moment, not
// until the copy's end (nor the kernel's lease-break time, 45 s). strace
// holds every round of the system's copy after the first.
TEST_F(Integrity, ALeaseBrokenIsLetGoAtOnce) {
  NEED_STRACE();
  dir.write("answers", ANSWERS);
  bytes big(std::size_t{16} * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>(i >> 7);
  dir.write("in.bin", big);
  const cli_result r =
      copy_delayed_while({.name = "in.bin",
                          .inject = "delay_enter=500000:when=2+",
                          .until = "[ \"$(stat -c %s in.out 2>/dev/null || echo 0)\" -ge 1000000 ]",
                          .change = "timeout 5 sh -c ': >> in.bin' || : > waited"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("ERROR - Input file <in.bin> changed while it was copied.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.exists("waited")) << "the writer waited for the copy's end";
  EXPECT_FALSE(dir.exists("validator-args"));
}

// Writers whose change leaves the input's size and change time as they
// were: one that only opens the input for writing during the copy, and a
// rewrite of the same length on a file system of our own. Each fails the
// copy.
TEST_F(Integrity, AWriterThatLeavesNoTrace) {
  NEED_STRACE();
  dir.write("answers", ANSWERS);
  const bool namespaces = mounts_in_a_namespace(dir, "mount -t ramfs none /mnt");
  {
    const cli_result r = copy_delayed_while({.name = "in.bin",
                                             .inject = "signal=SIGSTOP:when=2",
                                             .until = STOPPED,
                                             .change = continued_once_under_way(": >> in.bin")});
    EXPECT_EQ(r.status, 3) << r.out;
    const std::string tail =
        "ERROR - Input file <in.bin> changed while it was copied.\n"
        "ERROR - Failure copying body into output file.\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_FALSE(dir.exists("validator-args"));
    EXPECT_EQ(rule_broken(r), "");
  }

  // A same-length rewrite on ramfs, in a mount namespace of the test's own.
  if (!namespaces) {
    std::cout << "skipped, no mount namespace of our own can be made here: ramfs\n";
    return;
  }
  fs::create_directory(dir / "ram");
  const std::string script =
      "mount -t ramfs none ram && cp in.bin answers ram/ && cd ram || exit 99\n"
      "\"$0\" -qq -o strace.txt -P \"$PWD/in.bin\" -e trace=read "
      "-e inject=read:signal=SIGSTOP:when=2 \"$1\" in.bin < answers > out.txt & up=$!\n"
      "until " +
      STOPPED + "; do sleep 0.01; done\n" +
      continued_once_under_way("printf 'Z' | dd of=in.bin bs=1 seek=5 conv=notrunc 2>/dev/null") +
      "\nwait $up; status=$?; wait; cat out.txt; \"$2\" in.out /s; echo \"kvt $?\"; exit "
      "$status\n";
  const cli_result r = dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, STRACE,
                                         upwrap_path(), kvt_path()},
                                .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  ASSERT_NE(r.status, 99) << r.err;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("ERROR - Input file <in.bin> changed while it was copied.\n"
                       "ERROR - Failure copying body into output file.\nkvt 7\n"),
            std::string::npos)
      << r.out;
}

// A lease sees only the writers on this machine. On a FUSE mount (here a
// passthrough with whole-second times, as a share shows another machine's
// files) a same-length rewrite of the folder behind it during the copy
// leaves the input's size and times as they were: the body is compared
// with the input read once more.
TEST_F(Integrity, AWriterBehindAFuseMount) {
  NEED_STRACE();
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing";
  if (dir.run({.argv = {"/usr/bin/python3", "-c", "import fusepy"}}).status != 0)
    GTEST_SKIP() << "python3-fusepy is needed (scripts/install-deps installs it)";
  dir.write("answers", ANSWERS);
  fs::create_directories(dir / "back");
  fs::create_directories(dir / "mnt");
  fs::rename(dir / "in.bin", dir / "back/in.bin");
  const std::string last = std::to_string(input.size() - 5);
  const std::string script =
      "/usr/bin/python3 \"$3\" back mnt & fs=$!\n"
      "i=0; until [ -e mnt/in.bin ] || [ $i -ge 100 ]; do sleep 0.05; i=$((i+1)); done\n"
      "[ -e mnt/in.bin ] || { kill $fs; exit 99; }\n"
      "\"$0\" -qq -o strace.txt -P \"$PWD/mnt/in.bin\" -e trace=read "
      "-e inject=read:signal=SIGSTOP:when=3 \"$1\" mnt/in.bin /o in.out < answers "
      "> out.txt & up=$!\n"
      // The output's name stands before the copy begins; strace's own line
      // tells that upwrap stands stopped within it.
      "until " +
      STOPPED +
      "; do sleep 0.01; done\n"
      "printf 'Z' | dd of=back/in.bin bs=1 seek=5 conv=notrunc 2>/dev/null\n"
      "printf 'Z' | dd of=back/in.bin bs=1 seek=" +
      last + " conv=notrunc 2>/dev/null\n" + then_continued("") +
      "\nwait $up; status=$?; umount mnt || fusermount3 -u mnt; wait $fs; cat out.txt\n"
      "\"$2\" in.out /s; echo \"kvt $?\"; exit $status\n";
  const cli_result r = dir.run({.argv = {"/bin/sh", "-c", script, STRACE, upwrap_path(), kvt_path(),
                                         std::string(SOURCE_DIR) + "/tests/passthrough_fs.py"},
                                .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  if (r.status == 99) GTEST_SKIP() << "no FUSE mount can be made here: " << r.err;
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR - Input file <mnt/in.bin> changed while it was copied.\n"
                       "ERROR - Failure copying body into output file.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.exists("validator-args"));
}

// Another user's input gets no lease (only root always gets one), so a
// writer through a shared mapping, which leaves the input's times as they
// were, is caught by reading the input once more after the copy.
TEST_F(Integrity, AnotherUsersInputIsReadTwice) {
  NEED_STRACE();
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "run as root with setpriv, to drop to another user";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is needed for the writer";
  fs::permissions(dir.path, fs::perms::all);
  dir.write("answers", ANSWERS);
  dir.write("writer.py", MAPPING_WRITER);
  const std::string script =
      "python3 writer.py & w=$!; until [ -e ready ]; do sleep 0.01; done\n"
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$0\" -qq -o strace.txt "
      "-P \"$PWD/in.bin\" -e trace=read -e inject=read:signal=SIGSTOP:when=3 \"$1\" in.bin "
      "< answers & "
      "up=$!\n"
      "until " +
      STOPPED +
      "; do sleep 0.01; done\n"
      "touch go; wait $w\n" +
      then_continued("") + "\nwait $up\n";
  const cli_result r = dir.run({.argv = {"/bin/sh", "-c", script, STRACE, upwrap_path()},
                                .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "another user cannot run upwrap here";
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR - Input file <in.bin> changed while it was copied.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.exists("validator-args"));
}

// A file that says it is empty and reads on without end (as those of
// /proc do) is caught at its first byte past the stated size.
TEST_F(Integrity, AnInputLargerThanItSays) {
  const cli_result r = dir.run({.argv = {upwrap_path(), "/proc/self/status", "/s"},
                                .input = ANSWERS,
                                .env = {{"PATH", path_env}}});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(dir.exists("validator-args"));
  const cli_result told =
      dir.run({.argv = {upwrap_path(), "/proc/self/status", "/o", "told.out"}, .input = ANSWERS});
  EXPECT_NE(told.out.find("ERROR - Input file </proc/self/status> changed while it was copied.\n"),
            std::string::npos)
      << told.out;
}

// The input grows past what an upload file can state while the dialogue
// waits: the copy stops at the bound, as a failed copy.
TEST_F(Integrity, InputThatGrowsPastTheLargestBody) {
  // The body is read and written for real: on memory where there is room
  // (a hole there reads fastest), else here.
  std::string place;
  for (const std::string& candidate : {std::string("/dev/shm"), dir.path.string()}) {
    struct statvfs fs_info {};
    if (statvfs(candidate.c_str(), &fs_info) == 0 &&
        static_cast<std::uint64_t>(fs_info.f_bavail) * fs_info.f_frsize > (4500ULL << 20) &&
        access(candidate.c_str(), W_OK) == 0) {
      place = candidate;
      break;
    }
  }
  if (place.empty()) GTEST_SKIP() << "4.5 GiB of free space is needed for a body at the bound";
  const std::string stem = place + "/upwrap-grown-" + std::to_string(getpid());
  const fs::path grows = stem + ".bin";
  const fs::path output = stem + ".out";
  fs::remove(output);
  { std::ofstream(grows) << 'x'; }
  constexpr std::uint64_t BOUND = 0xFFFFFFFFULL - LARGEST_WRITTEN_HEADER;
  const std::string script = "{ printf 'a\\nb\\nc\\nd\\n0\\n'; sleep 0.3; truncate -s " +
                             std::to_string(BOUND + 4096) +
                             " \"$1\"; printf '0\\n'; } | \"$0\" \"$1\" /o \"$2\"";
  const cli_result r =
      dir.run({.argv = {"/bin/sh", "-c", script, upwrap_path(), grows.string(), output.string()},
               .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(output, ec);
  bytes head(4096);
  if (FILE* f = std::fopen(output.c_str(), "rb")) {
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  }
  fs::remove(output, ec);
  fs::remove(grows, ec);
  EXPECT_EQ(r.status, 3);
  const std::string tail = "ERROR - Input file <" + grows.string() + "> grew past " +
                           std::to_string(BOUND) +
                           " bytes, more body than an upload file can hold.\n"
                           "ERROR - Failure copying body into output file.\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const parsed_upload u = parse_upload(head);
  ASSERT_NE(u.header_length, 0u);
  EXPECT_EQ(size, u.header_length + BOUND) << "more body than the bound was written";
  EXPECT_EQ(value_of(*find_parsed(u, ITEM_FILE_SIZE)), 0u) << "finished after a failed copy";
  EXPECT_FALSE(dir.exists("validator-args"));
}

// A read error in the middle of an answer: the answer counts as none, and
// the upload is whole.
TEST_F(Integrity, ReadErrorInTheMiddleOfAnAnswer) {
  NEED_STRACE();
  ASSERT_EQ(mkfifo((dir / "answers").c_str(), 0600), 0);
  const std::string script =
      "\"$0\" -qq -o /dev/null -P \"$PWD/answers\" -e trace=read "
      "-e inject=read:error=EIO:when=2 \"$1\" in.bin /s < answers &\n"
      "{ printf 'N0CA'; sleep 0.3; printf 'LL\\nALL\\n'; } > answers\n"
      "wait $!\n";
  const cli_result r = dir.run({.argv = {"/bin/sh", "-c", script, STRACE, upwrap_path()},
                                .env = {{"PATH", path_env + ":/usr/bin:/bin"}, TRACEABLE}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const bytes file = dir.read("in.out");
  EXPECT_EQ(body_of(file), input);
  EXPECT_EQ(computed_values_fault(file), "");
  EXPECT_EQ(item_text(parse_upload(file), ITEM_SOURCE), "");
}

// Memory runs out at every point in turn: /s keeps every line unprinted,
// the last-resort ones too.
TEST_F(Integrity, SilentWhenMemoryRunsOut) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer cannot start under a memory limit";
  // A long name makes the run's own allocations the large ones.
  const std::string name(131000, 'n');
  int ours = 0;
  for (int kib = 2048; kib <= 16384; kib += 32) {
    const cli_result r =
        dir.run({.argv = {"/bin/sh", "-c",
                          "ulimit -v " + std::to_string(kib) + "; exec \"$1\" in.bin /s /o \"$2\"",
                          "sh", upwrap_path(), name},
                 .input = ANSWERS,
                 .env = {{"PATH", path_env}}});
    // Below some limit the shell or the system's loader cannot even start
    // the program.
    if (r.status == 127 || r.err.rfind("sh: ", 0) == 0) continue;
    ++ours;
    EXPECT_EQ(r.out, "") << kib << " KiB";
    EXPECT_EQ(r.err, "") << kib << " KiB";
  }
  EXPECT_GT(ours, 0) << "upwrap never started";
}

// kvt too prints nothing under /s, whatever the memory limit, and leaves no
// half-written body behind.
TEST_F(Integrity, KvtSilentWhenMemoryRunsOut) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer cannot start under a memory limit";
  ASSERT_EQ(dir.run({.argv = {upwrap_path(), "in.bin", "/s"}, .input = ANSWERS}).status, 0);
  int ours = 0;
  for (int kib = 1024; kib <= 16384; kib += 32) {
    fs::remove(dir / "body.bin");
    const cli_result r = dir.run(
        {.argv = {"/bin/sh", "-c",
                  "ulimit -v " + std::to_string(kib) +
                      "; exec \"$1\" in.out /s /l /x body.bin; exec \"$1\" in.out in.out /s /l",
                  "sh", kvt_path()}});
    if (r.status == 127 || r.err.rfind("sh: ", 0) == 0) continue;
    ++ours;
    EXPECT_EQ(r.out, "") << kib << " KiB";
    EXPECT_EQ(r.err, "") << kib << " KiB";
    if (dir.exists("body.bin")) {
      EXPECT_EQ(dir.read("body.bin"), input) << kib << " KiB";
    }
    EXPECT_FALSE(dir.exists("body.bin.kvt-part")) << kib << " KiB";
  }
  EXPECT_GT(ours, 0) << "kvt never started";
}

}  // namespace
