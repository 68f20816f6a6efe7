// The answers file read into the dialogue's answers, one a line in the
// order the dialogue asks, or the one error that stops the run.
#include <gtest/gtest.h>

#include <string>

#include "upwrap.h"

namespace {

TEST(AnswersFile, EachLineReadByItsRule) {
  const struct {
    const char* what;
    std::string content;
    bool ask_bid;
    bool ask_type;
    const char* stream;  // the answers, one a line
    const char* error;   // the error after "Answers file <a> line N: ", or ""
  } cases[] = {
      {"every key in the dialogue's order",
       "title = T\nsource = S\ndestination = D\nkeywords = K\nfile_type = 0\ncompression_type = "
       "1\n",
       false, false, "S\nD\nT\nK\n0\n1\n", ""},
      {"a key left out is an empty answer", "title = T\n", false, false, "\n\nT\n\n\n\n", ""},
      {"one blank after = is dropped, the rest kept", "title =   T  \n", false, false,
       "\n\n  T  \n\n\n\n", ""},
      {"no blank after =", "title=T\n", false, false, "\n\nT\n\n\n\n", ""},
      {"an = in the value", "title = a = b\n", false, false, "\n\na = b\n\n\n\n", ""},
      {"blanks around the key", "  title\t = T\n", false, false, "\n\nT\n\n\n\n", ""},
      {"comments and blank lines", "# c\n   # indented\n\n \t \ntitle = T\n", false, false,
       "\n\nT\n\n\n\n", ""},
      {"CR LF line ends", "title = T\r\n\r\nkeywords = K\r\n", false, false, "\n\nT\nK\n\n\n", ""},
      {"a byte-order mark", "\xEF\xBB\xBFtitle = T\n", false, false, "\n\nT\n\n\n\n", ""},
      {"no line end at the end", "title = T", false, false, "\n\nT\n\n\n\n", ""},
      {"the BID only with /b", "bid = B\n", false, false, "\n\n\n\n\n\n", ""},
      {"the BID with /b", "bid = B\n", true, false, "\n\n\n\nB\n\n\n", ""},
      {"the message type with /y", "mbl_message_type = P\n", false, true, "\n\n\n\nP\n\n\n", ""},
      {"a description only after 255", "file_type = 255\nbody_description = d\n", false, false,
       "\n\n\n\n255\nd\n\n", ""},
      {"no description after 9", "file_type = 9\nbody_description = d\n", false, false,
       "\n\n\n\n9\n\n", ""},
      {"compression info after 255", "compression_type = 255\ncompression_info = z\n", false, false,
       "\n\n\n\n\n255\nz\n", ""},
      {"an unknown key", "# c\nsubject = x\n", false, false, "",
       "line 2: unknown key \"subject\"."},
      {"a key twice", "title = a\ntitle = b\n", false, false, "",
       "line 2: \"title\" is given twice."},
      {"a line without =", "title\n", false, false, "", "line 1: no '=' in the line."},
      {"a key that is not the item's name", "Title = T\n", false, false, "",
       "line 1: unknown key \"Title\"."},
  };
  for (const auto& c : cases) {
    const answers_text read = answers_from_file(c.content, "a", c.ask_bid, c.ask_type);
    EXPECT_FALSE(read.utf16) << c.what;
    if (*c.error) {
      EXPECT_EQ(read.error, std::string("Answers file <a> ") + c.error) << c.what;
    } else {
      EXPECT_EQ(read.error, "") << c.what;
      EXPECT_EQ(read.stream, c.stream) << c.what;
    }
  }
}

TEST(AnswersFile, Utf16IsToldApart) {
  for (const std::string& mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
    const answers_text read = answers_from_file(mark + std::string("t\0i\0", 4), "a", false, false);
    EXPECT_TRUE(read.utf16);
    EXPECT_EQ(read.stream, "");
  }
}

}  // namespace
