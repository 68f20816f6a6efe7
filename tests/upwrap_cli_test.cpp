// upwrap run as a user runs it: arguments, answers on standard input, the
// console text, the exit status and the bytes of the upload file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <upwrap/upload_header.h>
#include "cli.h"

using namespace upwrap;

namespace fs = std::filesystem;

namespace {

// One line each for source, destination, title, key words, file type and compression. The two
// zeros are not 255, so neither asks for a description.
const std::string ANSWERS = "N0CALL\nALL\nHello\nkw\n0\n0\n";
const std::string READY = "\nUpload file ready in <msg.out>.\n";
// Compared byte for byte, spelling included, but only with the start of the help text, which goes
// on with further lines such as the one on /v.
const std::string USAGE =
    "useage: upwrap <infile> [options]\n"
    "options:\n"
    "/s        silent operation - should be first option.\n"
    "/o <name> to specify output file for ORVANE message.\n"
    "/y        enables prompt for BBS message type.\n"
    "/b        enables prompt for bulletin i.d. (BID).\n";

// Gives each test a temporary directory of its own, with an input msg.txt and an empty bin folder
// as the whole PATH, so that no validator installed on the machine can change a result. Tests run
// the program through upwrap() where the usual checks hold, and call dir.run themselves where they
// need a shell, another environment or a truncated output file.
class UpwrapCli : public testing::Test {
 protected:
  temp_dir dir;
  // No validator on PATH unless a test puts one there.
  std::string path_env = (dir.path / "bin").string();

  void SetUp() override {
    fs::create_directory(dir / "bin");
    // Three bytes without a line feed; one test looks for exactly these at the end of the upload
    // file.
    dir.write("msg.txt", std::string("abc"));
  }

  // Besides the caller's own checks, each run through here must end without a signal, print
  // nothing on standard error and leave no upload file that uploads_not_whole objects to. Runs
  // meant to leave a truncated file therefore cannot use it.
  cli_result upwrap(std::vector<std::string> args, const std::string& input = ANSWERS) {
    args.insert(args.begin(), upwrap_path());
    const cli_call call{.argv = args, .input = input, .env = {{"PATH", path_env}}};
    cli_result r = dir.run(call);
    EXPECT_EQ(r.signal, 0) << "upwrap was ended by a signal";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uploads_not_whole(dir), "");
    return r;
  }

  // Runs upwrap under a file size limit of limit_blocks * 512 bytes, with
  // SIGXFSZ ignored so that the writes fail instead.
  cli_result upwrap_limited(int limit_blocks, std::vector<std::string> args) {
    // The argument after the script becomes $0, here the path of upwrap, and the rest become $@,
    // so names with blanks survive. A signal ignored by the shell stays ignored across exec, and
    // exec lets the status of upwrap reach the test directly.
    args.insert(args.begin(),
                {"/bin/sh", "-c",
                 "ulimit -f " + std::to_string(limit_blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
                 upwrap_path()});
    return dir.run({.argv = args, .input = ANSWERS, .env = {{"PATH", path_env}}});
  }

  // A stub validator on PATH, in bin/, that keeps its arguments (in the
  // test's directory) and ends as how says: an exit code, or "kill".
  void stub(const std::string& name, const std::string& how = "0") {
    // An existing stub is overwritten, so a test can install it again with another outcome.
    fs::copy_file(STUB_VALIDATOR_BIN, dir / "bin" / name, fs::copy_options::overwrite_existing);
    dir.write("validator-exit", how);
  }

  // The stub writes one argument to a line, beginning with the name it was started by. A test that
  // expects no validator run looks for the absence of this file instead.
  std::string validator_args() {
    const bytes b = dir.read("validator-args");
    return std::string(b.begin(), b.end());
  }
};

// ---- Command line, messages and exit statuses ----

TEST_F(UpwrapCli, NoArgumentsShowsBannerAndUsage) {
  const cli_result r = upwrap({});
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(starts_with_banner(r.out));
  const std::string rest = without_banner(r.out);
  EXPECT_EQ(rest.substr(0, USAGE.size()), USAGE);
  EXPECT_NE(rest.find("MIT license"), std::string::npos);
}

TEST_F(UpwrapCli, InputThatCannotBeOpened) {
  fs::create_directory(dir / "adir");
  // Opening a FIFO for reading waits until a writer comes, so a run that tried it would hang
  // instead of giving its message.
  mkfifo((dir / "fifo").c_str(), 0600);
  dir.write("x.out", std::string("kept"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"/s"}, "ERROR - Input file </s> does not exist.\n"},
      {{"missing.txt"}, "ERROR - Input file <missing.txt> does not exist.\n"},
      {{"x.txt", "/o", "x.out"}, "ERROR - Input file <x.txt> does not exist.\n"},
      {{"100%d%s.txt"}, "ERROR - Input file <100%d%s.txt> does not exist.\n"},
      {{"nodir/msg.txt"}, "ERROR - Input file <nodir/msg.txt> does not exist.\n"},
      {{"adir"}, "ERROR - Input file <adir> cannot be opened: it is a directory.\n"},
      {{"fifo"}, "ERROR - Input file <fifo> cannot be opened: it is not a regular file.\n"},
      {{"msg.txt/x"}, "ERROR - Input file <msg.txt/x> does not exist.\n"},
  };
  for (const auto& c : cases) {
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(without_banner(r.out), c.message);
  }
  EXPECT_EQ(dir.read("x.out"), bytes({'k', 'e', 'p', 't'}));
  EXPECT_FALSE(dir.exists("adir.out"));
  EXPECT_FALSE(dir.exists("fifo.out"));
}

