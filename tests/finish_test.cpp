#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <upwrap/check.h>
#include "test_streams.h"

using namespace upwrap;

namespace {

constexpr std::uint32_t FINISH_TIME = 0x27A9589A;

// The header is taken by value, so a caller's own copy stays as built and can be compared with the
// result later.
bytes with_body(bytes header, const bytes& body) {
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

TEST(FinishHeader, WorkedExample) {
  file_ptr f = stream_with(with_body(header_of(mandatory_items()), text_bytes("abc")));
  ASSERT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_OK);
  EXPECT_EQ(contents_of(f.get()), WORKED_EXAMPLE);
}

TEST(FinishHeader, ComputedValuesOverBodiesOfEverySize) {
  const std::size_t sizes[] = {0, 1, 3, 499, 1008, 2016, 1009, 65536, 70000};
  for (std::size_t size : sizes) {
    bytes body(size);
    for (std::size_t i = 0; i < size; ++i)
      body[i] = static_cast<unsigned char>(0xFF - i % 7);
    const bytes header = header_of(mandatory_items());
    file_ptr f = stream_with(with_body(header, body));
    ASSERT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_OK) << size;
    const bytes out = contents_of(f.get());
    ASSERT_EQ(out.size(), header.size() + size) << size;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), out.begin() + 80)) << size;
    EXPECT_EQ(le32(out, FILE_SIZE_AT), out.size()) << size;
    EXPECT_EQ(le32(out, MODIFIED_AT), FINISH_TIME) << size;
    EXPECT_EQ(le16(out, OFFSET_AT), 80) << size;
    // The 499-byte body repeats 255 down to 249 and adds up to 125753, so its field must hold
    // 125753 - 65536 = 60217.
    std::uint32_t body_sum = 0;
    for (unsigned char b : body)
      body_sum += b;
    EXPECT_EQ(le16(out, BODY_SUM_AT), body_sum % 65536) << size;  // passes 65535 from 258 bytes on
    std::uint32_t header_sum = 0;
    for (std::size_t i = 0; i < 80; ++i)
      header_sum += out[i];
    // The header checksum leaves out its own two bytes but takes in the other four values as
    // finished. In the worked example the 80 bytes add up to 1954; less 0xCE and 0x06 that is
    // 1742, stored as 0x06CE.
    header_sum -= std::uint32_t{out[HEADER_SUM_AT]} + out[HEADER_SUM_AT + 1];
    EXPECT_EQ(le16(out, HEADER_SUM_AT), header_sum % 65536) << size;
    // Only the five values differ from what was written.
    for (std::size_t i = 0; i < 80; ++i) {
      const bool computed =
          (i >= FILE_SIZE_AT && i < FILE_SIZE_AT + 4) ||
          (i >= MODIFIED_AT && i < MODIFIED_AT + 4) || (i >= BODY_SUM_AT && i < BODY_SUM_AT + 2) ||
          (i >= HEADER_SUM_AT && i < HEADER_SUM_AT + 2) || (i >= OFFSET_AT && i < OFFSET_AT + 2);
      if (!computed) {
        EXPECT_EQ(out[i], header[i]) << size << " at " << i;
      }
    }
  }
}

// Given the body's length and sum, the finishing writes what it would have
// found by reading the body, and refuses a length that is not the file's
// (the file left as it was), or a wrong sum it cannot see, stored as given.
TEST(FinishHeader, WithTheSumMadeDuringTheCopy) {
  const std::size_t sizes[] = {0, 1, 3, 65536, 200001};
  for (const std::size_t size : sizes) {
    bytes body(size);
    for (std::size_t i = 0; i < size; ++i)
      body[i] = static_cast<unsigned char>(i * 37 + i / 999);
    const bytes file = with_body(header_of(mandatory_items()), body);
    file_ptr read = stream_with(file);
    ASSERT_EQ(finish_header_at(read.get(), FINISH_TIME), RESULT_OK) << size;
    const std::uint16_t sum = add_to_checksum(0, body.data(), body.size());
    file_ptr given = stream_with(file);
    ASSERT_EQ(finish_header_summed(given.get(), size, sum, FINISH_TIME), RESULT_OK) << size;
    EXPECT_EQ(contents_of(given.get()), contents_of(read.get())) << size;
    for (const std::uint64_t wrong : {size + 1, size ? size - 1 : 7}) {
      file_ptr refused = stream_with(file);
      EXPECT_EQ(finish_header_summed(refused.get(), wrong, sum, FINISH_TIME), RESULT_FAILED)
          << size << " as " << wrong;
      EXPECT_EQ(contents_of(refused.get()), file) << size << " as " << wrong;
    }
  }
}

