// The answers file read into the dialogue's answers, one a line in the
// order the dialogue asks, or the one error that stops the run.
#include <gtest/gtest.h>

#include <string>

#include "upwrap.h"

namespace {

// The addresses every accepted file holds, and the answers they give.
const std::string TO = "source = S\ndestination = D\n";

TEST(AnswersFile, EachLineReadByItsRule) {
  const struct {
    const char* what;
    // A std::string rather than a char pointer, so that rows can be built with TO + "...".
    std::string content;
    // The /b and /y flags. Either one adds a line after the keywords: "S, D, title, keywords, B,
    // file type, compression type" makes seven lines in place of six.
    bool ask_bid;
    bool ask_type;
    // A key not given still takes its line, so TO alone yields "S\nD\n\n\n\n\n". The two
    // description lines differ: they appear only behind a code of 255, and a description given
    // with file_type 9 is dropped without an error.
    const char* stream;  // the answers, one a line
    const char* error;   // the error after "Answers file <a> ", or ""
  } cases[] = {
      {"every key in the dialogue's order",
       "title = T\nsource = S\ndestination = D\nkeywords = K\nfile_type = 0\ncompression_type = "
       "1\n",
       false, false, "S\nD\nT\nK\n0\n1\n", ""},
      {"a key left out is an empty answer", TO + "title = T\n", false, false, "S\nD\nT\n\n\n\n",
       ""},
      {"one blank after = is dropped, and the trailing ones", TO + "title =   T  \t\n", false,
       false, "S\nD\n  T\n\n\n\n", ""},
      {"no blank after =", TO + "title=T\n", false, false, "S\nD\nT\n\n\n\n", ""},
      {"an = in the value", TO + "title = a = b\n", false, false, "S\nD\na = b\n\n\n\n", ""},
      {"a # after a value is kept", TO + "title = a # b\n", false, false, "S\nD\na # b\n\n\n\n",
       ""},
      {"quotes are kept", TO + "title = \"T\"\n", false, false, "S\nD\n\"T\"\n\n\n\n", ""},
      {"blanks around the key", TO + "  title\t = T\n", false, false, "S\nD\nT\n\n\n\n", ""},
      {"a key in any case", TO + "Title = T\nFILE_TYPE = 9\n", false, false, "S\nD\nT\n\n9\n\n",
       ""},
      {"comments and blank lines", "# c\n   # indented\n\n \t \n" + TO + "title = T\n", false,
       false, "S\nD\nT\n\n\n\n", ""},
      {"CR LF line ends", "source = S\r\ndestination = D\r\n\r\nkeywords = K\r\n", false, false,
       "S\nD\n\nK\n\n\n", ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + TO, false, false, "S\nD\n\n\n\n\n", ""},
      {"no line end at the end", TO + "title = T", false, false, "S\nD\nT\n\n\n\n", ""},
      {"the BID with /b", TO + "bid = B\n", true, false, "S\nD\n\n\nB\n\n\n", ""},
      {"the message type with /y", TO + "mbl_message_type = P\n", false, true, "S\nD\n\n\nP\n\n\n",
       ""},
      {"a description after 255", TO + "file_type = 255\nbody_description = d\n", false, false,
       "S\nD\n\n\n255\nd\n\n", ""},
      {"no description after 9", TO + "file_type = 9\nbody_description = d\n", false, false,
       "S\nD\n\n\n9\n\n", ""},
      {"compression info after 255", TO + "compression_type = 255\ncompression_info = z\n", false,
       false, "S\nD\n\n\n\n255\nz\n", ""},
      {"an unknown key", "# c\nsubject = x\n", false, false, "",
       "line 2: unknown key \"subject\"."},
      {"a key twice", TO + "title = a\ntitle = b\n", false, false, "",
       "line 4: \"title\" is given twice."},
      {"a line without =", "title\n", false, false, "", "line 1: no '=' in the line."},
      {"the BID without /b", TO + "bid = B\n", false, false, "",
       "line 3: \"bid\" is given, but /b is not."},
      {"the message type without /y", "mbl_message_type = P\n" + TO, false, false, "",
       "line 1: \"mbl_message_type\" is given, but /y is not."},
      {"a code in words", TO + "file_type = nine\n", false, false, "",
       "line 3: \"file_type\" must be a whole number from 0 to 255, not \"nine\"."},
      {"a code past 255", TO + "compression_type = 300\n", false, false, "",
       "line 3: \"compression_type\" must be a whole number from 0 to 255, not \"300\"."},
      {"a code in hex", TO + "file_type = 0x09\n", false, false, "",
       "line 3: \"file_type\" must be a whole number from 0 to 255, not \"0x09\"."},
      {"a negative code", TO + "file_type = -1\n", false, false, "",
       "line 3: \"file_type\" must be a whole number from 0 to 255, not \"-1\"."},
      {"a comment after a code", TO + "file_type = 9 # AMSAT\n", false, false, "",
       "line 3: \"file_type\" must be a whole number from 0 to 255, not \"9 # AMSAT\"."},
      {"an empty code", TO + "file_type =\n", false, false, "",
       "line 3: \"file_type\" must be a whole number from 0 to 255, not \"\"."},
      {"no source", "destination = D\n", false, false, "", "has no source."},
      {"no destination", "source = S\ntitle = T\n", false, false, "", "has no destination."},
      {"an empty file", "", false, false, "", "has no source."},
      {"a fault in a line is told before a missing key", "title = a\ntitle = b\n", false, false, "",
       "line 2: \"title\" is given twice."},
  };
  for (const auto& c : cases) {
    // The name "a" is what the expected messages show between the angle brackets.
    const answers_text read = answers_from_file(c.content, "a", c.ask_bid, c.ask_type);
    // Checked for error rows too, and for the row that starts with the UTF-8 mark, which must not
    // be taken for UTF-16.
    EXPECT_FALSE(read.utf16) << c.what;
    if (*c.error) {
      // The stream is not compared here; the empty one in an error row is only a filler.
      EXPECT_EQ(read.error, std::string("Answers file <a> ") + c.error) << c.what;
    } else {
      // Comparing with "" instead of testing for emptiness prints the unexpected message when a
      // good row is refused.
      EXPECT_EQ(read.error, "") << c.what;
      EXPECT_EQ(read.stream, c.stream) << c.what;
    }
  }
}

// Both byte orders of the mark must set the flag and leave the stream empty, whatever follows the
// mark.
TEST(AnswersFile, Utf16IsToldApart) {
  for (const std::string& mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
    // The length 4 is needed because the text holds zero bytes: without it the string would end
    // after "t". The content is thus six bytes, the mark and four more.
    const answers_text read = answers_from_file(mark + std::string("t\0i\0", 4), "a", false, false);
    EXPECT_TRUE(read.utf16);
    EXPECT_EQ(read.stream, "");
  }
}

}  // namespace