TEST_F(UpwrapCli, TooLargeInputIsRefusedBeforeAnythingIsWritten) {
  // A sparse file: no disk is used for its 4 GiB.
  dir.write("huge.bin", std::string());
  // 4 GiB is 4,294,967,296 bytes, 2,193 more than the largest body, so the size alone must decide.
  fs::resize_file(dir / "huge.bin", 0x100000000ULL);
  const cli_result r = upwrap({"huge.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(without_banner(r.out),
            "ERROR - Input file <huge.bin> is too large: an upload file holds at most 4294965103 "
            "bytes of body.\n");
  EXPECT_FALSE(dir.exists("huge.out"));
}

// The bound's exact edge: an input of the largest body is taken (the run
// goes on to the dialogue and then stands or falls by its output, here one
// that cannot be created), one byte more is refused at once.
TEST_F(UpwrapCli, TheLargestBodyIsTakenAndOneByteMoreIsNot) {
  constexpr std::uint64_t LARGEST_BODY = 4294965103;  // as the refusal says
  const struct {
    std::uint64_t size;
    int status;
    std::string last_line;
  } cases[] = {
      {.size = LARGEST_BODY,
       .status = 3,
       .last_line = "ERROR - Output file <nodir/edge.out> cannot be created: No such file or "
                    "directory.\n"},
      {.size = LARGEST_BODY + 1,
       .status = 2,
       .last_line = "ERROR - Input file <edge.bin> is too large: an upload file holds at most "
                    "4294965103 bytes of body.\n"},
  };
  for (const auto& c : cases) {
    dir.write("edge.bin", std::string());
    fs::resize_file(dir / "edge.bin", c.size);
    // The output is put in a folder that does not exist, so an accepted input ends the run with
    // status 3 before nearly 4 GiB are copied.
    const cli_result r = upwrap({"edge.bin", "/o", "nodir/edge.out"});
    EXPECT_EQ(r.status, c.status) << c.size;
    // Sizes are unsigned: with an output shorter than the expected line the subtraction would wrap
    // round and substr would throw.
    ASSERT_GE(r.out.size(), c.last_line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.size;
  }
}

// Arguments are read from left to right and complaints printed at once, so /s silences only what
// comes after it: /s before /X prints nothing, /X before /s prints one line and then no banner.
// The argument is shown in lower case, Extra as 'extra'. None of these mistakes stops the run,
// which ends with status 0 and its output file made.
TEST_F(UpwrapCli, ArgumentMessagesComeBeforeTheBanner) {
  const struct {
    std::vector<std::string> args;
    std::string before_banner;
    bool banner = false;
  } cases[] = {
      {.args = {"msg.txt", "/X", "/o"},
       .before_banner =
           "ERROR - Unrecognized argument '/x'.\nERROR - /o must be followed by a file name.\n",
       .banner = true},
      {.args = {"msg.txt", "/s", "/X"}, .before_banner = ""},
      {.args = {"msg.txt", "/X", "/s"}, .before_banner = "ERROR - Unrecognized argument '/x'.\n"},
      {.args = {"msg.txt", "Extra"},
       .before_banner = "ERROR - Unrecognized argument 'extra'.\n",
       .banner = true},
  };
  for (const auto& c : cases) {
    // The rows share one output name, and a file left by the row before would end the run with
    // status 5.
    fs::remove(dir / "msg.out");
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    ASSERT_EQ(r.out.substr(0, c.before_banner.size()), c.before_banner) << c.args[1];
    const std::string rest = r.out.substr(c.before_banner.size());
    if (c.banner)
      EXPECT_EQ(without_banner(rest), DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n" + READY);
    else
      EXPECT_EQ(rest, "");
    EXPECT_TRUE(dir.exists("msg.out")) << "the run went on";
  }
}

// The plain successful run from end to end: prompts, the note that no validator was found, the
// ready line and status 0. Without /v a missing validator is not a failure.
TEST_F(UpwrapCli, WritesTheUploadFileAndSaysWhere) {
  const cli_result r = upwrap({"msg.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_banner(r.out), DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n" + READY);
  const bytes file = dir.read("msg.out");
  EXPECT_EQ(upload_fault(file, dir.read("msg.txt")), "");
  const parsed_upload u = parse_upload(file);
  std::vector<std::uint16_t> ids;
  for (const parsed_item& i : u.items)
    ids.push_back(i.id);
  // The ids are compared in file order, which is not numeric: 0x12 stands between 0x06 and 0x07,
  // and 0x26 before 0x22 and 0x23.
  EXPECT_EQ(ids, std::vector<std::uint16_t>({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x12, 0x07,
                                             0x08, 0x09, 0x0A, 0x0B, 0x10, 0x11, 0x13, 0x14,
                                             0x15, 0x16, 0x17, 0x18, 0x19, 0x26, 0x22, 0x23}));
  // The short name and extension hold blanks of fixed width, eight and three; the real name of the
  // input is found in the user file name item.
  EXPECT_EQ(item_text(u, ITEM_FILE_NAME), "        ");
  EXPECT_EQ(item_text(u, ITEM_FILE_EXT), "   ");
  EXPECT_EQ(item_text(u, ITEM_SOURCE), "N0CALL");
  EXPECT_EQ(item_text(u, ITEM_DESTINATION), "ALL");
  EXPECT_EQ(item_text(u, ITEM_TITLE), "Hello");
  EXPECT_EQ(item_text(u, ITEM_KEYWORDS), "kw");
  EXPECT_EQ(item_text(u, ITEM_USER_FILENAME), "msg.txt");
  // Built with a length because a literal holding just a zero byte would turn into an empty
  // string, while the item is one byte long.
  EXPECT_EQ(item_text(u, ITEM_COMPRESSION_TYPE), std::string(1, '\0'));
  EXPECT_NE(value_of(*find_parsed(u, ITEM_CREATE_TIME)), 0u);  // create time from the clock
  EXPECT_EQ(bytes(file.end() - 3, file.end()), bytes({'a', 'b', 'c'}));
}

// Each row writes to a name of its own, so nothing has to be removed between runs; name.dat and
// NAME.DAT are two files only on a file system that tells case apart. A default name loses the
// folder of its input, so sub/Deep.Name.txt gives Deep.Name.out in the current directory, while a
// name given with /o may lead into a folder.
TEST_F(UpwrapCli, OutputNames) {
  fs::create_directory(dir / "sub");
  dir.write("sub/Deep.Name.txt", std::string("x"));
  dir.write("README", std::string("r"));
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"sub/Deep.Name.txt"}, "Deep.Name.out"},
      {{"README"}, "README.out"},
      {{"msg.txt", "/oNAME.DAT"}, "name.dat"},
      {{"msg.txt", "/O", "NAME.DAT"}, "NAME.DAT"},
      {{"msg.txt", "/output"}, "utput"},
      {{"msg.txt", "/ofirst", "/osecond"}, "second"},
      {{"msg.txt", "/oearlier", "/o"}, "earlier"},
      {{"msg.txt", "/o", "sub/In Sub.out"}, "sub/In Sub.out"},
  };
  for (const auto& c : cases) {
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, 0) << c.output;
    const std::string ready = "\nUpload file ready in <" + c.output + ">.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - ready.size()), ready) << c.output;
    EXPECT_EQ(upload_fault(dir.read(c.output), dir.read(c.args[0])), "") << c.output;
  }
  // The header keeps the input's path as typed, folder included, although the output name drops
  // it.
  EXPECT_EQ(item_text(parse_upload(dir.read("Deep.Name.out")), ITEM_USER_FILENAME),
            "sub/Deep.Name.txt");
}

// Whatever stands at the output name is left alone, and the run ends with status 5 before the
// first question: the expected text holds no prompt. The input x.out is refused because its
// default output name is x.out itself.
TEST_F(UpwrapCli, NeverOverwrites) {
  dir.write("msg.out", std::string("precious"));
  dir.write("x.out", std::string("input"));
  fs::create_directory(dir / "adir.out");
  // The link leads nowhere, so a test that follows links would find the name free, and a plain
  // create would then make the file at the link's target.
  fs::create_symlink("nowhere/target", dir / "link.out");
  // Opening a FIFO for writing can wait for a reader, so this name too has to be refused without
  // opening it.
  mkfifo((dir / "fifo.out").c_str(), 0600);
  const struct {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"msg.txt"}, "msg.out"},
      {{"x.out"}, "x.out"},
      {{"msg.txt", "/o", "x.out"}, "x.out"},
      {{"msg.txt", "/oadir.out"}, "adir.out"},
      {{"msg.txt", "/olink.out"}, "link.out"},
      {{"msg.txt", "/o", "fifo.out"}, "fifo.out"},
  };
  for (const auto& c : cases) {
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, 5) << c.name;
    EXPECT_EQ(without_banner(r.out), "ERROR - Output <" + c.name + "> already exists.\n\n")
        << c.name;
  }
  EXPECT_EQ(dir.read("msg.out"), bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(dir.read("x.out"), bytes({'i', 'n', 'p', 'u', 't'}));
  EXPECT_TRUE(fs::is_symlink(dir / "link.out"));
  EXPECT_FALSE(dir.exists("nowhere"));
}

