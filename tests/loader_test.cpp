#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "test_streams.h"

using namespace upwrap;

namespace {

// Id of the filler items. It must differ from ITEM_END, or a search would stop at the first
// filler.
constexpr std::uint16_t UNKNOWN_ID = 0x30;

// A header of exactly total bytes: the mandatory items, then unknown items
// that fill it up.
bytes header_sized(std::size_t total) {
  std::vector<bytes> items = mandatory_items();
  // Magic, mandatory items and terminator take 80 bytes, so total must be 80 or at least 83: with
  // 81 or 82 the room is under 3 and room - 3 wraps round.
  std::size_t size = 80;
  while (size < total) {
    const std::size_t room = total - size;
    // Never leave less than a whole empty item (3 bytes) to fill.
    std::size_t value = room >= 258 ? 255 : room - 3;
    // A full filler takes 258 bytes. With 259 or 260 left it would leave 1 or 2, too few for
    // another item, so a shorter one goes first: 259 becomes 253 and then 6.
    if (room > 258 && room - 258 < 3) value = 250;
    items.push_back(item(UNKNOWN_ID, bytes(value, 0x41)));
    size += value + 3;
  }
  return header_of(items);
}

// Where the terminator of a hand-made header ends, walking its chain.
std::size_t parse_length(const bytes& header) {
  // Measured by parse_upload, not by the loaders under test, so that a wrongly built header shows
  // up as such.
  return parse_upload(header).header_length;
}

bytes with_body(bytes header, std::size_t body_size) {
  // The body byte 0x62 differs from the header filler 0x41, so a test can tell on which side of
  // the boundary a byte lies.
  header.insert(header.end(), body_size, 0x62);
  return header;
}

struct load_case {
  const char* what;
  std::size_t header_size;
  std::size_t body_size;
  std::size_t block_size;  // of the last read, which fills it where the file is longer
};

TEST(LoadHeader, GrowsInStepsOf256UntilTheTerminatorIsRead) {
  const load_case cases[] = {
      {"80 bytes, short file", 80, 3, 500},
      {"exactly 500 bytes", 500, 0, 500},
      {"exactly 500 bytes and a body", 500, 1000, 500},
      {"501 bytes in a longer file", 501, 100, 756},
      {"600 bytes", 600, 1000, 756},
      {"757 bytes", 757, 10, 1012},
      {"10000 bytes", 10000, 10, 10228},
  };
  for (const load_case& c : cases) {
    const bytes data = with_body(header_sized(c.header_size), c.body_size);
    file_ptr f = stream_with(data);
    std::uint16_t length = 0;
    const loaded_header loaded = load_header(f.get(), &length);
    ASSERT_TRUE(loaded.bytes) << c.what;
    EXPECT_EQ(length, c.header_size) << c.what;
    EXPECT_EQ(loaded.bytes_read, std::min(c.block_size, data.size())) << c.what;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<long>(loaded.bytes_read),
                           loaded.bytes.get()))
        << c.what;
  }
}

// bytes_read counts what came from the file, not the header's length: 80 + 5 bytes all fit the
// first block, and offset 84 is the last body byte.
TEST(LoadHeader, ShortFileBlockAlsoHoldsTheBody) {
  const bytes data = with_body(header_sized(80), 5);
  file_ptr f = stream_with(data);
  const loaded_header loaded = load_header(f.get(), nullptr);
  ASSERT_TRUE(loaded.bytes);
  EXPECT_EQ(loaded.bytes_read, 85u);
  EXPECT_EQ(loaded.bytes[84], 0x62);
}

