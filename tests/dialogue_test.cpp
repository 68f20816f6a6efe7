// The dialogue: number answers, answer lines and where each answer lands.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_streams.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// The dialogue is checked from its smallest part up: a number, an answer line, the first line with
// its possible byte-order mark, then whole runs through run_dialogue. Each run is fed from a
// stream and leaves the filled record, the answers it points into and the count of unread bytes,
// so a case can check both where an answer landed and how far reading went. Numbers keep their low
// eight bits, so 300 gives 300 - 256 = 44 and -1 gives 255. Leading white space is skipped, a sign
// must touch its digits, and reading stops at the first other character.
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
    // No number and the number 0 are different results: "abc" must give no value, while "256" must
    // give a value of 0.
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
    // Filled with a non-zero byte, so that a terminator the read forgets is not supplied by a
    // chance zero in the array.
    std::memset(place, 'Z', sizeof place);
    out.push_back(read_answer(f.get(), place) ? std::string(place) : "<none>");
  }
  return out;
}

// A line feed ends an answer, and a carriage return just before it goes too; elsewhere a carriage
// return is text. A last line without an ending still counts as an answer.
TEST(ReadAnswer, LinesAndTheirEndings) {
  using lines = std::vector<std::string>;
  EXPECT_EQ(answers_of("one\ntwo\n", 3), lines({"one", "two", "<none>"}));
  EXPECT_EQ(answers_of("crlf\r\nnext\r\n", 2), lines({"crlf", "next"}));
  EXPECT_EQ(answers_of("last", 2), lines({"last", "<none>"}));
  EXPECT_EQ(answers_of("\n\n", 3), lines({"", "", "<none>"}));
  EXPECT_EQ(answers_of("", 1), lines({"<none>"}));
  EXPECT_EQ(answers_of("a\rb\n", 1), lines({"a\rb"}));
  EXPECT_EQ(answers_of("  blanks kept  \n", 1), lines({"  blanks kept  "}));
  // The length is given because the text holds a zero byte. The answer appears to end there, yet
  // the rest of its line must be consumed, or "cd" would become the next answer.
  EXPECT_EQ(answers_of(std::string("ab\0cd\nnext\n", 11), 2), lines({"ab", "next"}));
  EXPECT_EQ(answers_of("last\r", 1), lines({"last\r"}));
  const std::string long_line(300, 'x');
  // The 256 bytes hold 255 characters and the terminator; the other 45 of the 300 are dropped, not
  // left for the next answer.
  EXPECT_EQ(answers_of(long_line + "\nnext\n", 2), lines({std::string(255, 'x'), "next"}));
  // The carriage return comes when the place is already full and must still count as part of the
  // line's ending.
  EXPECT_EQ(answers_of(std::string(255, 'y') + "\r\nnext\n", 2),
            lines({std::string(255, 'y'), "next"}));
}

// Answers saved on Windows may begin with a byte-order mark.
TEST(ReadFirstAnswer, AByteOrderMarkAtTheStart) {
  const std::string long_line(300, 'x');
  const struct {
    std::string input;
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
    // A mark with nothing after it counts as an empty answer read, while input with no bytes at
    // all gives ANSWERS_NONE.
    const answers_start start = read_first_answer(f.get(), place);
    EXPECT_EQ(start, c.start) << c.input;
    // For UTF-16 input just the verdict is checked; neither the place nor the stream's position is
    // looked at.
    if (start == ANSWERS_UTF16) continue;
    // Checked for ANSWERS_NONE as well: the place must then hold an empty, terminated text in
    // spite of the filling.
    EXPECT_EQ(std::string(place), c.answer) << c.input;
    char next[256];
    EXPECT_EQ(read_answer(f.get(), next) ? std::string(next) : "<none>", c.next) << c.input;
  }
}

