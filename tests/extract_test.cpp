// Taking a body out: the names a default extraction may take, and the
// read-back that decides whether a body is said to be extracted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "extract.h"
#include "test_streams.h"

using namespace upwrap;

namespace {

namespace fs = std::filesystem;

TEST(SafeFileName, WhatADefaultExtractionMayBeCalled) {
  const struct {
    const char* user_filename;
    const char* name;  // empty: refused
  } cases[] = {
      {"MSG.TXT", "MSG.TXT"},
      {"C:\\DATA\\MSG.TXT", "MSG.TXT"},
      {"D:notes.txt", "notes.txt"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c.txt", "c.txt"},
      {"", ""},
      {"dir/", ""},
      {".", ""},
      {"..", ""},
      {"dir/..", ""},
      // Leading dots are dropped: no hidden file that a login reads.
      {".bashrc", "bashrc"},
      {"home/.profile", "profile"},
      {"...x", "x"},
      {"...", ""},
      {"a.b.", ""},
      {"ends in blank ", ""},
      {"a\x1b.txt", ""},
      {"del\x7f", ""},
      {"what?.txt", ""},
      {"a<b", ""},
      {"a|b", ""},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      // Devices, whatever follows.
      {"CON", ""},
      {"con.txt", ""},
      {"Nul .txt", ""},
      {"COM1", ""},
      {"lpt9.log", ""},
      {"COM\xc2\xb9", ""},
      {"LPT\xc2\xb3.txt", ""},
      {"com\xb2", ""},
      {"CONSOLE", "CONSOLE"},
      {"COM0", ""},
      {"COM10", "COM10"},
      {"COM\xc2\xb4", "COM\xc2\xb4"},
      // Programs that a shell or Windows would run from here.
      {"kvt", ""},
      {"KVT.EXE", ""},
      {"upwrap", ""},
      {"C:\\bin\\UpWrap.exe", ""},
      {"kvt.bat", ""},
      {"kvt.exe.txt", ""},
      {"kvt.js", ""},
      {"Upwrap.WSF", ""},
      {"kvt .msc", ""},
      {"-rf", "rf"},
      {"--checkpoint=1", "checkpoint=1"},
      {"-.bashrc", "bashrc"},
      {".-rf", "rf"},
      {"--", ""},
      {"a\xe2\x80\xae"
       "fdp.exe",
       ""},
      {"a\xe2\x81\xa9.txt", ""},
      {"a\xc2\x80.txt", ""},
      {"a\x9b.txt", "a\x9b.txt"},
      // Marks that show nothing, at both ends of each range.
      {"a\xe2\x80\x8b.txt", ""},
      {"a\xe2\x80\x8f.txt", ""},
      {"a\xe2\x80\x8a.txt", "a\xe2\x80\x8a.txt"},
      {"a\xe2\x80\x90.txt", "a\xe2\x80\x90.txt"},
      {"a\xd8\x9c.txt", ""},
      {"\xef\xbb\xbf"
       "a.txt",
       ""},
      {"a\xcd\x8f.txt", ""},
      {"a\xe2\x81\xa0.txt", ""},
      {"a\xe2\x81\xa4.txt", ""},
      {"a\xe2\x81\xa5.txt", "a\xe2\x81\xa5.txt"},
      {"kvtx", "kvtx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_file_name(c.user_filename), c.name) << c.user_filename;
}

// Every family of Windows' reserved device names, in any case, with or
// without an extension, a trailing dot or a trailing blank; and names that
// only look like them.
TEST(SafeFileName, EveryReservedDeviceName) {
  std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (char digit = '0'; digit <= '9'; ++digit) {
    devices.push_back(std::string("COM") + digit);
    devices.push_back(std::string("LPT") + digit);
  }
  const auto lower = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const std::string& device : devices)
    for (const std::string& spelled :
         {device, lower(device), lower(device.substr(0, 1)) + device.substr(1)})
      for (const char* after : {"", ".txt", ".", " ", " .txt", "..txt", ".tar.gz"})
        EXPECT_EQ(safe_file_name(spelled + after), "") << spelled + after;
  for (const char* alike : {"CONSOLE", "COM10", "LPT10", "XCON", "CON-1", "NULL.txt", "AUXX",
                            "COMA", "PRN1", "conf.txt", "con_x", "CONIN", "CONOUT$$", "CONIN$X"})
    EXPECT_EQ(safe_file_name(alike), alike) << alike;
}

// A clashing name's numbered form: the number before the last part's last
// dot, never before a dot of a folder, and at the end without one.
TEST(NumberedName, BeforeTheLastPartsExtension) {
  const struct {
    const char* target;
    const char* second;
  } rows[] = {
      {"MSG.TXT", "MSG-2.TXT"},       {"out/a.tar.gz", "out/a.tar-2.gz"}, {"nodot", "nodot-2"},
      {"in.d/nodot", "in.d/nodot-2"}, {"in.d/.hidden", "in.d/.hidden-2"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(numbered_name(row.target, 2), row.second) << row.target;
  EXPECT_EQ(numbered_name("MSG.TXT", 10), "MSG-10.TXT");
}

TEST(HoldsBody, OnlyTheCheckedBytes) {
  const bytes body = text_bytes("the body that was checked");
  const std::uint16_t sum = add_to_checksum(0, body.data(), body.size());
  const bytes same_length = text_bytes("theXbody that was checked");
  bytes shorter(body.begin(), body.end() - 1);
  const struct {
    const char* what;
    bytes data;
    bool holds;
  } cases[] = {
      {"the body", body, true},
      {"another byte at the same length", same_length, false},
      {"one byte short", shorter, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(c.data);
    std::fseek(f.get(), 0, SEEK_END);  // as after writing
    std::string why;
    EXPECT_EQ(holds_body(f.get(), body.size(), sum, why), c.holds) << c.what;
    if (!c.holds) {
      EXPECT_EQ(why, "what was written differs from the body") << c.what;
    }
  }
  file_ptr failing = failing_stream(body, 5);
  if (!failing) GTEST_SKIP() << "no stream that fails on reading can be made here";
  std::string why;
  EXPECT_FALSE(holds_body(failing.get(), body.size(), sum, why));
  EXPECT_EQ(why.substr(0, 24), "it cannot be read back: ");
}

// The clean-up after a failure removes only what kvt made: a file that
// someone else put at the temporary or the final name stays as it is.
class Extraction : public testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvt-extract-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  // What the check found of a body: its length and sum.
  static check_report report_of(const std::string& body) {
    check_report report;
    report.body_length = body.size();
    report.body_sum =
        add_to_checksum(0, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return report;
  }
  std::string read(const fs::path& path) const {
    file_ptr f(std::fopen(path.string().c_str(), "rb"));
    if (!f) return "<none>";
    const bytes b = contents_of(f.get());
    return std::string(b.begin(), b.end());
  }
};

TEST_F(Extraction, ABodyThatAppearsAtTheTargetMeanwhileIsLeftAlone) {
  const std::string target = (dir / "t.bin").string();
  extraction x;
  ASSERT_TRUE(start_extraction(x, target)) << x.failure;
  const std::string body = "the body";
  std::fwrite(body.data(), 1, body.size(), x.stream.get());
  write(target, "someone else's");
  EXPECT_FALSE(finish_extraction(x, report_of(body), 0));
  EXPECT_EQ(x.failure, target + " already exists");
  EXPECT_EQ(read(target), "someone else's");
  EXPECT_FALSE(fs::exists(target + ".kvt-part"));
}

TEST_F(Extraction, TheNextFreeTemporaryName) {
  const std::string target = (dir / "t.bin").string();
  write(target + ".kvt-part", "someone else's");
  extraction x;
  ASSERT_TRUE(start_extraction(x, target)) << x.failure;
  EXPECT_EQ(x.temporary, target + ".kvt-part1");
  abandon_extraction(x);
  EXPECT_FALSE(fs::exists(target + ".kvt-part1"));
  EXPECT_EQ(read(target + ".kvt-part"), "someone else's");
  EXPECT_FALSE(fs::exists(target));
}

#if !defined(_WIN32)
TEST_F(Extraction, AFileSwappedInAtTheTemporaryNameIsLeftAlone) {
  const std::string target = (dir / "t.bin").string();
  extraction x;
  ASSERT_TRUE(start_extraction(x, target)) << x.failure;
  write(dir / "other", "someone else's");
  fs::rename(dir / "other", x.temporary);
  abandon_extraction(x);
  EXPECT_EQ(read(target + ".kvt-part"), "someone else's");
  EXPECT_FALSE(fs::exists(target));
}

// Swapped in after the body was written and checked, just before it is
// named: the other file is neither given the target's name nor removed.
TEST_F(Extraction, AFileSwappedInBeforeTheNamingIsNeitherNamedNorRemoved) {
  const std::string target = (dir / "t.bin").string();
  extraction x;
  ASSERT_TRUE(start_extraction(x, target)) << x.failure;
  const std::string body = "the body";
  std::fwrite(body.data(), 1, body.size(), x.stream.get());
  std::fflush(x.stream.get());
  const std::string temporary = x.temporary;
  write(dir / "other", "someone else's");
  fs::rename(dir / "other", temporary);
  EXPECT_FALSE(finish_extraction(x, report_of(body), 0));
  EXPECT_EQ(x.failure, target + " was replaced by another file while it was written");
  EXPECT_EQ(read(temporary), "someone else's");
  EXPECT_FALSE(fs::exists(target));
}
#endif

}  // namespace
