// The text of running a program, for both systems alike: how a search path
// is taken apart, how a file name is handed over, and how an argument is
// quoted for a Windows command line.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

using list = std::vector<std::string>;

TEST(SplitSearchPath, BothSystems) {
  const struct {
    const char* path;
    system_style style;
    list directories;
  } cases[] = {
      {"", STYLE_POSIX, {}},
      {"/bin", STYLE_POSIX, {"/bin"}},
      {"/usr/bin:/bin", STYLE_POSIX, {"/usr/bin", "/bin"}},
      // An empty entry is the current directory, wherever it stands.
      {":rel", STYLE_POSIX, {".", "rel"}},
      {"/bin:", STYLE_POSIX, {"/bin", "."}},
      {"a::b", STYLE_POSIX, {"a", ".", "b"}},
      {"\"quoted\":x", STYLE_POSIX, {"\"quoted\"", "x"}},
      {"C:\\bin;D:\\tools", STYLE_WINDOWS, {"C:\\bin", "D:\\tools"}},
      {";;C:\\bin;", STYLE_WINDOWS, {"C:\\bin"}},
      {"C:/a:b", STYLE_WINDOWS, {"C:/a:b"}},
      // Quotes come off, and a separator between them is part of the entry.
      {"\"C:\\My Uploads\";C:\\bin", STYLE_WINDOWS, {"C:\\My Uploads", "C:\\bin"}},
      {"\"C:\\a;b\";c", STYLE_WINDOWS, {"C:\\a;b", "c"}},
      {"C:\\\"x y\"\\z", STYLE_WINDOWS, {"C:\\x y\\z"}},
      {"\"\";C:\\bin", STYLE_WINDOWS, {"C:\\bin"}},
      // Trailing blanks go, as cmd drops them; leading and inner ones stay.
      {"C:\\up ;D:\\x  ", STYLE_WINDOWS, {"C:\\up", "D:\\x"}},
      {" C:\\My Up ", STYLE_WINDOWS, {" C:\\My Up"}},
      {"   ;C:\\bin", STYLE_WINDOWS, {"C:\\bin"}},
      {"/up :x", STYLE_POSIX, {"/up ", "x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_search_path(c.path, c.style), c.directories) << c.path;
}

TEST(FileArgument, NothingTakesItForASwitchOrStandardInput) {
  const struct {
    const char* name;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"msg.out", "msg.out", "msg.out"},
      {".hidden", ".hidden", ".hidden"},
      {"dir/-x", "dir/-x", "dir/-x"},
      {"-", "./-", ".\\-"},
      {"--", "./--", ".\\--"},
      {"-h", "./-h", ".\\-h"},
      {"+x", "./+x", ".\\+x"},
      {"@args", "./@args", ".\\@args"},
      {" lead", "./ lead", ".\\ lead"},
      {"\tx", "./\tx", ".\\\tx"},
      // Rooted: on POSIX no switch, on Windows the same file by a backslash.
      {"/x", "/x", "\\x"},
      {"/?", "/?", "\\?"},
      {"C:x", "C:x", "C:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_argument(c.name, STYLE_POSIX), c.posix) << c.name;
    EXPECT_EQ(file_argument(c.name, STYLE_WINDOWS), c.windows) << c.name;
  }
}

// What the C runtime's parser reads back, by its rules: 2n backslashes
// before a quote give n and end or begin quoting, 2n+1 give n and a quote.
TEST(WindowsQuoted, TheRuntimeReadsItBack) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash here", "\"back\\slash here\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_quoted(c.arg), c.quoted) << c.arg;
}

}  // namespace