// The 11 bytes are the 7 of the first line and the 4 of "HALF", so the error comes where the
// line's ending is due. At a plain end of input such a line would be an answer; after an error it
// is not.
TEST(ReadAnswer, AReadErrorMidLineLeavesATerminatedText) {
  file_ptr f = failing_stream(text_bytes("N0CALL\nHALF"), 11);
  if (!f) GTEST_SKIP() << "no stream that fails on reading can be made here";
  char place[256];
  ASSERT_TRUE(read_answer(f.get(), place));
  EXPECT_STREQ(place, "N0CALL");
  // Wipes the terminator left from "N0CALL", so the one after "HALF" must come from the second
  // read.
  std::memset(place, 'Z', sizeof place);
  EXPECT_FALSE(read_answer(f.get(), place));
  EXPECT_STREQ(place, "HALF");
}

// The dialogue fed from a stream, silent, with the run's own preparations.
struct dialogue_run {
  // Points into answers and compression below, so the three are kept together and live equally
  // long.
  header_info info;
  dialogue_answers answers;
  // Starts at a value no case expects, so an expected 0 shows that the dialogue wrote it.
  std::uint8_t compression = 0xEE;
  long unread = 0;  // bytes of input left over
};

void run_dialogue(dialogue_run& r, const std::string& input, bool bid, bool bbs) {
  clear_header_info(r.info);
  // Set after the clearing, so that the clearing cannot undo it.
  r.info.compression_type = &r.compression;
  file_ptr f = stream_with(text_bytes(input));
  enter_header_values(r.info, r.answers, f.get(), true, bid, bbs);
  const long at = std::ftell(f.get());
  std::fseek(f.get(), 0, SEEK_END);
  // The distance from where the dialogue stopped to the end of the input.
  r.unread = std::ftell(f.get()) - at;
}

// Keeps a field that was not set apart from one set to an empty text.
const char* text_or(const char* p) {
  return p ? p : "<null>";
}

// The lines are taken in a fixed order: source, destination, title, key words, BID and message
// type if asked for, file type, compression type. A type of 255 brings one more line, its
// description, right after it; 511 and -1 do so too, as both become 255. An empty answer leaves
// source, destination and title as empty texts, but key words, BID, message type and descriptions
// unset.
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
    // The first character of the answer is what counts: "Private" gives P.
    int bbs_char = -1;  // -1: not set
    // Also what an answer without a number, such as "abc", must give.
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
    // A new record for each case, so no answer carries over from the one before.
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
    // The type is written through the pointer; the pointer itself must stay as run_dialogue set
    // it.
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
    bool bid = false;
    bool bbs = false;
  } cases[] = {
      {.input = "S\nD\nT\nK\n0\n0\nrest\n"},
      {.input = "S\nD\nT\nK\nB\n0\n0\nrest\n", .bid = true},
      {.input = "S\nD\nT\nK\nY\n0\n0\nrest\n", .bbs = true},
      {.input = "S\nD\nT\nK\nB\nY\n255\nd\n255\nd\nrest\n", .bid = true, .bbs = true},
      {.input = "S\nD\nT\nK\n255\n\n0\nrest\n"},
  };
  for (const auto& c : cases) {
    dialogue_run r;
    run_dialogue(r, c.input, c.bid, c.bbs);
    // The length of "rest\n". A smaller count means a line too many was read, a larger one that a
    // line was missed, such as the empty description after 255.
    EXPECT_EQ(r.unread, 5) << c.input;
  }
}

TEST(EnterHeaderValues, DescriptionCopiesAreExactlyTheirText) {
  dialogue_run r;
  run_dialogue(r, "S\nD\nT\nK\n255\nabc\n255\nxy\n", false, false);
  ASSERT_TRUE(r.answers.file_description);
  // Compares addresses, not texts: the record borrows the copy held in answers, so answers must
  // outlive any use of the record.
  EXPECT_EQ(r.info.file_description, r.answers.file_description.get());
  EXPECT_EQ(r.info.compression_description, r.answers.compression_description.get());
  EXPECT_STREQ(r.info.compression_description, "xy");
}

}  // namespace