TEST(LoadHeader, NoHeaderGivesNullAndLeavesTheLengthAlone) {
  // The second full filler spans offsets 335 to 592, so a cut at 590 falls inside its value.
  bytes cut = header_sized(600);
  cut.resize(590);  // ends inside the item chain
  bytes no_terminator = header_sized(120);
  // Only the three terminator bytes go, so the file ends exactly between two items.
  no_terminator.resize(no_terminator.size() - 3);
  bytes wrong_magic = header_sized(80);
  wrong_magic[1] = 0x56;
  const struct {
    const char* what;
    bytes data;
  } cases[] = {
      {"empty file", {}},
      {"one byte", {0xAA}},
      {"magic alone", {0xAA, 0x55}},
      {"wrong magic", wrong_magic},
      {"swapped magic", {0x55, 0xAA, 0, 0, 0}},
      {"ends inside the chain", cut},
      {"no terminator", no_terminator},
      {"terminator's length byte missing", {0xAA, 0x55, 0, 0}},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(c.data);
    // A value no load would give here, to show that a failed load does not write the length.
    std::uint16_t length = 0x1234;
    EXPECT_FALSE(load_header(f.get(), &length).bytes) << c.what;
    EXPECT_EQ(length, 0x1234) << c.what;
    // is_header_file looks at the magic alone, so it accepts files that load_header refuses, such
    // as the bare magic or a cut chain.
    EXPECT_EQ(is_header_file(f.get()), c.data.size() >= 2 && c.data[0] == 0xAA && c.data[1] == 0x55)
        << c.what;
  }
}

// The length is handed out in 16 bits, so no header past 65535 bytes could be stated. A chain of
// at least 200000 bytes without a terminator must give null.
TEST(LoadHeader, StopsWhereAHeaderCouldNoLongerStateItsLength) {
  // Unknown items chained far past 64 KiB with no terminator.
  bytes data = {0xAA, 0x55};
  while (data.size() < 200000) {
    const bytes filler = item(UNKNOWN_ID, bytes(255, 1));
    data.insert(data.end(), filler.begin(), filler.end());
  }
  file_ptr f = stream_with(data);
  EXPECT_FALSE(load_header(f.get(), nullptr).bytes);
}

// The terminator must end within the first 65535 bytes, so that the body
// offset can state it; both loaders hold the same bound.
TEST(LoadHeader, TheTerminatorEndsWithinTheFirst65535Bytes) {
  // Without its terminator this is 65527 bytes. The 258-byte item then runs from below the bound
  // to 65785, and the new terminator ends at 65788.
  bytes straddling = header_sized(65530);
  straddling.resize(straddling.size() - 3);  // the terminator goes behind the next item
  const bytes last = item(UNKNOWN_ID, bytes(255, 7));
  straddling.insert(straddling.end(), last.begin(), last.end());
  straddling.insert(straddling.end(), {0, 0, 0});
  const struct {
    const char* what;
    bytes header;
    bool loads;
  } cases[] = {
      {.what = "exactly 65535 bytes", .header = header_sized(65535), .loads = true},
      {.what = "65536 bytes", .header = header_sized(65536)},
      {.what = "a last item from below the bound to above it", .header = straddling},
      {.what = "65532 bytes", .header = header_sized(65532), .loads = true},
  };
  for (const auto& c : cases) {
    // parse_upload measures headers beyond the bound too, so a refusal below comes from the bound
    // and not from a broken chain.
    ASSERT_EQ(parse_length(c.header), c.header.size()) << c.what;
    const bytes data = with_body(c.header, 10);
    file_ptr f = stream_with(data);
    std::uint16_t length = 0;
    const loaded_header loaded = load_header(f.get(), &length);
    EXPECT_EQ(static_cast<bool>(loaded.bytes), c.loads) << c.what;
    if (c.loads) {
      EXPECT_EQ(length, c.header.size()) << c.what;
    }
    // A fresh stream, since load_header has already moved the first one.
    file_ptr g = stream_with(data);
    // Starts as a result that no case expects, so read_header has to set it.
    read_result result = READ_FAILED;
    const loaded_header streamed = read_header(g.get(), result);
    EXPECT_EQ(result, c.loads ? READ_DONE : READ_NO_TERMINATOR) << c.what;
    if (c.loads) {
      // Unlike load_header, which reads in blocks and may take in body bytes, read_header stops
      // right behind the terminator, and the next byte read is the body's first.
      EXPECT_EQ(streamed.bytes_read, c.header.size()) << c.what;
      EXPECT_EQ(std::fgetc(g.get()), 0x62) << c.what << ": the body stays unread";
    }
  }
}