TEST(FinishHeader, EmptyBody) {
  file_ptr f = stream_with(header_of(mandatory_items()));
  ASSERT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_OK);
  const bytes out = contents_of(f.get());
  EXPECT_EQ(le32(out, FILE_SIZE_AT), 80u);
  EXPECT_EQ(le16(out, OFFSET_AT), 80);
  EXPECT_EQ(le16(out, BODY_SUM_AT), 0);
}

// A length is one byte, so 255 is the longest value. Four such titles, 258 bytes each with id and
// length, bring the header to 1112 bytes, and the offset must follow that end.
TEST(FinishHeader, LongHeaderIsWrittenBackWhole) {
  std::vector<bytes> items = mandatory_items();
  for (int i = 0; i < 4; ++i)
    items.push_back(item(ITEM_TITLE, bytes(255, 't')));
  const bytes header = header_of(items);
  file_ptr f = stream_with(with_body(header, text_bytes("body")));
  ASSERT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_OK);
  const bytes out = contents_of(f.get());
  EXPECT_EQ(le16(out, OFFSET_AT), header.size());
  EXPECT_EQ(out.size(), header.size() + 4);
  EXPECT_TRUE(std::equal(header.begin() + 80, header.end(), out.begin() + 80));
}

TEST(FinishHeader, FaultyHeadersAreLeftUntouched) {
  // The positions erased or replaced below rest on the order of the library's table: 3 is the file
  // size, 5 last modified, 10 the header checksum. If that order changes, these cases damage other
  // items than their names say.
  std::vector<bytes> no_size = mandatory_items();
  no_size.erase(no_size.begin() + 3);
  std::vector<bytes> short_time = mandatory_items();
  short_time[5] = item(ITEM_LAST_MODIFIED, {0, 0});
  std::vector<bytes> no_header_sum = mandatory_items();
  no_header_sum.erase(no_header_sum.begin() + 10);
  std::vector<bytes> none = {};
  // An end item with a length, then the items after it: the chain and the
  // item access would disagree on where the header ends.
  std::vector<bytes> stray_end = {item(ITEM_END, {9, 9})};
  for (const bytes& i : mandatory_items())
    stray_end.push_back(i);
  // The items after the magic stay whole, so the changed byte is the one reason to refuse this
  // file.
  bytes wrong_magic = header_of(mandatory_items());
  wrong_magic[0] = 0xAB;
  const struct {
    const char* what;
    bytes data;
    int result;
  } cases[] = {
      {"no file size", with_body(header_of(no_size), text_bytes("abc")), RESULT_FAILED},
      {"two-byte last modified", with_body(header_of(short_time), text_bytes("abc")),
       RESULT_TOO_SHORT},
      {"no header checksum", with_body(header_of(no_header_sum), text_bytes("abc")),
       RESULT_TOO_SHORT},
      {"no items at all", header_of(none), -6},
      {"an end item ahead of the items", with_body(header_of(stray_end), text_bytes("abc")),
       RESULT_FAILED},
      {"wrong magic", wrong_magic, RESULT_FAILED},
      {"empty file", {}, RESULT_FAILED},
  };
  for (const auto& c : cases) {
    file_ptr f = stream_with(c.data);
    EXPECT_EQ(finish_header_at(f.get(), FINISH_TIME), c.result) << c.what;
    // Catches a header finished in part: without a header checksum item, the size, time and body
    // sum still have places they could have been written to.
    EXPECT_EQ(contents_of(f.get()), c.data) << c.what;
  }
}

// The stream would take the write; nothing is written all the same.
TEST(FinishHeader, ReadErrorInTheBodyWritesNothingBack) {
  // The file is 5080 bytes long, so a failure at 3000 falls after the 80 header bytes and before
  // the body's end.
  const bytes data = with_body(header_of(mandatory_items()), bytes(5000, 1));
  std::size_t written = 0;
  file_ptr f = failing_stream(data, 3000, &written);
  if (!f) GTEST_SKIP() << "no stream with failing reads on this system";
  EXPECT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_FAILED);
  // Bytes still held in the stream's buffer would not be counted, and a count of 0 would prove
  // nothing.
  std::fflush(f.get());
  EXPECT_EQ(written, 0u);
  // The same stream without the failure is finished: the write does reach it.
  std::size_t clean_writes = 0;
  // One past the end is a point that reading never reaches. The count is checked without a flush,
  // so the header must have reached the stream when the call returns.
  file_ptr clean = failing_stream(data, data.size() + 1, &clean_writes);
  EXPECT_EQ(finish_header_at(clean.get(), FINISH_TIME), RESULT_OK);
  EXPECT_EQ(clean_writes, 80u);
}

