// The C interface over the check: the same verdicts, faults and items as
// the C++ one, hostile inputs answered with a status, and every pointer
// handed out living as long as its report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <upwrap/check.h>
#include <upwrap/upload_header.h>
#include <upwrap/upwrap.h>
#include "fixtures.h"

using namespace upwrap;

namespace {

// The common sample for these tests. Others rely on its details: the three items added here must
// stay last and in this order for the typed-items test, and the body must stay the eight bytes
// "the body" for the descriptor test.
bytes good_upload() {
  std::vector<bytes> items = mandatory_items();
  items.push_back(item(ITEM_TITLE, text_bytes("Hello")));
  items.push_back(item(ITEM_USER_FILENAME, text_bytes("C:\\UP\\MSG.TXT")));
  // An id outside the named ones, so that the key made from the number, item_0x1234, and the
  // raw-bytes kind are exercised as well.
  items.push_back(item(0x1234, {1, 2, 3}));
  return finished(items, text_bytes("the body"));
}

// Each input through upw_check_bytes against check_upload over the same
// bytes: verdict, truncation, body, every fault's code and text.
TEST(CInterface, TheSameFindingsAsTheCheck) {
  std::vector<bytes> twice = mandatory_items();
  twice.push_back(item(ITEM_TITLE, text_bytes("one")));
  twice.push_back(item(ITEM_TITLE, text_bytes("two")));
  std::vector<bytes> wrong = mandatory_items();
  // A priority item with no value bytes at all, which gives the row for a wrong length.
  wrong.push_back(item(ITEM_PRIORITY, {}));
  bytes longer = good_upload();
  // Added after the upload was finished, so the header still describes a body one byte shorter
  // than the one present.
  longer.push_back('!');
  bytes huge_header = {0xAA, 0x55};
  // Two opening bytes and 65,533 fillers make 65,535.
  while (huge_header.size() < 65535)
    huge_header.push_back(0x20);
  const struct {
    const char* what;
    bytes data;
  } rows[] = {
      {"empty", {}},
      {"one byte", {0xAA}},
      {"good", good_upload()},
      {"a header of 65,535 bytes without an end", huge_header},
      {"an item twice", finished(twice, {'x'})},
      {"a wrong length", finished(wrong, {'x'})},
      {"a body longer than claimed", longer},
  };
  for (const auto& row : rows) {
    upw_report* report = nullptr;
    // The empty row passes an explicit null with length 0, which must be accepted; data() of an
    // empty vector may or may not be null. The assertion stops the test here because everything
    // below reads the report.
    ASSERT_EQ(
        upw_check_bytes(row.data.empty() ? nullptr : row.data.data(), row.data.size(), &report),
        UPW_OK)
        << row.what;
    // Items are kept (true) so that the C++ check runs over the same bytes as fully as the C one.
    const check_report expected = check_upload(row.data.data(), row.data.size(), true);
    int code = -1;
    EXPECT_EQ(upw_verdict(report, &code), UPW_OK);
    EXPECT_EQ(code, verdict_of(expected)) << row.what;
    // Starts at -1, which matches neither 0 nor 1, so a call that returned UPW_OK without writing
    // its result would be noticed.
    int truncated = -1;
    EXPECT_EQ(upw_truncated(report, &truncated), UPW_OK);
    EXPECT_EQ(truncated, expected.truncated ? 1 : 0) << row.what;
    unsigned long long length = 0;
    unsigned sum = 0;
    EXPECT_EQ(upw_body(report, &length, &sum), UPW_OK);
    EXPECT_EQ(length, expected.body_length) << row.what;
    EXPECT_EQ(sum, expected.body_sum) << row.what;
    std::size_t faults = 0;
    EXPECT_EQ(upw_fault_count(report, &faults), UPW_OK);
    // Must hold before the loop, which uses the same index into expected.faults.
    ASSERT_EQ(faults, expected.faults.size()) << row.what;
    for (std::size_t i = 0; i < faults; ++i) {
      int fault_code = 0;
      const char* text = nullptr;
      EXPECT_EQ(upw_fault(report, i, &fault_code, &text), UPW_OK);
      EXPECT_EQ(fault_code, expected.faults[i].code) << row.what;
      EXPECT_EQ(std::string(text), expected.faults[i].text) << row.what;
      const std::size_t* offsets = nullptr;
      std::size_t named = 0;
      EXPECT_EQ(upw_fault_offsets(report, i, &offsets, &named), UPW_OK);
      // The offsets come as a pointer and a count; copying them into a vector compares their
      // number and values in one step.
      EXPECT_EQ(std::vector<std::size_t>(offsets, offsets + named), expected.faults[i].offsets)
          << row.what;
    }
    int unused = 0;
    const char* none = nullptr;
    // The index equal to the count is the first one past the end. For a report without faults that
    // is index 0.
    EXPECT_EQ(upw_fault(report, faults, &unused, &none), UPW_BAD_ARGUMENT) << row.what;
    // Freed only after the last use of the texts and offsets, which point into the report.
    upw_report_free(report);
  }
}

// An item as kvt --json gives it: id, offset, catalogue name, key, and
// its value typed by its kind.
TEST(CInterface, ItemsTypedAsTheLibraryTypesThem) {
  const bytes file = good_upload();
  upw_report* report = nullptr;
  ASSERT_EQ(upw_check_bytes(file.data(), file.size(), &report), UPW_OK);
  std::size_t count = 0;
  ASSERT_EQ(upw_item_count(report, &count), UPW_OK);
  const check_report expected = check_upload(file.data(), file.size(), true);
  // Equal counts make expected.items[i] valid throughout the loop.
  ASSERT_EQ(count, expected.items.size());
  // Every item as key=kind:value, one a line.
  std::string seen;
  for (std::size_t i = 0; i < count; ++i) {
    upw_item item{};
    ASSERT_EQ(upw_item_at(report, i, &item), UPW_OK);
    EXPECT_EQ(item.id, expected.items[i].id);
    EXPECT_EQ(item.offset, expected.items[i].offset);
    // The C struct's id is narrowed to the 16 bits that the C++ functions take.
    EXPECT_EQ(std::string(item.key), item_key(static_cast<std::uint16_t>(item.id)));
    const char* name = item_name(static_cast<std::uint16_t>(item.id));
    // Only whether a name exists is compared, since an item without a catalogue name has a null
    // one.
    EXPECT_EQ(item.name == nullptr, name == nullptr);
    EXPECT_EQ(bytes(item.bytes, item.bytes + item.length), expected.items[i].value);
    // The kind is written as its number, so a title of "Hello" becomes "title=3:Hello". Numbers
    // and times are then shown from the number field, other kinds from value and its length, which
    // lets the value hold any bytes.
    std::string shown = std::string(item.key) + "=" + std::to_string(item.kind) + ":";
    if (item.kind == UPW_VALUE_NUMBER || item.kind == UPW_VALUE_TIME)
      shown += std::to_string(item.number);
    else if (item.value)
      shown += std::string(reinterpret_cast<const char*>(item.value), item.value_length);
    seen += shown + "\n";
  }
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "file_number=1:0");
  // The leading line end ties the match to the start of a line, so a longer key ending in
  // create_date could not satisfy it.
  EXPECT_NE(seen.find("\ncreate_date=2:665409600\n"), std::string::npos) << seen;
  const std::string last =
      "\ntitle=3:Hello\nuser_filename=3:C:\\UP\\MSG.TXT\nitem_0x1234=4:\x01\x02\x03\n";
  // Without this, the subtraction below could wrap around for a short result and substr would
  // throw.
  ASSERT_GE(seen.size(), last.size());
  EXPECT_EQ(seen.substr(seen.size() - last.size()), last);
  upw_item past{};
  EXPECT_EQ(upw_item_at(report, count, &past), UPW_BAD_ARGUMENT);
  upw_report_free(report);
}