// A header of exactly total bytes whose last item, just before the
// terminator, holds a value of value_length bytes.
bytes header_ending_in(std::size_t total, std::size_t value_length) {
  // Leaves room for the last item's 3 + value_length bytes. For 65535 and 2: 65530 bytes built,
  // 65527 without the terminator, 65532 with the item, 65535 with the new terminator. The size
  // passed on must suit header_sized.
  bytes header = header_sized(total - 3 - value_length);
  header.resize(header.size() - 3);
  const bytes last = item(UNKNOWN_ID, bytes(value_length, 9));
  header.insert(header.end(), last.begin(), last.end());
  header.insert(header.end(), {0, 0, 0});
  return header;
}

// The bound at its exact edge, with a short last item that starts a few
// bytes before it: one that ends at 65535 loads, one more byte does not.
TEST(LoadHeader, TheBoundAtItsEdgeWithAShortLastItem) {
  const struct {
    std::size_t total;
    std::size_t value_length;
    bool loads;
  } cases[] = {
      {.total = 65535, .value_length = 0, .loads = true},
      {.total = 65535, .value_length = 2, .loads = true},
      {.total = 65536, .value_length = 0, .loads = false},
      {.total = 65536, .value_length = 2, .loads = false},
      {.total = 65537, .value_length = 1, .loads = false},
      {.total = 65538, .value_length = 2, .loads = false},
  };
  for (const auto& c : cases) {
    const bytes header = header_ending_in(c.total, c.value_length);
    const std::string what =
        std::to_string(c.total) + " bytes, last value " + std::to_string(c.value_length);
    ASSERT_EQ(parse_length(header), c.total) << what;
    const bytes data = with_body(header, 10);
    file_ptr f = stream_with(data);
    std::uint16_t length = 0;
    EXPECT_EQ(static_cast<bool>(load_header(f.get(), &length).bytes), c.loads) << what;
    if (c.loads) {
      EXPECT_EQ(length, c.total) << what;
    }
    file_ptr g = stream_with(data);
    read_result result = READ_FAILED;
    read_header(g.get(), result);
    EXPECT_EQ(result, c.loads ? READ_DONE : READ_NO_TERMINATOR) << what;
  }
}

// A read error inside the last item, which ends at the bound or just before
// its terminator would, is a read error, not a missing terminator.
TEST(ReadHeader, AReadErrorAtTheBoundIsNoMissingTerminator) {
  const struct {
    const char* what;
    std::size_t total;  // where the terminator ends
    std::vector<std::size_t> fail_after;
  } cases[] = {
      {.what = "the terminator ends at the bound",
       .total = 65535,
       .fail_after = {65524, 65530, 65534}},
      // Its last byte at offset 65534: the item ends at the bound itself.
      {.what = "the last item ends at the bound",
       .total = 65538,
       .fail_after = {65527, 65530, 65534}},
  };
  for (const auto& c : cases) {
    const bytes data = with_body(header_ending_in(c.total, 8), 10);
    for (const std::size_t fail_after : c.fail_after) {
      file_ptr f = failing_stream(data, fail_after);
      if (!f) GTEST_SKIP() << "no stream with failing reads on this system";
      // Starts as success, so that the failure must be reported by the call.
      read_result result = READ_DONE;
      EXPECT_FALSE(read_header(f.get(), result).bytes) << c.what << ", " << fail_after;
      EXPECT_EQ(result, READ_FAILED) << c.what << ", " << fail_after;
      file_ptr g = failing_stream(data, fail_after);
      std::uint16_t length = 7;
      EXPECT_FALSE(load_header(g.get(), &length).bytes) << c.what << ", " << fail_after;
      EXPECT_EQ(length, 7) << c.what << ", " << fail_after;
    }
  }
  const bytes data = with_body(header_ending_in(65535, 8), 10);
  // All of header and body can be read, and the error waits where the end of file would be. A
  // reader that stops at the terminator does not meet it.
  file_ptr whole = failing_stream(data, data.size());
  read_result result = READ_FAILED;
  read_header(whole.get(), result);
  EXPECT_EQ(result, READ_DONE) << "the stream fails only past the header";
}