TEST_F(UpwrapCli, FileThatAppearsDuringTheDialogueIsNotOverwritten) {
  // The last answer comes only after late.out has been made, so the file is
  // there when the upload file is created, whether or not it was when the
  // name was first tested.
  const std::string script =
      "{ printf 'a\\nb\\nc\\nd\\n0\\n'; sleep 0.3; printf 'late' > late.out; printf '0\\n'; } | "
      "\"$0\" msg.txt /o late.out";
  // The shell needs the system's PATH to find sleep. A pipeline ends with the status of its last
  // command, so the 5 is that of upwrap.
  const cli_result r = dir.run(
      {.argv = {"/bin/sh", "-c", script, upwrap_path()}, .env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 5);
  // Searched for anywhere in the text, since prompts may have been printed before the refusal.
  EXPECT_NE(r.out.find("ERROR - Output <late.out> already exists.\n\n"), std::string::npos);
  EXPECT_EQ(dir.read("late.out"), bytes({'l', 'a', 't', 'e'}));
}

// A folder that does not exist, or a file where the folder should be, is
// told before the first question: no answers for a file that cannot be made.
TEST_F(UpwrapCli, OutputThatCannotBeCreated) {
  // With a willing validator at hand, the missing validator-args file proves that it was not
  // started, rather than not found.
  stub("kvt.exe");
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"nodir/x.out", "No such file or directory"},
      {"no/such/dir/x.out", "No such file or directory"},
      {"msg.txt/x.out", "Not a directory"},
  };
  for (const auto& c : cases) {
    const cli_result r = upwrap({"msg.txt", "/o", c.name});
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_EQ(without_banner(r.out),
              "ERROR - Output file <" + c.name + "> cannot be created: " + c.reason + ".\n")
        << c.name;
    EXPECT_FALSE(dir.exists("validator-args")) << "no validator runs on a file that is not there";
  }
  // The missing folder is reported, not created.
  EXPECT_FALSE(dir.exists("nodir"));
}

