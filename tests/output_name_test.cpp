// The upload file's name: a path taken apart, and the name made from the
// input's.
#include <gtest/gtest.h>

#include <string>

#include "test_streams.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// In each row the four parts joined give the path back: the colon stays with the drive, the last
// separator with the directory, the dot with the extension. Only the last dot of the final name
// counts, so dir.d/file has no extension and .profile is nothing but one.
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

// Drive and directory are dropped and only the last extension gives way, so a.b.c becomes a.b.out.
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
    // Starting from a filled string shows that the name is replaced, neither kept nor added to.
    std::string name = "old";
    EXPECT_EQ(default_output_name(name, c.input), RESULT_OK) << c.input;
    EXPECT_EQ(name, c.output);
  }
}

}  // namespace