TEST(LoadHeader, ReadErrorEndsTheLoad) {
  const bytes data = with_body(header_sized(2000), 100);
  // Failures before and inside the magic, inside the first block, on both sides of its end at 500,
  // and in a later step, the one from 1268 to 1524.
  for (std::size_t fail_after : {0u, 1u, 100u, 499u, 500u, 1500u}) {
    file_ptr f = failing_stream(data, fail_after);
    if (!f) GTEST_SKIP() << "no stream with failing reads on this system";
    std::uint16_t length = 7;
    EXPECT_FALSE(load_header(f.get(), &length).bytes) << fail_after;
    EXPECT_EQ(length, 7) << fail_after;
  }
}

// The load takes an end item as the terminator only if its length is zero, while find_item stops
// at the first end id whatever its length. Items behind a stray end item are therefore loaded but
// cannot be found.
TEST(LoadHeader, EndItemWithALengthIsPassedOverByTheLoadButEndsTheSearch) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_END, {9, 9}));
  items.push_back(item(ITEM_TITLE, text_bytes("after")));
  const bytes data = header_of(items);
  file_ptr f = stream_with(data);
  std::uint16_t length = 0;
  loaded_header loaded = load_header(f.get(), &length);
  ASSERT_TRUE(loaded.bytes);
  EXPECT_EQ(length, data.size());
  unsigned char* h = loaded.bytes.get();
  const unsigned char* end = find_item(ITEM_END, h, loaded.bytes_read);
  ASSERT_TRUE(end);
  // The stray item's id is at 77 and 78, where the terminator of the bare mandatory header would
  // be.
  EXPECT_EQ(end - loaded.bytes.get(), 79);  // the stray end item's length byte
  EXPECT_EQ(*end, 2);
  EXPECT_FALSE(find_item(ITEM_TITLE, h, loaded.bytes_read));
  EXPECT_TRUE(find_item(ITEM_BODY_OFFSET, h, loaded.bytes_read));
}

TEST(FindItem, FindsTheFirstOfTwoAndTheTerminator) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("one")));
  items.push_back(item(ITEM_TITLE, text_bytes("second")));
  const bytes data = header_of(items);
  file_ptr f = stream_with(data);
  loaded_header loaded = load_header(f.get(), nullptr);
  ASSERT_TRUE(loaded.bytes);
  unsigned char* h = loaded.bytes.get();
  const std::size_t n = loaded.bytes_read;
  const unsigned char* title = find_item(ITEM_TITLE, h, n);
  ASSERT_TRUE(title);
  // find_item points at the length byte, not at the value, which starts one byte further on.
  EXPECT_EQ(*title, 3);
  // The terminator's length byte is the header's last byte.
  EXPECT_EQ(find_item(ITEM_END, h, n) - h, static_cast<long>(data.size()) - 1);
  EXPECT_FALSE(find_item(ITEM_BID, h, n));

  const unsigned char replacement[] = {'X', 'Y'};
  // Writing two bytes into a three-byte title replaces its start and keeps both the third byte and
  // the stored length, hence XYe.
  EXPECT_EQ(set_item(ITEM_TITLE, h, n, 2, replacement), RESULT_OK);
  unsigned char got[3] = {};
  EXPECT_EQ(get_item(ITEM_TITLE, h, n, 3, got), RESULT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "XYe");
}

// set_item may write fewer bytes than the item holds but never resizes it. A longer value or an
// unknown id is refused, and the header stays as it was, byte for byte.
TEST(SetItem, LengthRules) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x31, {1, 2, 3, 4, 5, 6}));
  const bytes data = header_of(items);
  const unsigned char value[] = {0xA, 0xB, 0xC, 0xD};
  const struct {
    const char* what;
    std::uint16_t id;
    std::uint8_t length;
    int result;
    bytes after;  // the item's value afterwards
  } cases[] = {
      {"4 of 6", 0x31, 4, RESULT_OK, {0xA, 0xB, 0xC, 0xD, 5, 6}},
      {"0 of 6", 0x31, 0, RESULT_OK, {1, 2, 3, 4, 5, 6}},
      {"7 of 6", 0x31, 7, RESULT_TOO_SHORT, {1, 2, 3, 4, 5, 6}},
      {"missing id", 0x32, 1, RESULT_FAILED, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(data);
    loaded_header loaded = load_header(f.get(), nullptr);
    ASSERT_TRUE(loaded.bytes);
    unsigned char* h = loaded.bytes.get();
    const bytes before(h, h + data.size());
    EXPECT_EQ(set_item(c.id, h, loaded.bytes_read, c.length, value), c.result) << c.what;
    const unsigned char* it = find_item(0x31, h, loaded.bytes_read);
    EXPECT_EQ(bytes(it + 1, it + 7), c.after) << c.what;
    EXPECT_EQ(*it, 6) << c.what;
    if (c.result != RESULT_OK) {
      EXPECT_EQ(bytes(h, h + data.size()), before) << c.what;
    }
  }
  // A two-byte item cannot take four bytes.
  file_ptr f = stream_with(data);
  loaded_header loaded = load_header(f.get(), nullptr);
  EXPECT_EQ(set_item(ITEM_BODY_OFFSET, loaded.bytes.get(), loaded.bytes_read, 4, value),
            RESULT_TOO_SHORT);
}

