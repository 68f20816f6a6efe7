/*
 * Checks the header bytes that write_header puts on a stream, and that the in-memory upload
 * functions produce the same bytes as the stream route. The expected side is built as a list of
 * items in header order and framed by header_of; the actual side is written to a temporary file
 * and read back whole, so one comparison covers ids, lengths, values and order. Tests start from a
 * record with blank names and a fixed create time, then set only the values under test. The last
 * two tests add a body, once to compare both routes over several sizes and once to see bad sizes
 * refused without output.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_streams.h"

using namespace upwrap;

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value, which a
// function returning bytes cannot do. A failed write is therefore recorded and the comparison in
// the caller still runs.
bytes written(const header_info& info) {
  file_ptr f(std::tmpfile());
  EXPECT_EQ(write_header(info, f.get()), RESULT_OK);
  return contents_of(f.get());
}

// The blanks are exactly as wide as the two items, 8 and 3, so nothing is padded or cut. The info
// fields are plain pointers to text, and string literals outlive the returned copy.
header_info tool_record() {
  header_info info;
  clear_header_info(info);
  info.file_name = "        ";
  info.file_ext = "   ";
  info.create_time = 0x27A95840;
  return info;
}

// The extended group with the given source and destination, all else zero.
std::vector<bytes> extended_items(const std::string& source, const std::string& destination) {
  // Tests replace entries by position: index 6 is the expiry time and index 7 the priority. Moving
  // an item here breaks those tests.
  return {item(ITEM_SOURCE, text_bytes(source)),
          item(ITEM_AX25_UPLOADER, bytes(6, ' ')),
          item(ITEM_DOWNLOAD_COUNT, {0}),
          item(ITEM_DESTINATION, text_bytes(destination)),
          item(ITEM_AX25_DOWNLOADER, bytes(6, ' ')),
          item(ITEM_DOWNLOAD_TIME, {0, 0, 0, 0}),
          item(ITEM_EXPIRE_TIME, {0, 0, 0, 0}),
          item(ITEM_PRIORITY, {0})};
}

// The first list is taken by value, so appending to it leaves the caller's list alone. Framing
// happens once, after joining, so both groups share one header.
bytes concat(std::vector<bytes> a, const std::vector<bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return header_of(a);
}

TEST(WriteHeader, WorkedExampleBeforeCompletion) {
  // The finished example's header, with its five computed values still 0.
  bytes expected(WORKED_EXAMPLE.begin(), WORKED_EXAMPLE.begin() + 80);
  // The offsets count from the start of the header, and the widths are those of the bare values,
  // so the ids and length bytes of these items stay as they are in the example.
  const struct {
    std::size_t at, width;
  } computed[] = {{FILE_SIZE_AT, WIDTH_LONG},
                  {MODIFIED_AT, WIDTH_LONG},
                  {BODY_SUM_AT, WIDTH_WORD},
                  {HEADER_SUM_AT, WIDTH_WORD},
                  {OFFSET_AT, WIDTH_WORD}};
  for (const auto& c : computed)
    std::fill_n(expected.begin() + static_cast<long>(c.at), c.width, 0);
  EXPECT_EQ(written(tool_record()), expected);
}

// Only the create time differs from the header of tool_record, hence the explicit 0. Unset names
// must still come out as full-width blanks.
TEST(WriteHeader, ClearedRecordWritesSpacesAndZeros) {
  header_info info;
  clear_header_info(info);
  EXPECT_EQ(written(info), header_of(mandatory_items(0)));
}

// Every multi-byte value has bytes that all differ, so a swapped, repeated or dropped byte shows
// up. For example 0x11223344 must leave as 44 33 22 11.
TEST(WriteHeader, RecordValuesGoOutLittleEndian) {
  header_info info = tool_record();
  info.file_number = 0x01020304;
  info.file_size = 0x11223344;
  info.modify_time = 0xA1B2C3D4;
  info.upload_time = 0x0A0B0C0D;
  info.file_type = 0xFE;
  info.body_checksum = 0x1234;
  info.header_checksum = 0x5678;
  info.body_offset = 0x9ABC;
  // The indexes below follow the order of the mandatory items. Those not replaced, such as the
  // names and the create time, keep their defaults.
  std::vector<bytes> items = mandatory_items();
  items[0] = item(ITEM_FILE_NUMBER, {4, 3, 2, 1});
  items[3] = item(ITEM_FILE_SIZE, {0x44, 0x33, 0x22, 0x11});
  items[5] = item(ITEM_LAST_MODIFIED, {0xD4, 0xC3, 0xB2, 0xA1});
  items[6] = item(ITEM_UPLOAD_TIME, {0x0D, 0x0C, 0x0B, 0x0A});
  items[8] = item(ITEM_FILE_TYPE, {0xFE});
  items[9] = item(ITEM_BODY_CHECKSUM, {0x34, 0x12});
  items[10] = item(ITEM_HEADER_CHECKSUM, {0x78, 0x56});
  items[11] = item(ITEM_BODY_OFFSET, {0xBC, 0x9A});
  EXPECT_EQ(written(info), header_of(items));
}

// The title is an optional item, yet all eight extended items must precede it, the unset source
// and destination as items of length 0.
TEST(WriteHeader, OnlyTitleBringsTheWholeExtendedGroup) {
  header_info info = tool_record();
  info.title = "Hello";
  std::vector<bytes> items = extended_items("", "");
  items.push_back(item(ITEM_TITLE, text_bytes("Hello")));
  EXPECT_EQ(written(info), concat(mandatory_items(), items));
}

// What counts is whether the pointer is set, not whether the text has characters: an empty source
// still brings the group.
TEST(WriteHeader, EmptySourceAloneGivesExtendedGroupOnly) {
  header_info info = tool_record();
  info.source = "";
  EXPECT_EQ(written(info), concat(mandatory_items(), extended_items("", "")));
}

TEST(WriteHeader, ExpiryAndPriorityValues) {
  header_info info = tool_record();
  const std::uint32_t expire = 0x27B0C4E1;
  const std::uint8_t priority = 7;
  info.expire_time = &expire;
  info.priority = &priority;
  std::vector<bytes> items = extended_items("", "");
  // Spelled out byte by byte instead of through item(), so the layout is checked independently of
  // that helper: the id in two bytes, low byte first, then one length byte, then the value.
  // 0x27B0C4E1 becomes e1 c4 b0 27.
  items[6] = {0x17, 0x00, 0x04, 0xe1, 0xc4, 0xb0, 0x27};
  items[7] = {0x18, 0x00, 0x01, 0x07};
  EXPECT_EQ(written(info), concat(mandatory_items(), items));
}

// The title and keywords are set before the descriptions but expected after them, since the order
// belongs to the writer and not to the caller.
TEST(WriteHeader, OptionalItemsStandInTheirOwnOrder) {
  header_info info = tool_record();
  std::uint8_t compression = 2;
  const char bbs = 'B';
  info.source = "N0CALL";
  info.destination = "ALL";
  info.compression_type = &compression;
  info.bbs_message_type = &bbs;
  info.bid = "BID1";
  info.title = "T";
  info.keywords = "K";
  info.file_description = "FD";
  info.compression_description = "CD";
  info.user_filename = "C:\\DATA\\MSG.TXT";
  std::vector<bytes> items = extended_items("N0CALL", "ALL");
  items.push_back(item(ITEM_COMPRESSION_TYPE, {2}));
  // Raw bytes again: id 0x20, length 1, and 0x42, which is 'B'.
  items.push_back({0x20, 0x00, 0x01, 0x42});
  items.push_back(item(ITEM_BID, text_bytes("BID1")));
  items.push_back(item(ITEM_FILE_DESCRIPTION, text_bytes("FD")));
  items.push_back(item(ITEM_COMPRESSION_DESCRIPTION, text_bytes("CD")));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\DATA\\MSG.TXT")));
  items.push_back(item(ITEM_TITLE, text_bytes("T")));
  items.push_back(item(ITEM_KEYWORDS, text_bytes("K")));
  EXPECT_EQ(written(info), concat(mandatory_items(), items));
}

// Each optional value alone: the mandatory items, the whole extended group
// with empty texts and zeros, then that one item.
TEST(WriteHeader, EachOptionalValueAloneBringsTheExtendedGroup) {
  // Static, because the lambdas below must capture nothing to convert to plain function pointers.
  // The compression code is not const, as the record's pointer to it allows writing.
  static std::uint8_t compression = 2;
  static const char message_type = 'x';
  const struct {
    const char* what;
    void (*set)(header_info&);
    bytes item;
  } cases[] = {
      {"compression type", [](header_info& i) { i.compression_type = &compression; },
       item(ITEM_COMPRESSION_TYPE, {2})},
      {"message type", [](header_info& i) { i.bbs_message_type = &message_type; },
       item(ITEM_BBS_MESSAGE_TYPE, {'x'})},
      {"bid", [](header_info& i) { i.bid = "B1"; }, item(ITEM_BID, text_bytes("B1"))},
      {"title", [](header_info& i) { i.title = "T"; }, item(ITEM_TITLE, text_bytes("T"))},
      {"empty title", [](header_info& i) { i.title = ""; }, item(ITEM_TITLE, {})},
      {"keywords", [](header_info& i) { i.keywords = "k w"; },
       item(ITEM_KEYWORDS, text_bytes("k w"))},
      {"file description", [](header_info& i) { i.file_description = "fd"; },
       item(ITEM_FILE_DESCRIPTION, text_bytes("fd"))},
      {"compression description", [](header_info& i) { i.compression_description = "cd"; },
       item(ITEM_COMPRESSION_DESCRIPTION, text_bytes("cd"))},
      {"user file name", [](header_info& i) { i.user_filename = "u.txt"; },
       item(ITEM_USER_FILENAME, text_bytes("u.txt"))},
  };
  for (const auto& c : cases) {
    // A fresh record each time keeps the value set by one case out of the next.
    header_info info = tool_record();
    c.set(info);
    EXPECT_EQ(has_optional_values(info), 1) << c.what;
    // The answer covers only values set in the record itself, so it is 0 here even though the
    // written header will contain the extended group.
    EXPECT_EQ(has_extended_values(info), 0) << c.what;
    std::vector<bytes> items = extended_items("", "");
    items.push_back(c.item);
    EXPECT_EQ(written(info), concat(mandatory_items(), items)) << c.what;
  }
  // An extended value alone brings its group and no optional item.
  header_info info = tool_record();
  info.destination = "ALL";
  EXPECT_EQ(has_extended_values(info), 1);
  EXPECT_EQ(has_optional_values(info), 0);
  EXPECT_EQ(written(info), concat(mandatory_items(), extended_items("", "ALL")));
  EXPECT_EQ(has_optional_values(tool_record()), 0);
  EXPECT_EQ(has_extended_values(tool_record()), 0);
}

TEST(WriteHeader, TextsAreCutToTheirItems) {
  struct text_case {
    const char* name;
    bytes expected;
  };
  const text_case names[] = {
      {"AB", text_bytes("AB      ")},
      {"ABC", text_bytes("ABC     ")},
      {"ABCDEFGHIJ", text_bytes("ABCDEFGH")},
      {"", text_bytes("        ")},
  };
  // Each text goes into both names, so one expected value serves twice: "ABCDEFGHIJ" gives
  // "ABCDEFGH" in the 8-wide name and "ABC" in the 3-wide extension, while "AB" is padded with
  // blanks in both.
  for (const text_case& c : names) {
    header_info info = tool_record();
    info.file_name = c.name;
    info.file_ext = c.name;
    const bytes out = written(info);
    const auto at = [&out](std::size_t offset) { return out.begin() + static_cast<long>(offset); };
    EXPECT_EQ(bytes(at(FILE_NAME_AT), at(FILE_NAME_AT + WIDTH_FILE_NAME)), c.expected) << c.name;
    EXPECT_EQ(bytes(at(FILE_EXT_AT), at(FILE_EXT_AT + WIDTH_FILE_EXT)),
              bytes(c.expected.begin(), c.expected.begin() + WIDTH_FILE_EXT))
        << c.name;
  }
  header_info info = tool_record();
  // Null names are written as blanks, the same as the blank texts of tool_record.
  info.file_name = nullptr;
  info.file_ext = nullptr;
  EXPECT_EQ(written(info), written(tool_record()));

  // A length byte can state at most 255, so 300 characters are cut to that. The title behind it
  // proves that the next item starts right after the cut text.
  const std::string long_source(300, 's');
  info.source = long_source.c_str();
  info.title = "T";
  std::vector<bytes> items = extended_items(std::string(255, 's'), "");
  items.push_back(item(ITEM_TITLE, text_bytes("T")));
  EXPECT_EQ(written(info), concat(mandatory_items(), items));
}

// Every value at its longest: the header is as long as the library says
// the longest it writes is, which bounds the body an upload can hold.
TEST(WriteHeader, TheLongestHeader) {
  const std::string full(300, 'x');
  const std::uint32_t expire = 1;
  const std::uint8_t byte = 1;
  std::uint8_t compression = 1;
  header_info info = tool_record();
  info.source = info.destination = info.bid = info.title = info.keywords = full.c_str();
  info.file_description = info.compression_description = info.user_filename = full.c_str();
  info.expire_time = &expire;
  info.priority = &byte;
  info.compression_type = &compression;
  // The field points to a single character, so only the 'P' is written, not the terminating zero.
  info.bbs_message_type = "P";
  const bytes out = written(info);
  // The sum is 80 for the mandatory header, 8 texts of 3 + 255 bytes, which is 2064, and 48 for
  // the remaining fixed-size items: 80 + 2064 + 48 = 2192.
  EXPECT_EQ(out.size(), LARGEST_WRITTEN_HEADER);
  EXPECT_EQ(LARGEST_WRITTEN_HEADER, 2192u);
}

TEST(WriteHeader, NoStreamWritesNothing) {
  EXPECT_EQ(write_header(tool_record(), nullptr), RESULT_FAILED);
}

TEST(WriteHeader, FailedLastByteIsReported) {
  // A stream open only for reading refuses every write.
  file_ptr f = read_only_stream();
  ASSERT_TRUE(f);
  EXPECT_EQ(write_header(tool_record(), f.get()), RESULT_FAILED);
  // The error flag shows that a write was really attempted and refused by the stream.
  EXPECT_TRUE(std::ferror(f.get()));
}

TEST(WriteHeader, WritesAtTheStreamPositionAndStaysBehindIt) {
  file_ptr f = stream_with(text_bytes("xyz"));
  std::fseek(f.get(), 0, SEEK_END);
  ASSERT_EQ(write_header(tool_record(), f.get()), RESULT_OK);
  // 3 bytes of text and 80 of header: the position is left where a body would follow.
  EXPECT_EQ(std::ftell(f.get()), 83);
  bytes expected = text_bytes("xyz");
  const bytes header = header_of(mandatory_items());
  expected.insert(expected.end(), header.begin(), header.end());
  EXPECT_EQ(contents_of(f.get()), expected);
}

// The upload made in memory is the one that the stream's steps make
// (write_header, the body behind it, finish_header_at), byte for byte.
TEST(MakeUpload, EqualsTheStreamsSteps) {
  const std::uint32_t expires = 0x01020304;
  const std::uint8_t priority = 3;
  std::uint8_t compression = 255;
  header_info full = tool_record();
  full.source = "N0CALL";
  full.destination = "ALL";
  full.expire_time = &expires;
  full.priority = &priority;
  full.compression_type = &compression;
  full.compression_description = "zoo";
  full.bbs_message_type = "P";
  full.title = "A title";
  full.keywords = "k w";
  full.user_filename = "hello.txt";
  const std::string long_title(300, 't');
  header_info cut = tool_record();
  cut.title = long_title.c_str();
  const struct {
    const char* what;
    header_info info;
  } records[] = {{"the tool's cleared record", tool_record()},
                 {"every value set", full},
                 {"a title cut to its item", cut}};
  // 0 covers the empty body, and 70000 is above 65535, so its size no longer fits in the low two
  // bytes of the size item.
  const std::size_t sizes[] = {0, 1, 3, 70000};
  for (const auto& r : records)
    for (const std::size_t size : sizes) {
      bytes body(size);
      // Multiplying by 7, an odd number, runs through all 256 byte values before repeating, so
      // misplaced blocks or bytes are likely to be noticed.
      for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<unsigned char>(i * 7);
      file_ptr f(std::tmpfile());
      ASSERT_EQ(write_header(r.info, f.get()), RESULT_OK);
      if (size) std::fwrite(body.data(), 1, size, f.get());
      // The same time is passed to both routes; with the current time the two results could differ
      // by a second.
      ASSERT_EQ(finish_header_at(f.get(), 0x12345678), RESULT_OK);
      const bytes streamed = contents_of(f.get());

      const std::vector<unsigned char> made = make_upload_at(r.info, body.data(), size, 0x12345678);
      EXPECT_EQ(made, streamed) << r.what << ", " << size;
      EXPECT_EQ(upload_length(r.info, size), streamed.size()) << r.what << ", " << size;
      // Exactly as long as the upload, the least room that must be accepted.
      bytes room(streamed.size());
      EXPECT_EQ(write_upload(r.info, body.data(), size, 0x12345678, room.data(), room.size()),
                RESULT_OK)
          << r.what << ", " << size;
      EXPECT_EQ(room, streamed) << r.what << ", " << size;
    }
}

TEST(MakeUpload, RoomTooShortOrASizeTooLargeWritesNothing) {
  const header_info info = tool_record();
  const bytes body = text_bytes("abc");
  const std::size_t length = upload_length(info, body.size());
  ASSERT_EQ(length, 83u);
  // The 0xEE filling makes any stray write visible in the comparisons below.
  bytes out(length, 0xEE);
  EXPECT_EQ(write_upload(info, body.data(), body.size(), 0, out.data(), length - 1), RESULT_FAILED);
  EXPECT_EQ(out, bytes(length, 0xEE));
  EXPECT_EQ(write_upload(info, body.data(), body.size(), 0, nullptr, length), RESULT_FAILED);
  // A body past what 32 bits state is refused before a byte of it is read.
  const std::size_t too_long = std::size_t{0xFFFFFFFF} - 80 + 1;
  // The body length plus the 80 header bytes is 4294967296, one more than 32 bits can hold. The
  // real body has 3 bytes, so reading it at that length would run out of bounds.
  EXPECT_EQ(write_upload(info, body.data(), too_long, 0, out.data(), out.size()), RESULT_FAILED);
  EXPECT_TRUE(make_upload_at(info, body.data(), too_long, 0).empty());
  EXPECT_EQ(out, bytes(length, 0xEE));
}

}  // namespace
