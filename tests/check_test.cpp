// kvt's check in-process: every cut and every flipped bit of the worked
// example, and each mandatory item missing in turn, each through a stream
// and from memory alike.
#include <gtest/gtest.h>

#include <upwrap/check.h>
#include "test_streams.h"

using namespace upwrap;

namespace {

// What a check found, in one text, to hold two checks against each other.
std::string findings(const kvt_report& r) {
  std::string text = std::to_string(r.body_length) + " " + std::to_string(r.body_sum) + " " +
                     (r.user_filename ? *r.user_filename : "-") + "\n";
  for (const kvt_fault& f : r.faults) {
    text += std::to_string(f.code) + " " + f.text;
    for (const std::size_t offset : f.offsets)
      text += " @" + std::to_string(offset);
    text += "\n";
  }
  for (const kvt_item& i : r.items)
    text += std::to_string(i.offset) + ":" + std::to_string(i.id) + ":" +
            std::string(i.value.begin(), i.value.end()) + "\n";
  return text;
}

// The verdict of the check through a stream, which the check of the same
// bytes in memory must match in every finding.
int verdict_for(const bytes& data) {
  file_ptr f = stream_with(data);
  const kvt_report streamed = check_upload(f.get(), true);
  const kvt_report held = check_upload(data.data(), data.size(), true);
  EXPECT_EQ(findings(held), findings(streamed));
  return verdict_of(streamed);
}

TEST(CheckUpload, EveryCutOfTheWorkedExample) {
  ASSERT_EQ(WORKED_EXAMPLE.size(), 83u);
  for (std::size_t length = 0; length <= WORKED_EXAMPLE.size(); ++length) {
    const bytes cut(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + static_cast<long>(length));
    const int expected = length < 2    ? KVT_NO_MAGIC
                         : length < 80 ? KVT_BROKEN_CHAIN
                         : length < 83 ? KVT_FILE_SIZE
                                       : KVT_ACCEPTED;
    EXPECT_EQ(verdict_for(cut), expected) << length << " bytes";
  }
}

TEST(CheckUpload, NoFlippedBitIsAccepted) {
  for (std::size_t at = 0; at < WORKED_EXAMPLE.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      bytes flipped = WORKED_EXAMPLE;
      flipped[at] = static_cast<unsigned char>(flipped[at] ^ (1u << bit));
      EXPECT_NE(verdict_for(flipped), KVT_ACCEPTED) << "byte " << at << ", bit " << bit;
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
    EXPECT_EQ(verdict_for(data), KVT_MANDATORY) << "item " << id;
    file_ptr f = stream_with(data);
    const kvt_report report = check_upload(f.get(), false);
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