TEST(FinishHeader, FinishingAgainAtTheSameTimeChangesNothing) {
  file_ptr f = stream_with(WORKED_EXAMPLE);
  ASSERT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_OK);
  EXPECT_EQ(contents_of(f.get()), WORKED_EXAMPLE);
  bytes longer = finished(mandatory_items(), bytes(70000, 0xEE), FINISH_TIME);
  ASSERT_FALSE(longer.empty());
  file_ptr g = stream_with(longer);
  ASSERT_EQ(finish_header_at(g.get(), FINISH_TIME), RESULT_OK);
  EXPECT_EQ(contents_of(g.get()), longer);
}

#if !defined(_WIN32)
// A size that 32 bits cannot hold is refused, and the file is left as it
// was; the file is sparse, so no disk is used.
TEST(FinishHeader, AFileTooLongToStateItsSize) {
  const bytes header = header_of(mandatory_items());
  file_ptr f(std::tmpfile());
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), f.get()), header.size());
  ASSERT_EQ(std::fflush(f.get()), 0);
  constexpr off_t LENGTH = off_t{0x100000000LL} + 1;
  ASSERT_EQ(ftruncate(fileno(f.get()), LENGTH), 0);
  EXPECT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_FAILED);
  std::rewind(f.get());
  bytes start(header.size());
  ASSERT_EQ(std::fread(start.data(), 1, start.size(), f.get()), start.size());
  EXPECT_EQ(start, header);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f.get()), &st), 0);
  EXPECT_EQ(st.st_size, LENGTH);
}
#endif

#if !defined(_WIN32)
// A stream opened for appending writes every value at the file's end, behind
// the body: finishing refuses it and leaves the file as it was.
TEST(FinishHeader, AnAppendingStreamIsRefused) {
  std::string path = testing::TempDir() + "upwrap-append-XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  const bytes file = with_body(header_of(mandatory_items()), text_bytes("abc"));
  {
    file_ptr f(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f.get()), file.size());
  }
  {
    file_ptr f(std::fopen(path.c_str(), "a+b"));
    ASSERT_TRUE(f);
    EXPECT_EQ(finish_header_at(f.get(), FINISH_TIME), RESULT_FAILED);
  }
  file_ptr f(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(f);
  EXPECT_EQ(contents_of(f.get()), file);
  std::remove(path.c_str());
}
#endif

// Every function that takes a stream answers its failure value for none.
TEST(NullStreams, AnswerTheirFailureValues) {
  EXPECT_EQ(finish_header(nullptr), RESULT_FAILED);
  EXPECT_EQ(finish_header_at(nullptr, FINISH_TIME), RESULT_FAILED);
  std::uint16_t length = 7;
  EXPECT_FALSE(load_header(nullptr, &length).bytes);
  read_result result = READ_DONE;
  EXPECT_FALSE(read_header(nullptr, result).bytes);
  EXPECT_EQ(result, READ_FAILED);
  EXPECT_EQ(is_header_file(nullptr), 0);
  const check_report report = check_upload(nullptr, true);
  EXPECT_EQ(verdict_of(report), CHECK_UNREADABLE);
  header_info info;
  clear_header_info(info);
  EXPECT_EQ(write_header(info, nullptr), RESULT_FAILED);
  // The item writers write nothing, and do not fail.
  const std::uint8_t byte = 1;
  put_item_id(nullptr, 1);
  put_long(nullptr, 1);
  put_long_item(1, ITEM_FILE_SIZE, nullptr);
  put_byte_item(&byte, ITEM_SEU_FLAG, nullptr);
  put_text_item("x", ITEM_TITLE, nullptr);
  put_counted_text("x", ITEM_TITLE, nullptr);
}

TEST(AddToChecksum, MatchesAPlainSumAtEveryLengthAndAlignment) {
  // The largest start and count used below, 15 and 4985, end exactly at the last byte.
  bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(0xFF - i * 13);
  for (std::size_t start : {0u, 1u, 7u, 15u}) {
    // Both sides of each width the sum takes at once: 16 and 64 bytes (SSE2),
    // 128 (AVX2, where the processor has it).
    for (std::size_t count : {0u,   1u,   15u,  16u,  17u,  31u,  33u,  63u,  64u,   65u,  127u,
                              128u, 129u, 191u, 192u, 255u, 256u, 257u, 258u, 1000u, 4985u}) {
      // Starting just under 65536 makes the sum wrap at once: a single byte of 255 gives 65775,
      // reduced to 239. The plain sum stays far below 32 bits, so one reduction at the end is
      // enough.
      std::uint32_t plain = 0xFFF0;
      for (std::size_t i = 0; i < count; ++i)
        plain += data[start + i];
      EXPECT_EQ(add_to_checksum(0xFFF0, data.data() + start, count), plain % 65536)
          << start << " " << count;
    }
  }
}

}  // namespace