// Null pointers and bad descriptors are statuses, never a crash.
TEST(CInterface, WhatCannotBeDoneIsAStatus) {
  upw_report* report = nullptr;
  // Null is refused here because the length is 3; with length 0 it is a valid empty input. The
  // report pointer must stay null after the refusal.
  EXPECT_EQ(upw_check_bytes(nullptr, 3, &report), UPW_BAD_ARGUMENT);
  EXPECT_EQ(report, nullptr);
  const unsigned char one = 0xAA;
  EXPECT_EQ(upw_check_bytes(&one, 1, nullptr), UPW_BAD_ARGUMENT);
  EXPECT_EQ(upw_check_fd(-1, -1, &report), UPW_BAD_ARGUMENT);
  // A number that could be a descriptor but is not expected to be open, so the failure comes from
  // reading. It also shows that -1 for the body's descriptor is not a bad argument in itself.
  EXPECT_EQ(upw_check_fd(987654, -1, &report), UPW_IO_FAILED);
  int code = 0;
  EXPECT_EQ(upw_verdict(nullptr, &code), UPW_BAD_ARGUMENT);
  std::size_t count = 0;
  EXPECT_EQ(upw_item_count(nullptr, &count), UPW_BAD_ARGUMENT);
  // Freeing null must do nothing, like free().
  upw_report_free(nullptr);
  EXPECT_EQ(std::string(upw_version()), version());
  EXPECT_NE(std::string(upw_status_text(UPW_IO_FAILED)), upw_status_text(UPW_NO_MEMORY));
  // A status outside the known ones gets the text of the general failure.
  EXPECT_EQ(std::string(upw_status_text(99)), upw_status_text(UPW_FAILED));
}