// Help and version for newcomers, where the word names no file; a file of
// that name is wrapped as any other.
TEST_F(UpwrapCli, HelpAndVersion) {
  for (const char* word : {"--help", "-h", "/?", "/h"}) {
    // Words with a slash in front are absolute paths outside the test's directory. Should
    // something exist there, the word would rightly name an input file.
    if (word[0] == '/' && fs::exists(word)) {
      std::cout << "skipped, something stands at " << word << "\n";
      continue;
    }
    const cli_result r = upwrap({word});
    EXPECT_EQ(r.status, 0) << word;
    ASSERT_TRUE(starts_with_banner(r.out)) << word;
    EXPECT_EQ(without_banner(r.out).substr(0, USAGE.size()), USAGE) << word;
    EXPECT_NE(r.out.find("/v        insists on a verdict"), std::string::npos) << word;
  }
  const cli_result version = upwrap({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "upwrap 1.0.0 (libupwrap 1.0.0)\n");
  // Two arguments are no request: the first is the input.
  EXPECT_EQ(upwrap({"--help", "/s"}).status, 2);
  for (const char* word : {"--help", "-h", "--version"}) {
    // From here on a file of that name exists, which turns the same single argument from a request
    // into an input.
    dir.write(word, std::string("a file"));
    const cli_result r = upwrap({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(without_banner(r.out),
              DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n\nUpload file ready in <" + word +
                  ".out>.\n")
        << word;
  }
}

// /v: a run that finds no validator has judged nothing, and says so.
TEST_F(UpwrapCli, InsistOnAVerdict) {
  // Without /v the same run would end with status 0; the switch turns a missing validator into
  // status 4.
  const cli_result none = upwrap({"msg.txt", "/v"});
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(without_banner(none.out),
            DIALOGUE +
                "ERROR - KVT.EXE could not be found, and /v asks for a verdict: the file was not "
                "judged.\n");
  // The upload file is already written when the validator is looked for, so it has to go before
  // the next run can use the name.
  fs::remove(dir / "msg.out");
  stub("kvt.exe");
  const cli_result judged = upwrap({"msg.txt", "/V"});
  EXPECT_EQ(judged.status, 0);
  EXPECT_EQ(without_banner(judged.out), DIALOGUE + READY);
  fs::remove(dir / "msg.out");
  // A text file marked executable but without a #! line is refused by the system. Were it handed
  // to a shell instead, its exit 0 would pass for an acceptance.
  dir.write("bin/kvt.exe", std::string("exit 0\n"));
  fs::permissions(dir / "bin" / "kvt.exe", fs::perms::owner_all);
  const cli_result unstartable = upwrap({"msg.txt", "/v"});
  EXPECT_EQ(unstartable.status, 4);
  EXPECT_NE(unstartable.out.find("was found but could not be started: Exec format error.\n"),
            std::string::npos)
      << unstartable.out;
}

TEST_F(UpwrapCli, BodyIsCopiedUnchanged) {
  bytes big(3 * 1024 * 1024 + 17);
  // Quotients of i by 7 bend the pattern, so that it does not simply repeat every 256 bytes.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>(i * 31 + i / 7);
  const struct {
    const char* what;
    // The short rows carry zero bytes, 0x1A, 0xFF and a carriage return with its line feed, which
    // a text mode or string handling would cut short or change.
    bytes body;
  } cases[] = {
      {"empty", {}},
      {"control bytes", {0x00, 0x1A, 0xFF, 0x0D, 0x0A, 0x1A, 0x00}},
      {"every byte",
       [] {
         bytes b;
         for (int i = 0; i < 256; ++i)
           b.push_back(static_cast<unsigned char>(i));
         return b;
       }()},
      {"a few MiB", big},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "body.out");
    dir.write("body.bin", c.body);
    const cli_result r = upwrap({"body.bin", "/s"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    const bytes file = dir.read("body.out");
    const parsed_upload u = parse_upload(file);
    // With a header length of 0 the whole file would be compared as body, and the failure would
    // say little.
    ASSERT_NE(u.header_length, 0u) << c.what;
    EXPECT_EQ(bytes(file.begin() + static_cast<long>(u.header_length), file.end()), c.body)
        << c.what;
    EXPECT_EQ(upload_fault(file, c.body), "") << c.what;
  }
}

// A failed copy leaves its header as written, computed values 0, so that
// no validator takes the truncated file for a whole one; none is run on it.
TEST_F(UpwrapCli, FailedWritesEndWithStatus3) {
  // Both bodies go past the 512 bytes allowed, and with the header in front even the 600-byte one
  // cannot fit.
  dir.write("big.txt", bytes(20000, 'b'));
  dir.write("small.txt", bytes(600, 's'));
  const std::string failure = "ERROR - Failure copying body into output file.\n";
  // 512 bytes allowed: the big body fails while it is copied; the small one
  // only when the buffered output is flushed.
  const struct {
    const char* input;
    const char* output;
    std::string validator;  // how the stub ends; empty: none anywhere
  } cases[] = {
      {"big.txt", "big.out", ""},
      {"big.txt", "big.out", "0"},
      {"big.txt", "big.out", "2"},
      {"small.txt", "small.out", "0"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / c.output);
    fs::remove(dir / "bin/kvt.exe");
    fs::remove(dir / "validator-args");
    // An earlier stub and its record were removed above, so a row with an empty outcome really
    // runs with no validator on PATH.
    if (!c.validator.empty()) stub("kvt.exe", c.validator);
    // One block of 512 bytes. The usual checks are left out because a truncated file is what the
    // run has to leave behind.
    const cli_result r = upwrap_limited(1, {c.input});
    EXPECT_EQ(r.status, 3) << c.input << " " << c.validator;
    EXPECT_EQ(without_banner(r.out), DIALOGUE + failure) << c.input << " " << c.validator;
    EXPECT_FALSE(dir.exists("validator-args")) << "no validator runs on a truncated file";
    const bytes left = dir.read(c.output);
    // The size stays 0 in a failed file, where a finished header would carry the computed value.
    EXPECT_EQ(value_of(*find_parsed(parse_upload(left), ITEM_FILE_SIZE)), 0u) << c.input;
    // Runs the real validator without the size limit: even one started by hand must turn the
    // leftover down.
    const cli_result kvt = dir.run({.argv = {kvt_path(), c.output, "/s"}});
    EXPECT_NE(kvt.status, 0) << "kvt accepts the truncated " << c.output;
  }
}

// Goes through a missing input, a taken output, a plain success, a folder that does not exist and
// faulty arguments. The /s stands before the faulty ones, as a complaint made earlier would be
// printed. The last row also meets msg.out left by the third, so it ends in a refusal that must be
// silent too.
TEST_F(UpwrapCli, SilentPrintsNothingOnAnyPath) {
  dir.write("exists.out", std::string("x"));
  const std::vector<std::vector<std::string>> cases = {
      {"missing.txt", "/s"},
      {"msg.txt", "/s", "/oexists.out"},
      {"msg.txt", "/s"},
      {"msg.txt", "/s", "/o", "nodir/x"},
      {"msg.txt", "/s", "/x", "/o"},
  };
  for (const auto& args : cases)
    EXPECT_EQ(upwrap(args).out, "") << args.back();
  dir.write("big.txt", bytes(20000, 'b'));
  const cli_result limited = upwrap_limited(1, {"big.txt", "/s"});
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.status, 3);
}

// ---- The dialogue ----

TEST_F(UpwrapCli, DialoguePromptsFollowTheSwitches) {
  // The four flags say which extra prompts a row must show. Both -1 and 511 come to 255 in their
  // low eight bits, so they bring the description questions just as 255 does. In the row with
  // empty input the standard prompts still appear, though no line can be read for them.
  const struct {
    std::vector<std::string> switches;
    std::string input;
    bool bid = false;
    bool bbs = false;
    bool file_description = false;
    bool compression_description = false;
  } cases[] = {
      {.switches = {}, .input = ANSWERS},
      {.switches = {"/b"}, .input = "S\nD\nT\nK\nBID\n0\n0\n", .bid = true},
      {.switches = {"/y"}, .input = "S\nD\nT\nK\nP\n0\n0\n", .bbs = true},
      {.switches = {"/B", "/Y"},
       .input = "S\nD\nT\nK\nBID\nP\n255\nd\n255\nc\n",
       .bid = true,
       .bbs = true,
       .file_description = true,
       .compression_description = true},
      {.switches = {},
       .input = "S\nD\nT\nK\n-1\n\n511\n\n",
       .file_description = true,
       .compression_description = true},
      {.switches = {}, .input = ""},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "msg.out");
    std::vector<std::string> args = {"msg.txt"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const cli_result r = upwrap(args, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_banner(r.out),
              dialogue_prompts(c.bid, c.bbs, c.file_description, c.compression_description) +
                  "ERROR - KVT.EXE could not be found.\n\n" + READY)
        << c.input;
  }
}

TEST_F(UpwrapCli, AnswersBecomeItems) {
  // Runs upwrap on msg.txt with the given switches and answers and returns its parsed output.
  // Removing the old output first keeps an earlier case from being refused or read again.
  const auto items_for = [&](std::vector<std::string> args, const std::string& input) {
    fs::remove(dir / "msg.out");
    args.insert(args.begin(), "msg.txt");
    EXPECT_EQ(upwrap(args, input).status, 0);
    return parse_upload(dir.read("msg.out"));
  };

  parsed_upload u = items_for({"/b", "/y"},
                              "S\r\nD\r\nT\r\nK\r\nBID1\r\nPrivate\r\n255\r\n"
                              "my kind\r\n2\r\n");
  EXPECT_EQ(item_text(u, ITEM_SOURCE), "S");
  EXPECT_EQ(item_text(u, ITEM_BID), "BID1");
  // Only the first letter of Private is stored.
  EXPECT_EQ(item_text(u, ITEM_BBS_MESSAGE_TYPE), "P");
  EXPECT_EQ(item_text(u, ITEM_FILE_TYPE), "\xff");
  EXPECT_EQ(item_text(u, ITEM_FILE_DESCRIPTION), "my kind");
  EXPECT_EQ(item_text(u, ITEM_COMPRESSION_TYPE), "\x02");
  EXPECT_EQ(item_text(u, ITEM_COMPRESSION_DESCRIPTION), "<none>");
  std::vector<std::uint16_t> tail;
  // The first 20 items are passed over. Compared with a plain run, 0x20, 0x21 and 0x24 are added,
  // and they stand between 0x19 and 0x26.
  for (std::size_t i = 20; i < u.items.size(); ++i)
    tail.push_back(u.items[i].id);
  EXPECT_EQ(tail, std::vector<std::uint16_t>({0x19, 0x20, 0x21, 0x24, 0x26, 0x22, 0x23}));

  // Input that is empty from the start: no title, empty addresses.
  u = items_for({}, "");
  // Source and destination are written as empty items even when nothing was answered, while title
  // and key words are left out.
  EXPECT_EQ(item_text(u, ITEM_SOURCE), "");
  EXPECT_EQ(item_text(u, ITEM_DESTINATION), "");
  EXPECT_EQ(item_text(u, ITEM_TITLE), "<none>");
  EXPECT_EQ(item_text(u, ITEM_KEYWORDS), "<none>");
  EXPECT_EQ(item_text(u, ITEM_FILE_TYPE), std::string(1, '\0'));

  // Input that ends after the title.
  u = items_for({"/b", "/y"}, "S\nD\nT\n");
  // Input that ends early keeps what was read; the later questions count as unanswered and the run
  // still succeeds.
  EXPECT_EQ(item_text(u, ITEM_TITLE), "T");
  EXPECT_EQ(item_text(u, ITEM_KEYWORDS), "<none>");
  EXPECT_EQ(item_text(u, ITEM_BID), "<none>");
  EXPECT_EQ(item_text(u, ITEM_BBS_MESSAGE_TYPE), "<none>");

  // A key word of one blank is kept; an answer of 300 characters is cut.
  u = items_for({}, "S\nD\n" + std::string(300, 't') + "\n \n7\n1\n");
  EXPECT_EQ(item_text(u, ITEM_KEYWORDS), " ");
  // The title is cut to 255 characters, and the items around it show that the surplus was not
  // taken as the next answers.
  EXPECT_EQ(item_text(u, ITEM_TITLE), std::string(255, 't'));
  EXPECT_EQ(item_text(u, ITEM_FILE_TYPE), "\x07");
}

// Silence may take away the prompts but not the reading: both runs get the same ten lines, with
// every optional question among them, and must store the same values.
TEST_F(UpwrapCli, SilentReadsTheSameLines) {
  const std::string input = "S\nD\nT\nK\nB\nY\n255\nd\n255\nc\n";
  EXPECT_EQ(upwrap({"msg.txt", "/s", "/b", "/y", "/oquiet.out"}, input).out, "");
  EXPECT_EQ(upwrap({"msg.txt", "/b", "/y", "/oloud.out"}, input).status, 0);
  parsed_upload quiet = parse_upload(dir.read("quiet.out"));
  parsed_upload loud = parse_upload(dir.read("loud.out"));
  ASSERT_EQ(quiet.items.size(), loud.items.size());
  for (std::size_t i = 0; i < quiet.items.size(); ++i) {
    EXPECT_EQ(quiet.items[i].id, loud.items[i].id);
    // The two runs can fall into different seconds, so the times may differ, and with them the
    // checksum taken over the header. Their ids are still compared.
    const bool timed = quiet.items[i].id == ITEM_CREATE_TIME ||
                       quiet.items[i].id == ITEM_LAST_MODIFIED ||
                       quiet.items[i].id == ITEM_HEADER_CHECKSUM;
    if (!timed) {
      EXPECT_EQ(quiet.items[i].value, loud.items[i].value) << quiet.items[i].id;
    }
  }
}

TEST_F(UpwrapCli, ClosedOrEndlessStandardInput) {
  // With descriptor 0 closed, the next file opened could be given that number and be read as the
  // answers. An empty source shows that the abc of msg.txt was not taken for one.
  cli_result r = dir.run(
      {.argv = {upwrap_path(), "msg.txt", "/s"}, .close_input = true, .env = {{"PATH", path_env}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(item_text(parse_upload(dir.read("msg.out")), ITEM_SOURCE), "")
      << "answers are read as from an empty input";
  EXPECT_EQ(upload_fault(dir.read("msg.out"), dir.read("msg.txt")), "");
  fs::remove(dir / "msg.out");
  // A megabyte on one line, then binary garbage.
  std::string garbage(1 << 20, 'x');
  for (int i = 0; i < 5000; ++i)
    garbage.push_back(static_cast<char>(i * 37));
  r = upwrap({"msg.txt", "/s"}, garbage);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(upload_fault(dir.read("msg.out"), dir.read("msg.txt")), "");
}

TEST_F(UpwrapCli, ScriptedExampleOfTheReadme) {
  // Works on copies of the example files in the source tree, so the run leaves nothing there.
  const fs::path examples = fs::path(SOURCE_DIR) / "examples";
  fs::copy_file(examples / "keps.txt", dir / "keps.txt");
  fs::copy_file(examples / "keps.answers", dir / "keps.answers");
  const bytes answers = dir.read("keps.answers");
  const std::string input(answers.begin(), answers.end());
  const cli_result r = upwrap({"keps.txt", "/s", "/b", "/y", "/o", "keps51.upl"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const bytes file = dir.read("keps51.upl");
  EXPECT_EQ(upload_fault(file, dir.read("keps.txt")), "");
  const parsed_upload u = parse_upload(file);
  // These values come from examples/keps.answers, so a change to that file has to be followed
  // here.
  EXPECT_EQ(item_text(u, ITEM_TITLE), "Keplerian elements, week 51");
  EXPECT_EQ(item_text(u, ITEM_BID), "KEPS51");
  EXPECT_EQ(item_text(u, ITEM_BBS_MESSAGE_TYPE), "B");
  EXPECT_EQ(item_text(u, ITEM_FILE_TYPE), "\x09");
  EXPECT_EQ(item_text(u, ITEM_COMPRESSION_TYPE), "\x02");
}

// ---- The validator run ----

TEST_F(UpwrapCli, ValidatorOutcomes) {
  // A validator that ends with 0 gives status 0, and another ending gives 4 with its code in the
  // message. One killed by a signal is reported as 256 plus the signal's number, for SIGKILL 256 +
  // 9 = 265, which no exit code can reach. Finding none at all is a note and status 0.
  const struct {
    const char* what;
    std::string validator;  // how the stub ends; empty: none anywhere
    std::vector<std::string> args;
    int status;
    std::string tail;  // what follows the dialogue
  } cases[] = {
      {"accepted", "0", {"msg.txt"}, 0, READY},
      {"rejected", "3", {"msg.txt"}, 4, "ERROR - File rejected by kvt.exe with error code 3.\n"},
      {"rejected 255",
       "255",
       {"msg.txt"},
       4,
       "ERROR - File rejected by kvt.exe with error code 255.\n"},
      {"killed", "kill", {"msg.txt"}, 4, "ERROR - File rejected by kvt.exe with error code 265.\n"},
      {"none", "", {"msg.txt"}, 0, "ERROR - KVT.EXE could not be found.\n\n" + READY},
      {"accepted, silent", "0", {"msg.txt", "/s"}, 0, ""},
      {"rejected, silent", "1", {"msg.txt", "/s"}, 4, ""},
      {"none, silent", "", {"msg.txt", "/s"}, 0, ""},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "msg.out");
    fs::remove(dir / "bin/kvt.exe");
    if (!c.validator.empty()) stub("kvt.exe", c.validator);
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    // In this table a second argument is /s and nothing else, so the count is enough to tell the
    // silent rows.
    const bool silent = c.args.size() > 1;
    EXPECT_EQ(silent ? r.out : without_banner(r.out), (silent ? "" : DIALOGUE) + c.tail) << c.what;
    EXPECT_TRUE(dir.exists("msg.out")) << "a rejected file stays: " << c.what;
  }
}

// Answers saved by a Windows editor start with a byte-order mark: a UTF-8
// one is passed over, UTF-16 answers are refused before anything is made.
TEST_F(UpwrapCli, AnswersWithAByteOrderMark) {
  // Had the three bytes of the mark been kept, they would stand in front of N0CALL in the source
  // item.
  const cli_result utf8 =
      upwrap({"msg.txt", "/s"}, "\xEF\xBB\xBFN0CALL\r\nALL\r\nT\r\n\r\n0\r\n0\r\n");
  EXPECT_EQ(utf8.status, 0);
  EXPECT_EQ(item_text(parse_upload(dir.read("msg.out")), ITEM_SOURCE), "N0CALL");

  fs::remove(dir / "msg.out");
  // The length of 10 is given because the text is full of zero bytes.
  for (const std::string& utf16 :
       {std::string("\xFF\xFEN\0\n\0A\0\n\0", 10), std::string("\xFE\xFF\0N\0\n\0A\0\n", 10)}) {
    const cli_result r = upwrap({"msg.txt"}, utf16);
    EXPECT_EQ(r.status, 2);
    // The first prompt is already on the screen, since the mark is noticed only when the first
    // answer is read.
    EXPECT_EQ(without_banner(r.out),
              "Source Address: ERROR - The answers are UTF-16 text, which upwrap cannot read: "
              "save them as UTF-8 or ANSI text (in PowerShell, Set-Content -Encoding utf8).\n");
    EXPECT_FALSE(dir.exists("msg.out"));
  }
}

TEST_F(UpwrapCli, ValidatorArguments) {
  stub("kvt.exe");
  const struct {
    std::vector<std::string> args;
    // The validator sees kvt as its own name even when the file is kvt.exe, then the output name,
    // then /s if upwrap itself runs silent. A name with blanks, semicolons and backquotes arrives
    // as one argument, because no shell takes it apart, and a leading dash gets ./ in front.
    std::string seen;
  } cases[] = {
      {{"msg.txt"}, "kvt\nmsg.out\n"},
      {{"msg.txt", "/S"}, "kvt\nmsg.out\n/s\n"},
      {{"msg.txt", "/oUpper.Name"}, "kvt\nupper.name\n"},
      {{"msg.txt", "/o", "Upper.Name"}, "kvt\nUpper.Name\n"},
      {{"msg.txt", "/o", "a b;touch pwned`touch pwned2`$(touch pwned3)"},
       "kvt\na b;touch pwned`touch pwned2`$(touch pwned3)\n"},
      {{"msg.txt", "/o", "-rf"}, "kvt\n./-rf\n"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "validator-args");
    upwrap(c.args);
    // Cuts the output name out of the expected text: it starts after the four characters of the
    // first line and runs to the next line feed. For msg.out the line feed is at 11, so 11 - 4 = 7
    // characters are taken. Removing that file frees the name for a later row.
    fs::remove(dir / c.seen.substr(4, c.seen.find('\n', 4) - 4));
    EXPECT_EQ(validator_args(), c.seen);
  }
  // These files would appear if the output name had ever passed through a shell.
  EXPECT_FALSE(dir.exists("pwned"));
  EXPECT_FALSE(dir.exists("pwned2"));
  EXPECT_FALSE(dir.exists("pwned3"));
}

TEST_F(UpwrapCli, ValidatorLookup) {
  fs::create_directories(dir / "bin2");
  // Makes a validator that leaves its own label in which-validator and accepts the file. It uses
  // only printf, which the shell has built in, so the narrow PATH of these runs does no harm.
  const auto marker = [](const std::string& name) {
    return "printf '" + name + "' > which-validator\n";
  };
  // Reads the label and removes it, so that a run which starts no validator cannot pass on the
  // label of the run before.
  const auto which = [&] {
    const bytes b = dir.read("which-validator");
    fs::remove(dir / "which-validator");
    return std::string(b.begin(), b.end());
  };
  dir.script("bin/kvt.exe", marker("path kvt.exe"));
  dir.script("bin/kvt", marker("path kvt"));
  dir.script("bin2/kvt", marker("second kvt"));
  // The two folders are searched in this order, and within one folder kvt.exe is tried before kvt.
  path_env = (dir / "bin").string() + ":" + (dir / "bin2").string();

  // One planted in the current directory is not run: PATH does not name it.
  dir.script("kvt.exe", marker("cwd kvt.exe"));
  dir.script("kvt", marker("cwd kvt"));
  upwrap({"msg.txt", "/s", "/oa"});
  EXPECT_EQ(which(), "path kvt.exe");

  // Not executable, or a directory: passed over.
  fs::permissions(dir / "bin/kvt.exe", fs::perms::owner_read | fs::perms::owner_write);
  upwrap({"msg.txt", "/s", "/ob"});
  EXPECT_EQ(which(), "path kvt");
  fs::remove(dir / "bin/kvt.exe");
  // A directory can carry execute permission, so that alone must not make it a validator.
  fs::create_directory(dir / "bin/kvt.exe");
  upwrap({"msg.txt", "/s", "/oc"});
  EXPECT_EQ(which(), "path kvt");

  fs::remove(dir / "bin/kvt");
  upwrap({"msg.txt", "/s", "/od"});
  EXPECT_EQ(which(), "second kvt");

  // PATH with empty and relative entries: both name places below the
  // current directory, and an empty entry names the current directory
  // itself.
  fs::remove(dir / "bin2/kvt");
  fs::create_directory(dir / "rel");
  dir.script("rel/kvt", marker("relative kvt"));
  // The named folder comes first and the empty entry after the colon second, so the kvt in rel
  // wins over the two in the current directory.
  path_env = "rel:";
  upwrap({"msg.txt", "/s", "/oe"});
  EXPECT_EQ(which(), "relative kvt");
  // Now the empty entry comes first, and the current directory, asked for by PATH this time,
  // supplies its kvt.exe.
  path_env = ":rel";
  upwrap({"msg.txt", "/s", "/og"});
  EXPECT_EQ(which(), "cwd kvt.exe");
  fs::remove(dir / "kvt.exe");
  fs::remove(dir / "kvt");

  // An earlier place wins, whichever of the two names it holds.
  fs::remove(dir / "rel/kvt");
  // The search finishes one folder before the next: kvt in bin wins over kvt.exe in bin2, although
  // kvt.exe is the preferred name within a folder.
  dir.script("bin/kvt", marker("earlier kvt"));
  dir.script("bin2/kvt.exe", marker("later kvt.exe"));
  path_env = (dir / "bin").string() + ":" + (dir / "bin2").string();
  upwrap({"msg.txt", "/s", "/of"});
  EXPECT_EQ(which(), "earlier kvt");
}

TEST_F(UpwrapCli, NoPathAtAll) {
  // A validator planted in the current directory is no validator of ours.
  dir.script("kvt.exe", "touch planted-ran\n");
  dir.script("kvt", "touch planted-ran\n");
  // The first value leaves PATH out of the environment, the second sets it to nothing. Unlike an
  // empty entry beside others, neither makes the current directory a place to search.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    fs::remove(dir / "msg.out");
    const cli_call call{
        .argv = {upwrap_path(), "msg.txt"}, .input = ANSWERS, .env = {{"PATH", path}}};
    const cli_result r = dir.run(call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_banner(r.out), DIALOGUE + "ERROR - KVT.EXE could not be found.\n\n" + READY);
    EXPECT_EQ(uploads_not_whole(dir), "");
    EXPECT_FALSE(dir.exists("planted-ran"));
  }
}

// Installed or unpacked side by side, upwrap finds kvt beside itself with
// nothing on PATH; a validator on PATH still comes first.
TEST_F(UpwrapCli, TheValidatorBesideUpwrap) {
  // A decoy in the current directory. With PATH empty, the kvt in the program's own folder has to
  // be taken and this one left alone.
  dir.script("kvt", "touch planted-ran\n");
  const cli_result alone = dir.run(
      {.argv = {upwrap_beside_kvt_path(), "msg.txt"}, .input = ANSWERS, .env = {{"PATH", ""}}});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(without_banner(alone.out), DIALOGUE + "kvt: msg.out: accepted\n" + READY);
  EXPECT_FALSE(dir.exists("planted-ran"));

  // The stub on PATH rejects what the neighbouring kvt has just accepted, so status 4 shows which
  // of the two was asked.
  stub("kvt.exe", "3");
  fs::remove(dir / "msg.out");
  const cli_result stubbed = dir.run({.argv = {upwrap_beside_kvt_path(), "msg.txt", "/s"},
                                      .input = ANSWERS,
                                      .env = {{"PATH", path_env}}});
  EXPECT_EQ(stubbed.status, 4);
  EXPECT_EQ(validator_args(), "kvt\nmsg.out\n/s\n");
}

// Where upwrap cannot learn its own folder, or a validator's name there is
// too long to look at, nothing was judged, and the run does not end with
// status 0. Where the system hides /proc, the name upwrap was started by
// still leads to its folder, through a symbolic link to the target's.
TEST_F(UpwrapCli, ItsOwnFolderWithoutProcOrBeyondTheLongestPath) {
  // A copy of upwrap in a folder of its own, beside a validator that ends with 9. That code in the
  // message proves that the validator beside the program was found.
  fs::create_directory(dir / "up");
  fs::copy_file(upwrap_path(), dir / "up" / "upwrap");
  dir.script("up/kvt", "exit 9\n");
  // The link stands in bin, where there is no validator, so the run succeeds in finding one only
  // if the link is followed to the folder up.
  fs::create_symlink(dir / "up" / "upwrap", dir / "bin" / "linked");
  const std::string rejected = "ERROR - File rejected by kvt.exe with error code 9.\n";
  // Whether a mount in a private namespace works here is tried once, and the rows that need it are
  // skipped if not.
  const bool namespaces = mounts_in_a_namespace(dir, "mount -t tmpfs none /proc");
  const struct {
    const char* what;
    // In these scripts $0 is the path of upwrap and $1 the validator script. The deep folder is
    // built in steps of 201 bytes, a slash and 200 digits, because one name may hold only 255
    // bytes; the last name fills up to 4,090. Adding /kvt.exe then makes 4,098, past the 4,096
    // that Linux takes for a path.
    std::string script;     // run by sh with the answers on standard input
    std::string last_line;  // the whole last line, or where it starts with '/' its end
    bool needs_namespace;
  } cases[] = {
      {"/proc hidden", "mount -t tmpfs none /proc && PATH=$UP exec up/upwrap msg.txt", rejected,
       true},
      {"/proc hidden, by a symbolic link",
       "mount -t tmpfs none /proc && PATH=$UP exec bin/linked msg.txt", rejected, true},
      {"/proc there", "PATH=$UP exec up/upwrap msg.txt", rejected, false},
      // The folder's name is 4,090 bytes long: with upwrap's name, more than
      // the system looks at.
      {"a folder of 4,090 bytes",
       "cd \"$(mktemp -d -p .)\" && n=$(printf '%0200d' 0) || exit 99\n"
       "while [ $((${#PWD} + 201)) -le 4090 ]; do mkdir $n && cd $n || exit 99; done\n"
       "last=$(printf '%0*d' $((4090 - ${#PWD} - 1)) 0)\n"
       "mkdir $last && cd $last && [ ${#PWD} -eq 4090 ] || exit 99\n"
       "cp \"$0\" upwrap && cp \"$1\" kvt && cp \"$1\" kvt.exe && echo abc > msg.txt || exit 99\n"
       "PATH=$UP exec ./upwrap msg.txt",
       "ERROR - The folder of upwrap's own program cannot be learnt, so no validator beside it "
       "can be looked at: File name too long.\n",
       false},
      // The same folder on PATH: a validator's name there is too long to
      // look at, and upwrap does not go on past it.
      {"a folder of 4,090 bytes on PATH",
       "cd \"$(mktemp -d -p .)\" && n=$(printf '%0200d' 0) || exit 99\n"
       "while [ $((${#PWD} + 201)) -le 4090 ]; do mkdir $n && cd $n || exit 99; done\n"
       "last=$(printf '%0*d' $((4090 - ${#PWD} - 1)) 0)\n"
       "mkdir $last && cd $last && [ ${#PWD} -eq 4090 ] || exit 99\n"
       "cp \"$1\" kvt.exe && echo abc > msg.txt || exit 99\n"
       "PATH=$PWD exec \"$0\" msg.txt",
       "/kvt.exe> cannot be looked at: File name too long.\n", false},
  };
  for (const auto& c : cases) {
    if (c.needs_namespace && !namespaces) {
      std::cout << "skipped, no mount namespace of our own can be made here: " << c.what << "\n";
      continue;
    }
    // Hiding /proc would upset the sanitizer itself, and the row would then say nothing about
    // upwrap.
    if (c.needs_namespace && SANITIZED) {
      std::cout << "skipped, the sanitizer's runtime reads its options from /proc: " << c.what
                << "\n";
      continue;
    }
    fs::remove(dir / "msg.out");
    std::vector<std::string> argv = {"/bin/sh", "-c", c.script, upwrap_path(),
                                     (dir / "up" / "kvt").string()};
    // The new user namespace permits the mount without real privileges, and the mount namespace
    // keeps the hidden /proc from the rest of the system.
    if (c.needs_namespace) argv.insert(argv.begin(), {"/usr/bin/unshare", "-rm"});
    // The scripts need the system's tools, so PATH names those; upwrap gets the empty bin folder
    // through UP as its own PATH.
    const cli_result r = dir.run({.argv = argv,
                                  .input = ANSWERS,
                                  // LeakSanitizer needs /proc.
                                  .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                          {"UP", path_env},
                                          {"ASAN_OPTIONS", "detect_leaks=0"}}});
    // The scripts use 99 for a failure of their own preparations, which upwrap itself is not to be
    // blamed for.
    ASSERT_NE(r.status, 99) << c.what << ": the test's folder could not be made";
    EXPECT_EQ(r.status, 4) << c.what << "\n" << r.out << r.err;
    const std::size_t last = r.out.rfind("ERROR - ");
    ASSERT_NE(last, std::string::npos) << c.what << "\n" << r.out;
    const std::string line = r.out.substr(last);
    // The folder has a random name, so for the row whose text starts with a slash just the ending
    // is fixed. The line must then also begin with the 19 characters of "ERROR - Validator <".
    EXPECT_TRUE(line == c.last_line || (c.last_line[0] == '/' && line.size() > c.last_line.size() &&
                                        line.compare(line.size() - c.last_line.size(),
                                                     std::string::npos, c.last_line) == 0 &&
                                        line.compare(0, 19, "ERROR - Validator <") == 0))
        << c.what << ": " << line;
  }
}

// ---- The answers by name ----

// Every combination of /b, /y and the two 255 answers: the file made with
// /a equals the one made with the same answers piped, but for the times.
TEST_F(UpwrapCli, AnswersByNameAsPipedAnswers) {
  for (const bool bid : {false, true})
    for (const bool bbs : {false, true})
      for (const bool other_type : {false, true})
        for (const bool other_packing : {false, true}) {
          const std::string what = std::string(bid ? "/b " : "") + (bbs ? "/y " : "") +
                                   (other_type ? "type 255 " : "") +
                                   (other_packing ? "packing 255" : "");
          // Every key given, with a title past 255 bytes and values that a
          // dialogue answer would take apart the same way.
          const std::string title(300, 't');
          dir.write("answers.txt",
                    "\xEF\xBB\xBF# one station's answers\r\n"
                    "source = N0CALL\r\n"
                    // What an editor leaves: blanks alone, an indented
                    // comment, an empty line, each with its CR.
                    " \t  \r\n"
                    "    # the addressee\r\n"
                    "\r\n"
                    "destination=ALL\r\n"
                    "  title = " +
                        title +
                        "\r\n"
                        "keywords =  two blanks\n"
                        "\n" +
                        // Asked only with their switches, given only then.
                        std::string(bid ? "bid = BID1\n" : "") +
                        std::string(bbs ? "mbl_message_type = P\n" : "") +
                        "file_type = " + std::string(other_type ? "255" : "8") +
                        "\n"
                        "body_description = a = b\n"
                        "compression_type = " +
                        std::string(other_packing ? "255" : "2") +
                        "\n"
                        "compression_info = zoo\n");
          std::string piped = "N0CALL\nALL\n" + title + "\n two blanks\n";
          if (bid) piped += "BID1\n";
          if (bbs) piped += "P\n";
          piped += std::string(other_type ? "255\na = b\n" : "8\n");
          piped += std::string(other_packing ? "255\nzoo\n" : "2\n");
          std::vector<std::string> args = {"msg.txt", "/o", "byname.out", "/a", "answers.txt"};
          if (bid) args.push_back("/b");
          if (bbs) args.push_back("/y");
          fs::remove(dir / "byname.out");
          fs::remove(dir / "piped.out");
          const cli_result by_name = upwrap(args, "");
          EXPECT_EQ(by_name.status, 0) << what << "\n" << by_name.out;
          EXPECT_EQ(without_banner(by_name.out),
                    "ERROR - KVT.EXE could not be found.\n\n\nUpload file ready in <byname.out>.\n")
              << what << ": no question is shown";
          args[2] = "piped.out";
          args.resize(3);
          if (bid) args.push_back("/b");
          if (bbs) args.push_back("/y");
          ASSERT_EQ(upwrap(args, piped).status, 0) << what;
          EXPECT_EQ(without_times(dir.read("byname.out")), without_times(dir.read("piped.out")))
              << what;
        }
  // A key left out is an empty answer.
  dir.write("few.txt", std::string("source = A\ndestination = B\ntitle = only this\n"));
  fs::remove(dir / "msg.out");
  ASSERT_EQ(upwrap({"msg.txt", "/a", "few.txt"}, "").status, 0);
  fs::copy_file(dir / "msg.out", dir / "few.out");
  fs::remove(dir / "msg.out");
  ASSERT_EQ(upwrap({"msg.txt"}, "A\nB\nonly this\n\n\n\n").status, 0);
  EXPECT_EQ(without_times(dir.read("few.out")), without_times(dir.read("msg.out")));
}

// An answers file that cannot serve is told in one line with its line, with
// status 1 and nothing made, after what the run tells first.
TEST_F(UpwrapCli, AnswersFilesThatCannotServe) {
  fs::create_directory(dir / "adir");
  const struct {
    const char* what;
    std::string content;  // of bad.txt
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"an unknown key",
       "source = A\ntitel = typo\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 2: unknown key \"titel\".\n"},
      {"a key given twice",
       "# c\nsource = A\r\nsource = B\r\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 3: \"source\" is given twice.\n"},
      {"a line without =",
       "source = A\njust words\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 2: no '=' in the line.\n"},
      // A script's answers are checked: none is taken apart as the
      // dialogue would, or dropped.
      {"a code in words",
       "source = A\ndestination = B\nfile_type = nine\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 3: \"file_type\" must be a whole number from 0 to "
       "255, not \"nine\".\n"},
      {"a code past 255",
       "source = A\ndestination = B\ncompression_type = 300\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 3: \"compression_type\" must be a whole number from 0 "
       "to 255, not \"300\".\n"},
      {"a BID without /b",
       "source = A\ndestination = B\nbid = X\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 3: \"bid\" is given, but /b is not.\n"},
      {"no destination",
       "source = A\ntitle = T\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> has no destination.\n"},
      {"an empty file",
       "\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> has no source.\n"},
      {"a missing file",
       "",
       {"msg.txt", "/a", "none.txt"},
       1,
       "ERROR - Answers file <none.txt> cannot be read: No such file or directory.\n"},
      {"a folder",
       "",
       {"msg.txt", "/a", "adir"},
       1,
       "ERROR - Answers file <adir> cannot be read: it is not a regular file.\n"},
      {"UTF-16 text",
       std::string("\xFF\xFEs\0o\0", 6),
       {"msg.txt", "/a", "bad.txt"},
       2,
       "ERROR - The answers are UTF-16 text, which upwrap cannot read: save them as UTF-8 or "
       "ANSI text (in PowerShell, Set-Content -Encoding utf8).\n"},
      {"a missing input first",
       "titel = x\n",
       {"none.txt", "/a", "bad.txt"},
       2,
       "ERROR - Input file <none.txt> does not exist.\n"},
      {"a taken output name first",
       "titel = x\n",
       {"msg.txt", "/o", "bad.txt", "/a", "bad.txt"},
       5,
       "ERROR - Output <bad.txt> already exists.\n\n"},
      {"a control in a key",
       "ti\x1b]0;x\x07tel = x\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> line 1: unknown key \"ti\\x1b]0;x\\x07tel\".\n"},
      {"past the bound no answers file reaches",
       std::string(std::size_t{1} << 20, '#') + "\n",
       {"msg.txt", "/a", "bad.txt"},
       1,
       "ERROR - Answers file <bad.txt> is larger than 1 MiB.\n"},
  };
  for (const auto& c : cases) {
    dir.write("bad.txt", c.content);
    const cli_result r = upwrap(c.args, "");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(without_banner(r.out), c.message) << c.what;
    EXPECT_FALSE(dir.exists("msg.out")) << c.what;
  }
}

// A script's slip ends the run before the first question, with nothing
// written: no answers file named, an empty variable after /o (no request
// for the default name), and with /a or /v (the script switches) an
// unknown switch or /o as the last word. Without them the old rules stay.
TEST_F(UpwrapCli, AScriptsSlipIsAnError) {
  dir.write("ans.txt", std::string("source = A\n"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // somewhere in the output
  } cases[] = {
      {{"msg.txt", "/a"}, 1, "ERROR - /a must be followed by a file name.\n"},
      {{"msg.txt", "/a", ""}, 1, "ERROR - /a must be followed by a file name.\n"},
      {{"msg.txt", "/o", ""}, 3, "ERROR - /o must be followed by a file name, not an empty one.\n"},
      {{"msg.txt", "/s", "/o", ""}, 3, ""},
      {{"msg.txt", "/v", "/x"}, 1, "ERROR - Unrecognized argument '/x'.\n"},
      {{"msg.txt", "/x", "/a", "ans.txt"}, 1, "ERROR - Unrecognized argument '/x'.\n"},
      {{"msg.txt", "/v", "/o"}, 1, "ERROR - /o must be followed by a file name.\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args)
      what += "'" + a + "' ";
    const cli_result r = upwrap(c.args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << what << "\n" << r.out;
    if (c.message.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_EQ(r.out.find("Source Address"), std::string::npos) << what << ": a question was asked";
    EXPECT_FALSE(dir.exists("msg.out")) << what;
  }
  // Without the script switches an unknown switch is told and passed over.
  const cli_result old_rules = upwrap({"msg.txt", "/x"});
  EXPECT_EQ(old_rules.status, 0);
  EXPECT_NE(old_rules.out.find("ERROR - Unrecognized argument '/x'.\n"), std::string::npos);
  EXPECT_TRUE(dir.exists("msg.out"));
}

// A validator that stands on PATH but cannot be started has judged
// nothing: the run says which and why, and does not go on to the next.
TEST_F(UpwrapCli, AValidatorThatCannotStart) {
  const std::string bin = (dir / "bin").string();
  const struct {
    const char* what;
    std::string name;
    std::string content;
    // The system's own reason. For the script with a missing interpreter it says that a file does
    // not exist, although the script does: what is missing is the program named after #!.
    std::string reason;
  } cases[] = {
      {"a script without #!", "kvt", "exit 0\n", "Exec format error"},
      {"a missing interpreter", "kvt", "#!/nonexistent/sh\nexit 0\n", "No such file or directory"},
      {"a foreign executable", "kvt.exe", std::string("MZ\x90\0\3\0\0\0\4\0", 10) + "PE",
       "Exec format error"},
  };
  // Our own kvt stands further along PATH, and would accept the file.
  path_env = bin + ":" + fs::path(kvt_path()).parent_path().string();
  for (const auto& c : cases) {
    fs::remove(dir / "msg.out");
    fs::remove(dir / "bin" / c.name);
    dir.write("bin/" + c.name, c.content);
    fs::permissions(dir / "bin" / c.name, fs::perms::owner_all);
    const cli_result r = upwrap({"msg.txt"});
    // Status 4 comes without /v here. A validator that is found but cannot run is treated as a
    // failure, unlike one that is not found, and the working kvt further along PATH must not be
    // asked in its place.
    EXPECT_EQ(r.status, 4) << c.what;
    EXPECT_EQ(without_banner(r.out), DIALOGUE + "ERROR - Validator <" + bin + "/" + c.name +
                                         "> was found but could not be started: " + c.reason +
                                         ".\n")
        << c.what;
    EXPECT_TRUE(dir.exists("msg.out")) << c.what;
    // Clears the way for the next row, which may use the other of the two names.
    fs::remove(dir / "bin" / c.name);
  }
}

// Whatever the upload file is called, the validator is handed a name it
// cannot take for a switch or for standard input, and judges that file.
TEST_F(UpwrapCli, OddOutputNamesAreJudgedAsFiles) {
  path_env = fs::path(kvt_path()).parent_path().string();
  const struct {
    std::vector<std::string> args;
    // The form with ./ in front, which the validator receives and prints. The file itself keeps
    // the name from the command line; both lead to the same place in the current directory.
    std::string shown;  // as kvt names it
  } cases[] = {
      {{"msg.txt", "/o", "-"}, "./-"},         {{"msg.txt", "/o", "--"}, "./--"},
      {{"msg.txt", "/o", "-h"}, "./-h"},       {{"msg.txt", "/o", "--help"}, "./--help"},
      {{"msg.txt", "/o", " lead"}, "./ lead"}, {{"msg.txt", "/o", "@args"}, "./@args"},
      {{"msg.txt", "/o", "+x"}, "./+x"},       {{"-h.txt"}, "./-h.out"},
  };
  // The input for the row without /o: its default name -h.out also begins with a dash, so names
  // made by upwrap need the same treatment.
  dir.write("-h.txt", std::string("abc"));
  for (const auto& c : cases) {
    const cli_result r = upwrap(c.args, "");
    EXPECT_EQ(r.status, 0) << c.shown << "\n" << r.out;
    // Looks for the validator's own line, since status 0 would also come from a run that found no
    // validator.
    EXPECT_NE(r.out.find("kvt: " + c.shown + ": accepted\n"), std::string::npos) << c.shown << "\n"
                                                                                 << r.out;
    fs::remove(dir / c.shown);
  }
}

TEST_F(UpwrapCli, OurOwnValidatorAcceptsWhatUpwrapWrites) {
  // PATH holds only the folder of the real kvt, so the upload format is checked by the two
  // programs working together and not by a stub.
  path_env = fs::path(kvt_path()).parent_path().string();
  const cli_result r = upwrap({"msg.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_banner(r.out), DIALOGUE + "kvt: msg.out: accepted\n" + READY);
  // Silence has to reach the validator too, or its line would be printed. With /b and /y the two
  // zeros of ANSWERS serve as BID and message type, and the input ends before the file type is
  // asked for.
  EXPECT_EQ(upwrap({"msg.txt", "/s", "/b", "/y", "/oquiet.out"}).out, "");
}

}  // namespace
