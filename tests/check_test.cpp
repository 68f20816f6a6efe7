// kvt's check in-process: every cut and every flipped bit of the worked
// example, and each mandatory item missing in turn, each through a stream
// and from memory alike.
#include <gtest/gtest.h>

#include <upwrap/check.h>
#include "test_streams.h"

using namespace upwrap;

namespace {

// What a check found, in one text, to hold two checks against each other.
std::string findings(const check_report& r) {
  std::string text = std::to_string(r.body_length) + " " + std::to_string(r.body_sum) + " " +
                     (r.user_filename ? *r.user_filename : "-") +
                     (r.truncated ? " truncated" : "") + "\n";
  for (const check_fault& f : r.faults) {
    text += std::to_string(f.code) + " " + f.text;
    for (const std::size_t offset : f.offsets)
      text += " @" + std::to_string(offset);
    text += "\n";
  }
  for (const check_item& i : r.items)
    text += std::to_string(i.offset) + ":" + std::to_string(i.id) + ":" +
            std::string(i.value.begin(), i.value.end()) + "\n";
  return text;
}

// The verdict of the check through a stream, which the check of the same
// bytes in memory must match in every finding.
int verdict_for(const bytes& data) {
  file_ptr f = stream_with(data);
  const check_report streamed = check_upload(f.get(), true);
  const check_report held = check_upload(data.data(), data.size(), true);
  EXPECT_EQ(findings(held), findings(streamed));
  return verdict_of(streamed);
}

TEST(CheckUpload, EveryCutOfTheWorkedExample) {
  ASSERT_EQ(WORKED_EXAMPLE.size(), 83u);
  for (std::size_t length = 0; length <= WORKED_EXAMPLE.size(); ++length) {
    const bytes cut(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + static_cast<long>(length));
    const int expected = length < 2    ? CHECK_NO_MAGIC
                         : length < 80 ? CHECK_BROKEN_CHAIN
                         : length < 83 ? CHECK_FILE_SIZE
                                       : CHECK_ACCEPTED;
    EXPECT_EQ(verdict_for(cut), expected) << length << " bytes";
    // Every prefix is a file still on its way.
    EXPECT_EQ(check_upload(cut.data(), cut.size(), false).truncated, length < 83)
        << length << " bytes";
  }
}

// truncated: the bytes ran out before the file did what it says, and only
// then, whichever way the file is cut.
TEST(CheckUpload, TruncatedOnlyWhereTheBytesRanOut) {
  const bytes whole = WORKED_EXAMPLE;
  bytes longer = whole;
  longer.push_back('x');
  bytes unending = {0xAA, 0x55};
  while (unending.size() < MAX_HEADER_LENGTH + 10) {
    const bytes filler = item(0x40, bytes(250, 'f'));
    unending.insert(unending.end(), filler.begin(), filler.end());
  }
  bytes bad_sum = whole;
  bad_sum[BODY_SUM_AT] ^= 1;
  const struct {
    const char* what;
    bytes data;
    bool truncated;
  } cases[] = {
      {"no byte", {}, true},
      {"the first magic byte", {0xAA}, true},
      {"another first byte", {0x41}, false},
      {"the wrong second byte", {0xAA, 0x41}, false},
      {"cut within the items", bytes(whole.begin(), whole.begin() + 40), true},
      {"cut within the terminator", bytes(whole.begin(), whole.begin() + 79), true},
      {"a body shorter than the file size", bytes(whole.begin(), whole.end() - 1), true},
      {"a body longer than the file size", longer, false},
      {"no terminator in the longest header", unending, false},
      {"a wrong checksum", bad_sum, false},
      {"whole", whole, false},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(c.data);
    EXPECT_EQ(check_upload(f.get(), false).truncated, c.truncated) << c.what;
    EXPECT_EQ(check_upload(c.data.data(), c.data.size(), false).truncated, c.truncated) << c.what;
  }
  // A read that fails is no sign of a file still being written.
  file_ptr failing = failing_stream(bytes(whole.begin(), whole.begin() + 40), 20);
  if (failing) {
    const check_report report = check_upload(failing.get(), false);
    EXPECT_EQ(verdict_of(report), CHECK_UNREADABLE);
    EXPECT_FALSE(report.truncated);
  }
}

TEST(CheckUpload, FirstValueOfAnId) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("first")));
  items.push_back(item(ITEM_TITLE, text_bytes("second")));
  items.push_back(item(ITEM_BBS_MESSAGE_TYPE, {'P'}));
  const bytes file = finished(items, text_bytes("abc"));
  ASSERT_FALSE(file.empty());
  const check_report kept = check_upload(file.data(), file.size(), true);
  const std::optional<typed_value> title = first_value(kept, ITEM_TITLE);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->type, VALUE_TEXT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title->bytes), title->length), "first");
  const std::optional<typed_value> type = first_value(kept, ITEM_BBS_MESSAGE_TYPE);
  ASSERT_TRUE(type);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type->bytes), type->length), "P");
  EXPECT_EQ(first_value(kept, ITEM_KEYWORDS), std::nullopt);
  // Without the items kept there is nothing to look in.
  EXPECT_EQ(first_value(check_upload(file.data(), file.size(), false), ITEM_TITLE), std::nullopt);
}