// Asking for more than the item holds is an error and not a partial copy; asking for less copies
// the start. The nines show which output bytes were left alone.
TEST(GetItem, LengthRules) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x31, {1, 2, 3}));
  file_ptr f = stream_with(header_of(items));
  loaded_header loaded = load_header(f.get(), nullptr);
  ASSERT_TRUE(loaded.bytes);
  const unsigned char* h = loaded.bytes.get();
  unsigned char out[4] = {9, 9, 9, 9};
  const std::size_t n = loaded.bytes_read;
  EXPECT_EQ(get_item(0x31, h, n, 4, out), RESULT_TOO_SHORT);
  EXPECT_EQ(get_item(0x32, h, n, 1, out), RESULT_FAILED);
  EXPECT_EQ(get_item(0x31, h, n, 0, out), RESULT_OK);
  EXPECT_EQ(bytes(out, out + 4), bytes({9, 9, 9, 9}));
  EXPECT_EQ(get_item(0x31, h, n, 2, out), RESULT_OK);
  EXPECT_EQ(bytes(out, out + 4), bytes({1, 2, 9, 9}));  // no terminating zero added
}

// The bytes a caller says it holds bound every access: an item that they
// cut short is not found, or its value not read or written, and nothing
// past them is looked at (the sanitizer builds and fuzz_load_header hold
// the accesses to it).
TEST(FindItem, BoundedByTheBytesGiven) {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(0x31, {1, 2, 3, 4}));
  const bytes header = header_of(items);
  const std::size_t item_at = 80 - 3;  // the id of 0x31, where the terminator was
  const struct {
    std::size_t size;
    bool found;
    int got;  // get_item of all four value bytes
  } cases[] = {
      {.size = header.size(), .found = true, .got = RESULT_OK},
      {.size = item_at + 3 + 4, .found = true, .got = RESULT_OK},
      {.size = item_at + 3 + 3, .found = true, .got = RESULT_FAILED},
      {.size = item_at + 3, .found = true, .got = RESULT_FAILED},
      {.size = item_at + 2, .found = false, .got = RESULT_FAILED},
      {.size = 2, .found = false, .got = RESULT_FAILED},
      {.size = 0, .found = false, .got = RESULT_FAILED},
  };
  for (const auto& c : cases) {
    // Exactly size bytes, so that a read past them is a sanitizer's error.
    std::unique_ptr<unsigned char[]> held(new unsigned char[std::max<std::size_t>(c.size, 1)]);
    std::copy_n(header.begin(), c.size, held.get());
    EXPECT_EQ(find_item(0x31, held.get(), c.size) != nullptr, c.found) << c.size;
    unsigned char value[4] = {};
    EXPECT_EQ(get_item(0x31, held.get(), c.size, 4, value), c.got) << c.size;
    EXPECT_EQ(set_item(0x31, held.get(), c.size, 4, value), c.got) << c.size;
  }
  EXPECT_FALSE(find_item(0x31, static_cast<const unsigned char*>(nullptr), 100));
}

TEST(IsHeaderFile, ReadsFromTheStartWhateverThePosition) {
  file_ptr f = stream_with(header_sized(80));
  std::fseek(f.get(), 40, SEEK_SET);
  EXPECT_EQ(is_header_file(f.get()), 1);
  // The stream is left behind the two magic bytes, not put back where the caller had it.
  EXPECT_EQ(std::ftell(f.get()), 2);
}

}  // namespace
