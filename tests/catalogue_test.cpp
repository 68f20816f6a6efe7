/*
 * Checks how the item catalogue turns an item's id and raw bytes into a name, a kind, a typed
 * value and printable text. Tables of ids and bytes stand beside the expected results, and each
 * loop names the failing case in its message. The lookups by place and by id are held against each
 * other, while typing, formatting and the length check are held against written-out expectations.
 * The tests share no state, only a small helper that formats into a prefilled buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_streams.h"

using namespace upwrap;

namespace {

// Returns the formatted text up to its first zero byte. The length is narrowed to eight bits, so a
// value may have at most 255 bytes; one of 256 would be passed on as length 0.
std::string shown(std::uint16_t id, const bytes& value) {
  char out[FORMAT_ITEM_SIZE];
  // With no zero byte left in the buffer by chance, a formatter that wrote no terminator would
  // leave Z's behind its text and fail the comparison.
  std::memset(out, 'Z', sizeof out);
  format_item(id, static_cast<std::uint8_t>(value.size()), value.data(), out);
  return out;
}

TEST(ItemName, KnownAndUnknownIds) {
  EXPECT_STREQ(item_name(ITEM_FILE_NUMBER), "file number");
  EXPECT_STREQ(item_name(ITEM_BBS_MESSAGE_TYPE), "mbl message type");
  EXPECT_STREQ(item_name(ITEM_END), "end");
  EXPECT_STREQ(item_name(ITEM_USER_FILENAME), "user filename");
  // An id without a name gives a null pointer, not an empty text, so a caller has to test the
  // result before printing it.
  for (const std::uint16_t id : {std::uint16_t{0x27}, std::uint16_t{0x30}, std::uint16_t{0x0C},
                                 std::uint16_t{0x1A}, std::uint16_t{0xFFFF}})
    EXPECT_EQ(item_name(id), nullptr) << id;
}

// The names are spelled out instead of being read from the catalogue, so a changed name fails
// here. The 29 rows match the size that the catalogue test demands; a new entry needs a row here
// and a new count there.
TEST(ItemName, EveryId) {
  const struct {
    std::uint16_t id;
    const char* name;
  } cases[] = {
      {ITEM_END, "end"},
      {ITEM_FILE_NUMBER, "file number"},
      {ITEM_FILE_NAME, "file name"},
      {ITEM_FILE_EXT, "file extension"},
      {ITEM_FILE_SIZE, "file size"},
      {ITEM_CREATE_TIME, "create date"},
      {ITEM_LAST_MODIFIED, "last modified"},
      {ITEM_SEU_FLAG, "seu flag"},
      {ITEM_FILE_TYPE, "file type"},
      {ITEM_BODY_CHECKSUM, "body checksum"},
      {ITEM_HEADER_CHECKSUM, "header checksum"},
      {ITEM_BODY_OFFSET, "body offset"},
      {ITEM_SOURCE, "source"},
      {ITEM_AX25_UPLOADER, "ax25 uploader"},
      {ITEM_UPLOAD_TIME, "upload time"},
      {ITEM_DOWNLOAD_COUNT, "download count"},
      {ITEM_DESTINATION, "destination"},
      {ITEM_AX25_DOWNLOADER, "ax25 downloader"},
      {ITEM_DOWNLOAD_TIME, "download time"},
      {ITEM_EXPIRE_TIME, "expiry time"},
      {ITEM_PRIORITY, "priority"},
      {ITEM_COMPRESSION_TYPE, "compression type"},
      {ITEM_BBS_MESSAGE_TYPE, "mbl message type"},
      {ITEM_BID, "bid"},
      {ITEM_TITLE, "title"},
      {ITEM_KEYWORDS, "keywords"},
      {ITEM_FILE_DESCRIPTION, "body description"},
      {ITEM_COMPRESSION_DESCRIPTION, "compression info"},
      {ITEM_USER_FILENAME, "user filename"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(item_name(c.id), c.name) << c.id;
}

// Each entry is reached by its place and by its id, and names one id.
TEST(Catalogue, EveryEntryByPlaceAndById) {
  ASSERT_EQ(catalogue_size(), 29u);
  for (std::size_t i = 0; i < catalogue_size(); ++i) {
    const catalogue_entry* entry = catalogue_entry_at(i);
    // An ASSERT, because the lines below dereference the entry.
    ASSERT_NE(entry, nullptr) << i;
    // This compares addresses, not contents: the lookup by id has to return the very entry in the
    // table, which works only while no id occurs twice.
    EXPECT_EQ(catalogue_entry_for(entry->id), entry) << i;
    EXPECT_STREQ(item_name(entry->id), entry->name) << i;
    EXPECT_EQ(kind_of(entry->id), entry->kind) << i;
    for (std::size_t j = i + 1; j < catalogue_size(); ++j)
      EXPECT_NE(entry->id, catalogue_entry_at(j)->id) << i << " " << j;
  }
  // The first place past the end gives null, and an unlisted id gives null or nullopt rather than
  // some default kind.
  EXPECT_EQ(catalogue_entry_at(catalogue_size()), nullptr);
  EXPECT_EQ(catalogue_entry_for(0x1234), nullptr);
  EXPECT_EQ(kind_of(0x1234), std::nullopt);
}

// Each kind's value as a program gets it: numbers unsigned as stored, the
// first byte for the byte kinds, texts and unknown ids as their bytes, no
// value where the kind refuses the length.
TEST(ItemValue, EveryKindTyped) {
  const struct {
    const char* what;
    std::uint16_t id;
    bytes value;
    value_type type;
    std::uint32_t number;
    std::size_t text_length = SIZE_MAX;  // of the bytes typed, where not all of them
  } cases[] = {
      {"a file size of FF FF FF FF",
       ITEM_FILE_SIZE,
       {0xFF, 0xFF, 0xFF, 0xFF},
       VALUE_NUMBER,
       4294967295u},
      {"a file number", ITEM_FILE_NUMBER, {0x01, 0x02, 0x03, 0x04}, VALUE_NUMBER, 0x04030201u},
      {"a body offset of FF FF", ITEM_BODY_OFFSET, {0xFF, 0xFF}, VALUE_NUMBER, 65535},
      {"a checksum", ITEM_BODY_CHECKSUM, {0x34, 0x12}, VALUE_NUMBER, 0x1234},
      {"a time", ITEM_CREATE_TIME, {0x40, 0x58, 0xA9, 0x27}, VALUE_TIME, 0x27A95840u},
      {"no time", ITEM_UPLOAD_TIME, {0, 0, 0, 0}, VALUE_TIME, 0},
      {"a hex byte, two bytes long", ITEM_SEU_FLAG, {0xFE, 0x01}, VALUE_NUMBER, 0xFE},
      {"a character", ITEM_BBS_MESSAGE_TYPE, {'P'}, VALUE_TEXT, 0},
      {"a character of two bytes", ITEM_BBS_MESSAGE_TYPE, {'P', 'Q'}, VALUE_TEXT, 0, 1},
      {"a decimal byte", ITEM_PRIORITY, {200}, VALUE_NUMBER, 200},
      {"a text with a zero byte", ITEM_TITLE, {'a', 0, 'b'}, VALUE_TEXT, 0},
      {"an empty text", ITEM_TITLE, {}, VALUE_TEXT, 0},
      {"an unknown id", 0x1234, {0x01, 0xFE}, VALUE_BYTES, 0},
      {"a long of three bytes", ITEM_FILE_SIZE, {1, 2, 3}, VALUE_NONE, 0},
      {"an empty byte item", ITEM_FILE_TYPE, {}, VALUE_NONE, 0},
  };
  for (const auto& c : cases) {
    const typed_value v =
        item_value({7, c.id, static_cast<std::uint8_t>(c.value.size()), c.value.data()});
    EXPECT_EQ(v.type, c.type) << c.what;
    EXPECT_EQ(v.number, c.number) << c.what;
    const bool has_bytes = c.type == VALUE_TEXT || c.type == VALUE_BYTES;
    // The default SIZE_MAX makes the minimum the value's own size. The character 'P', 'Q' sets 1
    // instead, so min(2, 1) expects one byte; numbers, times and refused values expect 0.
    EXPECT_EQ(v.length, has_bytes ? std::min(c.value.size(), c.text_length) : 0u) << c.what;
    // The typed value points into the caller's bytes instead of holding a copy, so those bytes
    // must outlive it.
    EXPECT_EQ(v.bytes, has_bytes ? c.value.data() : nullptr) << c.what;
  }
}

// Text differs from the typed value in places: a file size of FF FF FF FF is typed as 4294967295
// but printed as -1, while the same bytes as a time stay unsigned and reach the year 2106. A
// refused length shows as a message in the text itself.
TEST(FormatItem, EveryKind) {
  bytes hundred(100);
  for (std::size_t i = 0; i < 100; ++i)
    hundred[i] = static_cast<unsigned char>(i);
  std::string dump;
  // The expected dump of the hundred bytes stops after 85 of them, "00 " to "54 ". At three
  // characters each that makes 255, and the last fifteen bytes are not shown.
  for (std::size_t i = 0; i < 85; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned>(i));
    dump += pair;
  }
  const struct {
    const char* what;
    std::uint16_t id;
    bytes value;
    std::string text;
  } cases[] = {
      {"end with no bytes", ITEM_END, {}, "data length error."},
      {"file size 83", ITEM_FILE_SIZE, {83, 0, 0, 0}, "83"},
      {"file size -1", ITEM_FILE_SIZE, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"file size of 2 bytes", ITEM_FILE_SIZE, {83, 0}, "data length error."},
      {"file number 0", ITEM_FILE_NUMBER, {0, 0, 0, 0}, "0x0"},
      {"file number", ITEM_FILE_NUMBER, {0xEF, 0xBE, 0xAD, 0xDE}, "0xdeadbeef"},
      {"create time 0", ITEM_CREATE_TIME, {0, 0, 0, 0}, "uninitialized"},
      {"create time of 3 bytes", ITEM_CREATE_TIME, {1, 2, 3}, "data length error."},
      {"1991", ITEM_CREATE_TIME, {0x40, 0x58, 0xA9, 0x27}, "Fri Feb 01 12:00:00 1991"},
      {"1980", ITEM_UPLOAD_TIME, {0x00, 0xA6, 0xCE, 0x12}, "Tue Jan 01 00:00:00 1980"},
      {"before 1980", ITEM_EXPIRE_TIME, {1, 0, 0, 0}, "Thu Jan 01 00:00:01 1970"},
      {"leap day", ITEM_DOWNLOAD_TIME, {0x00, 0x0C, 0xBB, 0x38}, "Tue Feb 29 00:00:00 2000"},
      {"last second", ITEM_LAST_MODIFIED, {0xFF, 0xFF, 0xFF, 0xFF}, "Sun Feb 07 06:28:15 2106"},
      {"eight blanks", ITEM_FILE_NAME, bytes(8, ' '), "        "},
      {"empty text", ITEM_TITLE, {}, ""},
      {"text cut at zero", ITEM_TITLE, {'a', 'b', 0, 'c'}, "ab"},
      {"text of 255", ITEM_KEYWORDS, bytes(255, 'k'), std::string(255, 'k')},
      {"two compression bytes", ITEM_COMPRESSION_TYPE, {0x01, 0x02}, "0x01"},
      {"hex byte 255", ITEM_FILE_TYPE, {0xFF}, "0xff"},
      {"priority 7", ITEM_PRIORITY, {7}, "007"},
      {"download count 255", ITEM_DOWNLOAD_COUNT, {255}, "255"},
      {"priority empty", ITEM_PRIORITY, {}, "data length error."},
      {"message type B", ITEM_BBS_MESSAGE_TYPE, {0x42}, "B"},
      {"message type zero", ITEM_BBS_MESSAGE_TYPE, {0}, ""},
      {"body checksum", ITEM_BODY_CHECKSUM, {0x26, 0x01}, "0x126"},
      {"body checksum of 4", ITEM_BODY_CHECKSUM, {0x26, 0x01, 0, 0}, "data length error."},
      {"body offset 80", ITEM_BODY_OFFSET, {0x50, 0x00}, "80"},
      {"body offset -1", ITEM_BODY_OFFSET, {0xFF, 0xFF}, "-1"},
      {"unknown", 0x27, {0x01, 0xAB, 0xFF}, "01 ab ff "},
      {"unknown, 100 bytes", 0x30, hundred, dump},
      {"unknown, empty", 0xFFFF, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(c.id, c.value), c.text) << c.what;
  // An unlisted id shows at most 85 of its bytes, whatever its length.
  for (const std::size_t length : {84u, 85u, 86u, 255u})
    EXPECT_EQ(shown(0x30, bytes(length, 0xAB)).size(), 3 * std::min<std::size_t>(length, 85))
        << length;
}

TEST(FormatItem, ReadsNoMoreThanTheLength) {
  // The value sits at the very end of its block; a read past it would be
  // caught by the address sanitizer.
  auto block = std::make_unique<unsigned char[]>(3);
  // No zero follows the 'c', so the formatter has to stop at the length 3 and add the terminator
  // itself.
  block[0] = 'a';
  block[1] = 'b';
  block[2] = 'c';
  char out[FORMAT_ITEM_SIZE];
  format_item(ITEM_TITLE, 3, block.get(), out);
  EXPECT_STREQ(out, "abc");
}

// A long takes exactly four bytes. The byte item refuses 0 but takes 200, as its first byte is the
// one that counts. Texts and unlisted ids may be empty.
TEST(ItemLengthOk, FollowsTheKinds) {
  EXPECT_EQ(item_length_ok(ITEM_FILE_SIZE, 4), 1);
  EXPECT_EQ(item_length_ok(ITEM_FILE_SIZE, 5), 0);
  EXPECT_EQ(item_length_ok(ITEM_SEU_FLAG, 0), 0);
  EXPECT_EQ(item_length_ok(ITEM_SEU_FLAG, 200), 1);
  EXPECT_EQ(item_length_ok(ITEM_TITLE, 0), 1);
  EXPECT_EQ(item_length_ok(0x40, 0), 1);
}

}  // namespace
