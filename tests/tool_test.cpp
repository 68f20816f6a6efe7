/*
 * Calls the functions behind the upwrap command directly, in one process, and compares their
 * results with tables of expected values or with streams built for the purpose. The first tests
 * deal with pure text: version, path, options, numbers. The next feed answer lines through
 * streams, and dialogue_run keeps the header record together with the storage it points into,
 * since the record has to be read after the dialogue returns. The last ones push bodies through
 * copy_body over ordinary, memory-backed and failing streams, and skip where such a stream cannot
 * be made here.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "test_streams.h"
#include "upwrap.h"

namespace {

// The text is the year less 1900, two digits each for month and day, and a letter for the hour
// counted from a. For 1991 at hour 12 that gives 91, 01, 24 and m; for 2000 the year part grows to
// 100, so the text is one character longer. Minutes and seconds leave no trace. The date has the
// compiler's form, which pads a one-digit day with a blank, as in Feb  3, and that day must still
// come out as 03.
TEST(BuildVersion, FromTheBuildDateAndTime) {
  const struct {
    const char* date;
    const char* time;
    const char* version;
  } cases[] = {
      {"Jan 24 1991", "12:32:22", "910124m"},  {"Oct 10 2000", "09:00:00", "1001010j"},
      {"Dec 31 1999", "23:59:59", "991231x"},  {"Feb  3 2026", "00:00:01", "1260203a"},
      {"Jun 15 2026", "17:45:00", "1260615r"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_version(c.date, c.time), c.version) << c.date;
}

// The four parts put together again give the path unchanged: the drive keeps its colon, the
// directory its last separator and the extension its dot. Both slashes separate, even mixed in one
// path. Only the last dot of the file name counts, so a.b.c splits into a.b and .c, while the dot
// in dir.d/file belongs to the directory. A name that is one leading dot and a word is wholly
// extension, with an empty base name.
TEST(SplitPath, DriveDirectoryBaseAndExtension) {
  const struct {
    const char* path;
    path_parts parts;
  } cases[] = {
      {"C:\\DATA\\MSG.TXT", {"C:", "\\DATA\\", "MSG", ".TXT"}},
      {"a.b.c", {"", "", "a.b", ".c"}},
      {"README", {"", "", "README", ""}},
      {"/home/op/msg.txt", {"", "/home/op/", "msg", ".txt"}},
      {"dir.d/file", {"", "dir.d/", "file", ""}},
      {"d:name.ext", {"d:", "", "name", ".ext"}},
      {"mixed\\dir/x.y", {"", "mixed\\dir/", "x", ".y"}},
      {".profile", {"", "", "", ".profile"}},
      {"100%.txt", {"", "", "100%", ".txt"}},
  };
  for (const auto& c : cases) {
    const path_parts p = split_path(c.path);
    EXPECT_EQ(p.drive, c.parts.drive) << c.path;
    EXPECT_EQ(p.directory, c.parts.directory) << c.path;
    EXPECT_EQ(p.base_name, c.parts.base_name) << c.path;
    EXPECT_EQ(p.extension, c.parts.extension) << c.path;
  }
}

// Drive and directory are dropped, so the output lands in the current directory and not beside the
// input. Just the last extension is replaced: a.b.c becomes a.b.out.
TEST(DefaultOutputName, BaseNameWithOutInTheCurrentDirectory) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"C:\\DATA\\MSG.TXT", "MSG.out"},
      {"a.b.c", "a.b.out"},
      {"README", "README.out"},
      {"/nonexistent/dir/upload.bin", "upload.out"},
  };
  for (const auto& c : cases) {
    // The old content makes a function that appends to the name, or leaves it alone, fail.
    std::string name = "old";
    EXPECT_EQ(default_output_name(name, c.input), 0) << c.input;
    EXPECT_EQ(name, c.output);
  }
}

// One row of the option table. The defaults equal an untouched result, so a row names only the
// settings its arguments change.
struct option_case {
  std::vector<std::string> args;  // after the input file
  bool silent = false;
  bool ask_bid = false;
  bool ask_bbs = false;
  std::string output_name;
};

// Runs parse_options on the arguments as main would see them, with a program name and an input
// file in front. The parameter is taken by value because the argv pointers lead into its strings,
// which have to be writable and stay in place until the parser is done.
run_settings parsed(std::vector<std::string> args) {
  args.insert(args.begin(), {"upwrap", "in.txt"});
  // Pointers are collected only after the insertion above, which may move the strings and would
  // leave earlier pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  run_settings s;
  // Messages are silenced by a leading /s only; the cases here print none.
  parse_options(static_cast<int>(argv.size()), argv.data(), s);
  return s;
}

// Switches match in either case. A name joined to /o is turned to lower case, but a name in the
// next argument is kept as typed and is taken even if it looks like a switch: /o followed by /s
// names the output /s and leaves silent off. The last name given wins, while a closing /o with
// nothing after it keeps the earlier one. An unknown switch is passed over and the ones after it
// still count.
TEST(ParseOptions, Table) {
  const option_case cases[] = {
      {.args = {}},
      {.args = {"/s"}, .silent = true},
      {.args = {"/S", "/B", "/Y"}, .silent = true, .ask_bid = true, .ask_bbs = true},
      {.args = {"/oNAME.DAT"}, .output_name = "name.dat"},
      {.args = {"/o", "NAME.DAT"}, .output_name = "NAME.DAT"},
      {.args = {"/O", "Mixed.Out", "/b"}, .ask_bid = true, .output_name = "Mixed.Out"},
      {.args = {"/output"}, .output_name = "utput"},
      {.args = {"/o", "/s"}, .output_name = "/s"},
      {.args = {"/oa", "/ob"}, .output_name = "b"},
      {.args = {"/s", "/oone", "/o"}, .silent = true, .output_name = "one"},
      {.args = {"/s", "/x", "/b"}, .silent = true, .ask_bid = true},
      {.args = {"/s", "/o"}, .silent = true},
  };
  for (const option_case& c : cases) {
    const run_settings s = parsed(c.args);
    std::string what;
    for (const auto& a : c.args)
      what += a + " ";
    EXPECT_EQ(s.silent, c.silent) << what;
    EXPECT_EQ(s.ask_bid, c.ask_bid) << what;
    EXPECT_EQ(s.ask_bbs_message_type, c.ask_bbs) << what;
    EXPECT_EQ(s.output_name, c.output_name) << what;
  }
}

// Blanks, tabs and line feeds may lead, then one sign, then digits up to the first other
// character; without a digit there is no number. The result is the value modulo 256: 300 gives 300
// - 256 = 44, and -1 gives 255. The long row of nines comes to 255 whether it wraps or is held at
// the largest long, since the low eight bits are ones both ways.
TEST(ReadNumber, LowEightBits) {
  const struct {
    const char* answer;
    int value;  // -1: no number
  } cases[] = {
      {"7", 7},
      {" 9", 9},
      {"\t 9", 9},
      {"+8", 8},
      {"12abc", 12},
      {"abc", -1},
      {"-", -1},
      {"", -1},
      {"+ 8", -1},
      {"256", 0},
      {"300", 44},
      {"511", 255},
      {"-1", 255},
      {"255", 255},
      {"-256", 0},
      {"0", 0},
      {"00012", 12},
      {"-0", 0},
      {"99999999999999999999999", 255},
      {"--1", -1},
      {"12 34", 12},
      {"\n5", 5},
  };
  for (const auto& c : cases) {
    const std::optional<std::uint8_t> v = read_number(c.answer);
    if (c.value < 0)
      EXPECT_FALSE(v.has_value()) << c.answer;
    else
      EXPECT_EQ(v, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.value))) << c.answer;
  }
}

std::vector<std::string> answers_of(const std::string& input, int count) {
  file_ptr f = stream_with(text_bytes(input));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char place[256];
    // Filling the buffer before each read makes a missing terminating zero show up as trailing Zs.
    std::memset(place, 'Z', sizeof place);
    out.push_back(read_answer(f.get(), place) ? std::string(place) : "<none>");
  }
  return out;
}

// A line feed ends an answer, and a carriage return goes with it only when it stands directly
// before it; elsewhere, even as the last byte of the input, it is kept. A last line without a line
// feed still counts.
TEST(ReadAnswer, LinesAndTheirEndings) {
  using lines = std::vector<std::string>;
  EXPECT_EQ(answers_of("one\ntwo\n", 3), lines({"one", "two", "<none>"}));
  EXPECT_EQ(answers_of("crlf\r\nnext\r\n", 2), lines({"crlf", "next"}));
  EXPECT_EQ(answers_of("last", 2), lines({"last", "<none>"}));
  EXPECT_EQ(answers_of("\n\n", 3), lines({"", "", "<none>"}));
  EXPECT_EQ(answers_of("", 1), lines({"<none>"}));
  EXPECT_EQ(answers_of("a\rb\n", 1), lines({"a\rb"}));
  EXPECT_EQ(answers_of("  blanks kept  \n", 1), lines({"  blanks kept  "}));
  // The explicit length of 11 keeps the zero byte inside the input. The answer ends at that zero
  // when read as text, yet the rest of its line is consumed, so the next answer is not cd.
  EXPECT_EQ(answers_of(std::string("ab\0cd\nnext\n", 11), 2), lines({"ab", "next"}));
  EXPECT_EQ(answers_of("last\r", 1), lines({"last\r"}));
  // At most 255 characters fit beside the terminating zero. What is left of the line must be
  // thrown away, or the other 45 characters would come back as the next answer.
  const std::string long_line(300, 'x');
  EXPECT_EQ(answers_of(long_line + "\nnext\n", 2), lines({std::string(255, 'x'), "next"}));
  EXPECT_EQ(answers_of(std::string(255, 'y') + "\r\nnext\n", 2),
            lines({std::string(255, 'y'), "next"}));
}

// Answers saved on Windows may begin with a byte-order mark.
TEST(ReadFirstAnswer, AByteOrderMarkAtTheStart) {
  const std::string long_line(300, 'x');
  const struct {
    std::string input;
    // ANSWERS_NONE is expected only for an input without a single byte; a lone UTF-8 mark counts
    // as an empty answer that was read.
    answers_start start;
    std::string answer;  // when read
    std::string next;    // the answer after it
  } cases[] = {
      {"N0CALL\nALL\n", ANSWERS_READ, "N0CALL", "ALL"},
      {"\xEF\xBB\xBFN0CALL\r\nALL\n", ANSWERS_READ, "N0CALL", "ALL"},
      {"\xEF\xBB\xBF\nALL\n", ANSWERS_READ, "", "ALL"},
      // The mark takes none of the 255 characters kept.
      {"\xEF\xBB\xBF" + long_line + "\nnext\n", ANSWERS_READ, std::string(255, 'x'), "next"},
      {long_line + "\nnext\n", ANSWERS_READ, std::string(255, 'x'), "next"},
      // Only at the very start, and only whole.
      {" \xEF\xBB\xBFx\n", ANSWERS_READ, " \xEF\xBB\xBFx", "<none>"},
      {"\xEF\xBBx\n", ANSWERS_READ, "\xEF\xBBx", "<none>"},
      {"\xEF\xBB\xBF", ANSWERS_READ, "", "<none>"},
      {"", ANSWERS_NONE, "", "<none>"},
      {std::string("\xFF\xFEN\0\n\0", 6), ANSWERS_UTF16, "", ""},
      {std::string("\xFE\xFF\0N\0\n", 6), ANSWERS_UTF16, "", ""},
      {"\xFF\xFDx\n", ANSWERS_READ, "\xFF\xFDx", "<none>"},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(text_bytes(c.input));
    char place[256];
    std::memset(place, 'Z', sizeof place);
    const answers_start start = read_first_answer(f.get(), place);
    EXPECT_EQ(start, c.start) << c.input;
    // UTF-16 input ends the matter here, so the answer and next fields of those rows are never
    // compared.
    if (start == ANSWERS_UTF16) continue;
    // The empty input is compared as well: its buffer, filled with Zs before, must hold an empty
    // text afterwards.
    EXPECT_EQ(std::string(place), c.answer) << c.input;
    char next[256];
    EXPECT_EQ(read_answer(f.get(), next) ? std::string(next) : "<none>", c.next) << c.input;
  }
}

TEST(ReadAnswer, AReadErrorMidLineLeavesATerminatedText) {
  // The stream gives 7 bytes for the first line and 4 for HALF, 11 in all, and then fails instead
  // of ending. A plain end after HALF would make it an answer; an error there must return false.
  file_ptr f = failing_stream(text_bytes("N0CALL\nHALF"), 11);
  if (!f) GTEST_SKIP() << "no stream that fails on reading can be made here";
  char place[256];
  ASSERT_TRUE(read_answer(f.get(), place));
  EXPECT_STREQ(place, "N0CALL");
  // Filled again so that the terminator after HALF cannot be one left by the first read.
  std::memset(place, 'Z', sizeof place);
  EXPECT_FALSE(read_answer(f.get(), place));
  EXPECT_STREQ(place, "HALF");
}

// The dialogue fed from a stream, silent, with the run's own preparations.
struct dialogue_run {
  header_info info;
  // Owns the description texts that info points at, so both have to live equally long.
  dialogue_answers answers;
  // Starts at a value no row expects. Rows whose input ends early expect 0, which proves that the
  // dialogue sets the byte itself.
  std::uint8_t compression = 0xEE;
  long unread = 0;  // bytes of input left over
};

// Clears the record first and sets the compression pointer afterwards, so that clearing cannot
// undo it. The unread count is the distance from the stream's position after the dialogue to its
// end; ftell reports what was consumed, not what stdio has read ahead.
void run_dialogue(dialogue_run& r, const std::string& input, bool bid, bool bbs) {
  clear_header_info(r.info);
  r.info.compression_type = &r.compression;
  file_ptr f = stream_with(text_bytes(input));
  enter_header_values(r.info, r.answers, f.get(), true, bid, bbs);
  const long at = std::ftell(f.get());
  std::fseek(f.get(), 0, SEEK_END);
  r.unread = std::ftell(f.get()) - at;
}

// Lets a field that was never set compare as different from one set to an empty text.
const char* text_or(const char* p) {
  return p ? p : "<null>";
}

// Lines are taken in the order source, destination, title, key words, BID and message type if
// asked for, file type, compression. A type whose low eight bits are 255 takes one more line as
// its description, so in the row with 511 the empty line is the description and 3 the compression.
// Empty answers leave source, destination and title as empty texts, but key words, BID, message
// type and descriptions unset.
TEST(EnterHeaderValues, AnswersLandInTheRecord) {
  struct dialogue_case {
    const char* what;
    std::string input;
    bool bid = false;
    bool bbs = false;
    const char* source = nullptr;
    const char* destination = nullptr;
    const char* title = nullptr;
    const char* keywords = nullptr;
    const char* bid_text = nullptr;
    // Only the first character of the answer is kept: Private gives P.
    int bbs_char = -1;  // -1: not set
    int file_type = 0;
    int compression = 0;
    const char* file_description = nullptr;
    const char* compression_description = nullptr;
  };
  const dialogue_case cases[] = {
      {.what = "plain",
       .input = "N0CALL\nALL\nTitle\nkw\n0\n0\n",
       .source = "N0CALL",
       .destination = "ALL",
       .title = "Title",
       .keywords = "kw"},
      {.what = "bid and type",
       .input = "S\nD\nT\nK\nBID1\nPrivate\n12\n2\n",
       .bid = true,
       .bbs = true,
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K",
       .bid_text = "BID1",
       .bbs_char = 'P',
       .file_type = 12,
       .compression = 2},
      {.what = "bid only: the next line is the file type",
       .input = "S\nD\nT\nK\nB\n7\n1\n",
       .bid = true,
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K",
       .bid_text = "B",
       .file_type = 7,
       .compression = 1},
      {.what = "empty answers",
       .input = "\n\n\n\n\n\n\n\n",
       .bid = true,
       .bbs = true,
       .source = "",
       .destination = "",
       .title = ""},
      {.what = "single blank key words",
       .input = "S\nD\nT\n \n0\n0\n",
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = " "},
      {.what = "both described",
       .input = "S\nD\nT\nK\n255\nmy type\n-1\nmy packer\n",
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K",
       .file_type = 255,
       .compression = 255,
       .file_description = "my type",
       .compression_description = "my packer"},
      {.what = "511 brings a description",
       .input = "S\nD\nT\nK\n511\n\n3\n",
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K",
       .file_type = 255,
       .compression = 3},
      {.what = "no number",
       .input = "S\nD\nT\nK\nabc\n-\n",
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K"},
      {.what = "ends after the title",
       .input = "S\nD\nT\n",
       .bid = true,
       .bbs = true,
       .source = "S",
       .destination = "D",
       .title = "T"},
      {.what = "ends after the title without its line feed",
       .input = "S\nD\nT",
       .source = "S",
       .destination = "D",
       .title = "T"},
      {.what = "empty from the start", .input = "", .bid = true, .bbs = true},
      {.what = "crlf",
       .input = "S\r\nD\r\nT\r\nK\r\n255\r\nd\r\n2\r\n",
       .source = "S",
       .destination = "D",
       .title = "T",
       .keywords = "K",
       .file_type = 255,
       .compression = 2,
       .file_description = "d"},
  };
  for (const dialogue_case& c : cases) {
    dialogue_run r;
    run_dialogue(r, c.input, c.bid, c.bbs);
    EXPECT_STREQ(text_or(r.info.source), text_or(c.source)) << c.what;
    EXPECT_STREQ(text_or(r.info.destination), text_or(c.destination)) << c.what;
    EXPECT_STREQ(text_or(r.info.title), text_or(c.title)) << c.what;
    EXPECT_STREQ(text_or(r.info.keywords), text_or(c.keywords)) << c.what;
    EXPECT_STREQ(text_or(r.info.bid), text_or(c.bid_text)) << c.what;
    EXPECT_EQ(r.info.bbs_message_type ? *r.info.bbs_message_type : -1, c.bbs_char) << c.what;
    EXPECT_EQ(r.info.file_type, c.file_type) << c.what;
    EXPECT_EQ(r.compression, c.compression) << c.what;
    // The dialogue must write through the pointer it was given and not put another in its place.
    EXPECT_EQ(r.info.compression_type, &r.compression) << c.what;
    EXPECT_STREQ(text_or(r.info.file_description), text_or(c.file_description)) << c.what;
    EXPECT_STREQ(text_or(r.info.compression_description), text_or(c.compression_description))
        << c.what;
    EXPECT_EQ(r.unread, 0) << c.what;  // every line given was read, and no more
  }
}

TEST(EnterHeaderValues, ReadsExactlyItsLinesAndNoMore) {
  // After its own lines the dialogue leaves the rest of the input alone.
  const struct {
    std::string input;
    bool bid, bbs;
  } cases[] = {
      {"S\nD\nT\nK\n0\n0\nrest\n", false, false},
      {"S\nD\nT\nK\nB\n0\n0\nrest\n", true, false},
      {"S\nD\nT\nK\nY\n0\n0\nrest\n", false, true},
      {"S\nD\nT\nK\nB\nY\n255\nd\n255\nd\nrest\n", true, true},
      {"S\nD\nT\nK\n255\n\n0\nrest\n", false, false},
  };
  for (const auto& c : cases) {
    dialogue_run r;
    run_dialogue(r, c.input, c.bid, c.bbs);
    // The five bytes are "rest" and its line feed: a question too many would leave 0, a question
    // too few more than 5.
    EXPECT_EQ(r.unread, 5) << c.input;
  }
}

TEST(EnterHeaderValues, DescriptionCopiesAreExactlyTheirText) {
  dialogue_run r;
  run_dialogue(r, "S\nD\nT\nK\n255\nabc\n255\nxy\n", false, false);
  // Without this check two null pointers would pass as equal in the comparison that follows.
  ASSERT_TRUE(r.answers.file_description);
  // The record borrows the copies held in answers. Texts of different length, abc and xy, would
  // show one copy written over the other.
  EXPECT_EQ(r.info.file_description, r.answers.file_description.get());
  EXPECT_EQ(r.info.compression_description, r.answers.compression_description.get());
  EXPECT_STREQ(r.info.compression_description, "xy");
}

TEST(CopyBody, CopiesEveryByteAndReportsErrors) {
  bytes body;
  for (int i = 0; i < 200000; ++i)
    body.push_back(static_cast<unsigned char>(i * 7));
  // Two bytes that careless code takes for an end of file: 0x1A in Windows text mode, and 0xFF
  // when it is narrowed to a signed char and compared with EOF.
  body.push_back(0x1A);
  body.push_back(0xFF);
  file_ptr in = stream_with(body);
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY), RESULT_OK);
  EXPECT_EQ(contents_of(out.get()), body);

  file_ptr empty = stream_with({});
  file_ptr out2(std::tmpfile());
  EXPECT_EQ(copy_body(empty.get(), out2.get(), LARGEST_BODY), RESULT_OK);
  EXPECT_TRUE(contents_of(out2.get()).empty());

  // A stream open only for reading refuses the writes.
  file_ptr in3 = stream_with(text_bytes("abc"));
  file_ptr read_only = read_only_stream();
  EXPECT_EQ(copy_body(in3.get(), read_only.get(), LARGEST_BODY), RESULT_FAILED);
}

TEST(CopyBody, AReadErrorEndsTheCopy) {
  bytes body(200000, 'r');
  file_ptr failing = failing_stream(body, 1000);
  if (!failing) GTEST_SKIP() << "no stream with failing reads can be made here";
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(failing.get(), out.get(), LARGEST_BODY), RESULT_FAILED);
  // What was read before the error is still written out, and the result alone tells that the copy
  // is short.
  EXPECT_EQ(contents_of(out.get()).size(), 1000u);
}

// Streams without a file descriptor: the whole copy goes through the loop,
// as it does on Windows and wherever the system's copy is refused.
TEST(CopyBody, TheLoopAloneCopiesSeveralBlocks) {
  bytes body(3 * 128 * 1024 + 4321);
  // Multiples of 7 alone repeat every 256 bytes, so swapped blocks would look alike. The second
  // term shifts the pattern: byte 0 is 0, while byte 131,072 is 436 modulo 256, that is 180.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 7 + i / 300);
  bytes input = body;
  bytes output = text_bytes("HEAD");
  file_ptr in = vector_stream_of(input);
  file_ptr out = vector_stream_of(output);
  if (!in || !out) GTEST_SKIP() << "no stream without a descriptor can be made here";
  ASSERT_EQ(std::fseek(out.get(), 0, SEEK_END), 0);
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY), RESULT_OK);
  out.reset();
  bytes expected = text_bytes("HEAD");
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(output, expected);
  // The limit holds in the loop too.
  bytes cut;
  file_ptr in2 = vector_stream_of(input);
  file_ptr out2 = vector_stream_of(cut);
  // One byte past 128 KiB: exactly that many bytes must arrive, and the result says that more
  // input was waiting.
  EXPECT_EQ(copy_body(in2.get(), out2.get(), 128 * 1024 + 1), COPY_PAST_LIMIT);
  out2.reset();
  EXPECT_EQ(cut.size(), 128u * 1024 + 1);
}

#if !defined(_WIN32)
// A write that fails only when the buffered output goes out is reported by
// the copy itself, before any close.
TEST(CopyBody, AWriteRefusedAtTheFlush) {
  file_ptr in = stream_with(text_bytes("a short body that fits any buffer"));
  // Linux opens /dev/full for writing but refuses the data as if the disk were full. A text this
  // short waits in the stream's buffer, so the refusal comes only at the flush.
  file_ptr full(std::fopen("/dev/full", "wb"));
  if (!full) GTEST_SKIP() << "/dev/full is missing";
  EXPECT_EQ(copy_body(in.get(), full.get(), LARGEST_BODY), RESULT_FAILED);
}
#endif

// The limit holds wherever it falls: in the system's copy, at the end of one
// of its rounds, in the loop, or exactly at the input's end.
TEST(CopyBody, NeverCopiesMoreThanTheLimit) {
  bytes body(3 * 1024 * 1024 + 777);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 13 + i / 1000);
  const struct {
    // The limit counts the bytes that may be copied. An input that ends exactly there is fine, so
    // the copy has to look for one further byte before it reports COPY_PAST_LIMIT.
    std::uint64_t limit;
    int result;
  } cases[] = {
      {body.size(), RESULT_OK},
      {body.size() + 1, RESULT_OK},
      {body.size() - 1, COPY_PAST_LIMIT},
      {1 << 20, COPY_PAST_LIMIT},
      {(1 << 20) + 1, COPY_PAST_LIMIT},
      {1000, COPY_PAST_LIMIT},
      {0, COPY_PAST_LIMIT},
  };
  for (const auto& c : cases) {
    file_ptr in = stream_with(body);
    file_ptr out(std::tmpfile());
    EXPECT_EQ(copy_body(in.get(), out.get(), c.limit), c.result) << c.limit;
    const std::size_t kept = std::min<std::size_t>(body.size(), c.limit);
    EXPECT_EQ(contents_of(out.get()), bytes(body.begin(), body.begin() + static_cast<long>(kept)))
        << c.limit;
  }
  file_ptr empty = stream_with({});
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(empty.get(), out.get(), 0), RESULT_OK) << "an empty input fits any limit";
}

// Neither side on a page boundary, and more than the system copies in one
// go: the body lands behind what the output already holds.
TEST(CopyBody, GoesOnFromWhereBothStreamsStand) {
  bytes body;
  // The top byte of a wrapping 32-bit product gives a pattern without a short period, so bytes
  // that land at the wrong offset are noticed.
  for (std::uint32_t i = 0; i < 3 * 1024 * 1024 + 777; ++i)
    body.push_back(static_cast<unsigned char>((i * 2654435761u) >> 24));
  bytes source = text_bytes("skip");
  source.insert(source.end(), body.begin(), body.end());
  file_ptr in = stream_with(source);
  std::fseek(in.get(), 4, SEEK_SET);
  file_ptr out(std::tmpfile());
  // These six bytes may still sit in the stream's buffer when the copy begins, and must reach the
  // file ahead of the body.
  std::fputs("HEADER", out.get());
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY), RESULT_OK);
  // Both streams are left at their ends.
  EXPECT_EQ(std::fgetc(in.get()), EOF);
  // One more character written through the stream shows that its position followed the copy: it
  // must land behind the body, not over it.
  std::fputc('!', out.get());
  bytes expected = text_bytes("HEADER");
  expected.insert(expected.end(), body.begin(), body.end());
  expected.push_back('!');
  EXPECT_EQ(contents_of(out.get()), expected);
}

#if !defined(_WIN32)
// A write refused partway (here by a file size limit) keeps what was
// written before it, byte for byte, and the copy reports it.
TEST(CopyBody, ARefusedWriteKeepsWhatCameBefore) {
  // 1,053,576 bytes in all; HEAD takes four, so 1,053,572 bytes of the body fit.
  constexpr rlim_t LIMIT = 1024 * 1024 + 5000;
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "runs only without a file size limit";
  bytes body(3 * 1024 * 1024, 0);
  // A period of 251 never lines up with blocks whose size is a power of two.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i % 251);
  file_ptr in = stream_with(body);
  file_ptr out(std::tmpfile());
  std::fwrite("HEAD", 1, 4, out.get());

  rlimit limited = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
  // privileges.
  limited.rlim_cur = LIMIT;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
  // copy_body can report.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  const int result = copy_body(in.get(), out.get(), LARGEST_BODY);
  // Limit and handler are restored before the first check, since both hold for the whole test
  // process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, RESULT_FAILED);
  bytes expected = text_bytes("HEAD");
  expected.insert(expected.end(), body.begin(), body.begin() + (LIMIT - 4));
  EXPECT_EQ(contents_of(out.get()), expected);
}
#endif

}  // namespace
