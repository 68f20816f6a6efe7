// Taking a body out: the names a default extraction may take, and the
// read-back that decides whether a body is said to be extracted.
#include <gtest/gtest.h>

#include "extract.h"
#include "test_streams.h"

namespace {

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
      {"kvt.exe.txt", "kvt.exe.txt"},
      {"kvtx", "kvtx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_file_name(c.user_filename), c.name) << c.user_filename;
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

}  // namespace