// An upload made from C: the same bytes as make_upload_at makes of the same
// values, and accepted by the check.
TEST(CInterface, AnUploadMadeFromC) {
  upw_upload_info info;
  ASSERT_EQ(upw_upload_init(&info), UPW_OK);
  info.create_time = 665409600;
  info.file_type = 255;
  const unsigned char compression = 0;
  // Given by address, as is the expiry time, so the variables must outlive the calls that use
  // info.
  info.compression_type = &compression;
  const unsigned long expires = 700000000;
  info.expire_time = &expires;
  info.source = "N0CALL";
  info.destination = "ALL";
  info.title = "Hello";
  info.user_filename = "hello.txt";
  const unsigned char body[] = {'h', 'i', '\n'};
  std::size_t length = 0;
  ASSERT_EQ(upw_upload_length(&info, sizeof body, &length), UPW_OK);
  // One byte more than needed, so that written == length proves the count is the upload's size and
  // not the buffer's.
  bytes made(length + 1, 0xEE);
  std::size_t written = 0;
  ASSERT_EQ(
      upw_make_upload(&info, body, sizeof body, 700000123, made.data(), made.size(), &written),
      UPW_OK);
  ASSERT_EQ(written, length);
  // Drops the spare byte, which would otherwise make the comparison with make_upload_at fail.
  made.resize(written);

  header_info same;
  same.create_time = 665409600;
  same.file_type = 255;
  std::uint8_t same_compression = 0;
  same.compression_type = &same_compression;
  const std::uint32_t same_expires = 700000000;
  same.expire_time = &same_expires;
  same.source = "N0CALL";
  same.destination = "ALL";
  same.title = "Hello";
  same.user_filename = "hello.txt";
  // Both sides get the same time, 700000123, as an argument; with different times the bytes need
  // not agree.
  EXPECT_EQ(made, make_upload_at(same, body, sizeof body, 700000123));
  EXPECT_EQ(verdict_of(check_upload(made.data(), made.size(), false)), CHECK_ACCEPTED);

  // What cannot be made is a status, and nothing is written.
  bytes short_room(length - 1, 0xEE);
  // The room is one byte too small. The 0xEE filling, compared afterwards, shows that not even a
  // part was written.
  EXPECT_EQ(
      upw_make_upload(&info, body, sizeof body, 1, short_room.data(), short_room.size(), &written),
      UPW_BAD_ARGUMENT);
  EXPECT_EQ(short_room, bytes(length - 1, 0xEE));
  EXPECT_EQ(upw_make_upload(&info, nullptr, 3, 1, made.data(), made.size(), &written),
            UPW_BAD_ARGUMENT);
  // One past the largest value of a byte; 255 was accepted above.
  info.file_type = 256;
  EXPECT_EQ(upw_upload_length(&info, sizeof body, &length), UPW_BAD_ARGUMENT);
  // Each bad value is put back to a valid one, so that the next refusal has a single cause.
  info.file_type = 0;
  // Where unsigned long has 32 bits, as on Windows, 2^32 cannot be passed at all, so the case is
  // left out.
  if (sizeof(unsigned long) > 4) {
    info.create_time = static_cast<unsigned long>(std::uint64_t{1} << 32);
    EXPECT_EQ(upw_upload_length(&info, sizeof body, &length), UPW_BAD_ARGUMENT);
    info.create_time = 0;
  }
  if (sizeof(std::size_t) > 4) {
    // A body of 4,294,967,295 bytes with any header before it comes to more than 32 bits can
    // count.
    EXPECT_EQ(upw_upload_length(&info, std::size_t{0xFFFFFFFF}, &length), UPW_BAD_ARGUMENT);
  }
  EXPECT_EQ(upw_upload_length(nullptr, 0, &length), UPW_BAD_ARGUMENT);
}

#if !defined(_WIN32)
// From a descriptor, with the body written to another: the same verdict,
// and the body's bytes; the caller's descriptors stay open.
TEST(CInterface, ADescriptorAndTheBodyOut) {
  const bytes file = good_upload();
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), in), file.size());
  // The check reads the descriptor beneath the stream, so bytes still in the stream's buffer would
  // be missed; the rewind then puts the shared position back to the start.
  std::fflush(in);
  std::rewind(in);
  upw_report* report = nullptr;
  ASSERT_EQ(upw_check_fd(fileno(in), fileno(out), &report), UPW_OK);
  int code = -1;
  upw_verdict(report, &code);
  EXPECT_EQ(code, 0);
  upw_report_free(report);
  // The body was written through the descriptor, which left the shared position behind it.
  std::rewind(out);
  char body[64] = {};
  // Up to 64 bytes are asked for and exactly 8 must come, so nothing follows the body. The
  // zero-filled rest of the array ends the string compared next.
  EXPECT_EQ(std::fread(body, 1, sizeof body, out), 8u);
  EXPECT_EQ(std::string(body), "the body");
  std::fclose(in);
  std::fclose(out);
}
#endif

}  // namespace