// The check tells a read error's reason in the fault; errno stays the
// caller's.
TEST(CheckUpload, LeavesErrnoAsItWas) {
  errno = ERANGE;
  check_upload(WORKED_EXAMPLE.data(), WORKED_EXAMPLE.size(), false);
  EXPECT_EQ(errno, ERANGE);
  file_ptr f = stream_with(WORKED_EXAMPLE);
  errno = ERANGE;
  check_upload(f.get(), false);
  EXPECT_EQ(errno, ERANGE);
  file_ptr failing = failing_stream(WORKED_EXAMPLE, 40);
  if (failing) {
    errno = ERANGE;
    check_upload(failing.get(), false);
    EXPECT_EQ(errno, ERANGE);
  }
}

TEST(CheckUpload, NoFlippedBitIsAccepted) {
  for (std::size_t at = 0; at < WORKED_EXAMPLE.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      bytes flipped = WORKED_EXAMPLE;
      flipped[at] = static_cast<unsigned char>(flipped[at] ^ (1u << bit));
      EXPECT_NE(verdict_for(flipped), CHECK_ACCEPTED) << "byte " << at << ", bit " << bit;
    }
}

TEST(CheckUpload, EachMandatoryItemMissingInTurn) {
  const std::size_t count = mandatory_items().size();
  ASSERT_EQ(count, 12u);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<bytes> items = mandatory_items();
    const std::uint16_t id = MANDATORY_ITEMS[i].id;
    items.erase(items.begin() + static_cast<long>(i));
    bytes data = header_of(items);
    data.push_back('x');
    EXPECT_EQ(verdict_for(data), CHECK_MANDATORY) << "item " << id;
    file_ptr f = stream_with(data);
    const check_report report = check_upload(f.get(), false);
    ASSERT_FALSE(report.faults.empty());
    const std::string name = item_name(id);
    EXPECT_NE(report.faults.front().text.find("(" + name + ") is missing"), std::string::npos)
        << report.faults.front().text;
  }
}

// Each range that is shown escaped, at both its edges, beside neighbours
// that are shown as they are.
TEST(TerminalSafe, EveryEscapedRangeAtItsEdges) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {std::string("\0", 1), "\\x00"},
      {"\x1f", "\\x1f"},
      {" ~", " ~"},
      {"\x7f", "\\x7f"},
      // C1 controls in UTF-8, and their neighbours.
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x9f", "\\xc2\\x9f"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"\xc3\x80", "\xc3\x80"},
      {"\xc2", "\xc2"},
      // Bidirectional embeddings and overrides, isolates, and neighbours.
      {"\xe2\x80\xaa", "\\xe2\\x80\\xaa"},
      {"\xe2\x80\xae", "\\xe2\\x80\\xae"},
      {"\xe2\x80\xa9", "\xe2\x80\xa9"},
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
      {"\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
      {"\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"\xe2\x80", "\xe2\x80"},
      // 8-bit text of another code page stays.
      {"\x9b\xe9\xff", "\x9b\xe9\xff"},
      {"a\xe2\x80\xae"
       "b\x1b"
       "c",
       "a\\xe2\\x80\\xae"
       "b\\x1b"
       "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal_safe(c.text), c.shown) << c.shown;
}

}  // namespace
