// Every constant of the library's interface with its value: ids, kinds,
// widths, codes, results and limits are compiled into the programs built
// on it, so none may change but on purpose, with the ABI's baseline and
// the major version.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <upwrap/check.h>

using namespace upwrap;

namespace {

// One constant in two forms: as the library's headers define it in this build, and as the number
// written out by hand. Both are long long, which holds the negative results and the largest limit
// alike, so constants of different types compare without a change of sign.
struct pinned {
  const char* name;
  long long value;
  // Must stay a literal. A number taken from another library constant would move along with it,
  // and the comparison would then prove nothing.
  long long fixed;
};

TEST(Interface, EveryConstantKeepsItsValue) {
  // A constant is checked only once it has a row here, so a new one needs its row added by hand.
  // Values are unique within a family, not across them: RESULT_FAILED and READ_NO_MAGIC are both
  // -1.
  const pinned constants[] = {
      {"RESULT_OK", RESULT_OK, 0},
      {"RESULT_FAILED", RESULT_FAILED, -1},
      {"RESULT_TOO_SHORT", RESULT_TOO_SHORT, -2},
      {"ITEM_END", ITEM_END, 0x00},
      {"ITEM_FILE_NUMBER", ITEM_FILE_NUMBER, 0x01},
      {"ITEM_FILE_NAME", ITEM_FILE_NAME, 0x02},
      {"ITEM_FILE_EXT", ITEM_FILE_EXT, 0x03},
      {"ITEM_FILE_SIZE", ITEM_FILE_SIZE, 0x04},
      {"ITEM_CREATE_TIME", ITEM_CREATE_TIME, 0x05},
      {"ITEM_LAST_MODIFIED", ITEM_LAST_MODIFIED, 0x06},
      {"ITEM_SEU_FLAG", ITEM_SEU_FLAG, 0x07},
      {"ITEM_FILE_TYPE", ITEM_FILE_TYPE, 0x08},
      {"ITEM_BODY_CHECKSUM", ITEM_BODY_CHECKSUM, 0x09},
      {"ITEM_HEADER_CHECKSUM", ITEM_HEADER_CHECKSUM, 0x0A},
      {"ITEM_BODY_OFFSET", ITEM_BODY_OFFSET, 0x0B},
      {"ITEM_SOURCE", ITEM_SOURCE, 0x10},
      {"ITEM_AX25_UPLOADER", ITEM_AX25_UPLOADER, 0x11},
      {"ITEM_UPLOAD_TIME", ITEM_UPLOAD_TIME, 0x12},
      {"ITEM_DOWNLOAD_COUNT", ITEM_DOWNLOAD_COUNT, 0x13},
      {"ITEM_DESTINATION", ITEM_DESTINATION, 0x14},
      {"ITEM_AX25_DOWNLOADER", ITEM_AX25_DOWNLOADER, 0x15},
      {"ITEM_DOWNLOAD_TIME", ITEM_DOWNLOAD_TIME, 0x16},
      {"ITEM_EXPIRE_TIME", ITEM_EXPIRE_TIME, 0x17},
      {"ITEM_PRIORITY", ITEM_PRIORITY, 0x18},
      {"ITEM_COMPRESSION_TYPE", ITEM_COMPRESSION_TYPE, 0x19},
      {"ITEM_BBS_MESSAGE_TYPE", ITEM_BBS_MESSAGE_TYPE, 0x20},
      {"ITEM_BID", ITEM_BID, 0x21},
      {"ITEM_TITLE", ITEM_TITLE, 0x22},
      {"ITEM_KEYWORDS", ITEM_KEYWORDS, 0x23},
      {"ITEM_FILE_DESCRIPTION", ITEM_FILE_DESCRIPTION, 0x24},
      {"ITEM_COMPRESSION_DESCRIPTION", ITEM_COMPRESSION_DESCRIPTION, 0x25},
      {"ITEM_USER_FILENAME", ITEM_USER_FILENAME, 0x26},
      {"WIDTH_LONG", WIDTH_LONG, 4},
      {"WIDTH_WORD", WIDTH_WORD, 2},
      {"WIDTH_BYTE", WIDTH_BYTE, 1},
      {"WIDTH_FILE_NAME", WIDTH_FILE_NAME, 8},
      {"WIDTH_FILE_EXT", WIDTH_FILE_EXT, 3},
      {"WIDTH_CALLSIGN", WIDTH_CALLSIGN, 6},
      {"LONGEST_VALUE", LONGEST_VALUE, 255},
      {"MAGIC_LENGTH", MAGIC_LENGTH, 2},
      {"TERMINATOR_LENGTH", TERMINATOR_LENGTH, 3},
      {"ITEM_OVERHEAD", ITEM_OVERHEAD, 3},
      {"LARGEST_WRITTEN_HEADER", LARGEST_WRITTEN_HEADER, 2192},
      {"BODY_BLOCK", BODY_BLOCK, 131072},
      {"MAX_HEADER_LENGTH", MAX_HEADER_LENGTH, 65535},
      {"FORMAT_ITEM_SIZE", FORMAT_ITEM_SIZE, 256},
      {"KIND_HEX_LONG", KIND_HEX_LONG, 0},
      {"KIND_TEXT", KIND_TEXT, 1},
      {"KIND_DEC_LONG", KIND_DEC_LONG, 2},
      {"KIND_TIME", KIND_TIME, 3},
      {"KIND_HEX_BYTE", KIND_HEX_BYTE, 4},
      {"KIND_HEX_WORD", KIND_HEX_WORD, 5},
      {"KIND_DEC_WORD", KIND_DEC_WORD, 6},
      {"KIND_CHAR", KIND_CHAR, 7},
      {"KIND_DEC_BYTE", KIND_DEC_BYTE, 8},
      {"READ_DONE", READ_DONE, 0},
      {"READ_NO_MAGIC", READ_NO_MAGIC, -1},
      {"READ_NO_TERMINATOR", READ_NO_TERMINATOR, -2},
      {"READ_FAILED", READ_FAILED, -3},
      {"VALUE_NONE", VALUE_NONE, 0},
      {"VALUE_NUMBER", VALUE_NUMBER, 1},
      {"VALUE_TIME", VALUE_TIME, 2},
      {"VALUE_TEXT", VALUE_TEXT, 3},
      {"VALUE_BYTES", VALUE_BYTES, 4},
      {"CHECK_ACCEPTED", CHECK_ACCEPTED, 0},
      {"CHECK_UNREADABLE", CHECK_UNREADABLE, 2},
      {"CHECK_NO_MAGIC", CHECK_NO_MAGIC, 3},
      {"CHECK_BROKEN_CHAIN", CHECK_BROKEN_CHAIN, 4},
      {"CHECK_MANDATORY", CHECK_MANDATORY, 5},
      {"CHECK_ITEM_LENGTH", CHECK_ITEM_LENGTH, 6},
      {"CHECK_BODY_OFFSET", CHECK_BODY_OFFSET, 7},
      {"CHECK_FILE_SIZE", CHECK_FILE_SIZE, 8},
      {"CHECK_BODY_CHECKSUM", CHECK_BODY_CHECKSUM, 9},
      {"CHECK_HEADER_CHECKSUM", CHECK_HEADER_CHECKSUM, 10},
      {"CHECK_DUPLICATE", CHECK_DUPLICATE, 11},
  };
  // EXPECT rather than ASSERT, so that one run reports every constant that moved. The name is
  // printed because the failure itself shows only c.value and c.fixed.
  for (const pinned& c : constants)
    EXPECT_EQ(c.value, c.fixed) << c.name;
}

// The lists of written items, in the order write_header writes them, each
// with its width.
TEST(Interface, TheWrittenItemsKeepTheirOrderAndWidths) {
  // Generic, so that it takes each list whatever its container type or length. Ids come out in
  // decimal, so ITEM_UPLOAD_TIME, 0x12 in the table above, reads as 18.
  const auto listed = [](const auto& list) {
    std::string text;
    for (const written_item& i : list)
      text += std::to_string(i.id) + ":" + std::to_string(i.width) + " ";
    return text;
  };
  // The order is not by id: 18 stands between 6 and 7. With ITEM_OVERHEAD of 3 for each item,
  // these twelve take 39 + 36 = 75 bytes, the extended ones 532 + 24 = 556 and the optional ones
  // 1532 + 24 = 1556. Adding the magic's 2 and the terminator's 3 gives 2192, which is
  // LARGEST_WRITTEN_HEADER, so a changed width or a new item here touches that limit too.
  EXPECT_EQ(listed(MANDATORY_ITEMS), "1:4 2:8 3:3 4:4 5:4 6:4 18:4 7:1 8:1 9:2 10:2 11:2 ");
  EXPECT_EQ(listed(EXTENDED_ITEMS), "16:255 17:6 19:1 20:255 21:6 22:4 23:4 24:1 ");
  // 34 and 35, the title and the keywords, come after 36 to 38. A width of 255 is LONGEST_VALUE.
  EXPECT_EQ(listed(OPTIONAL_ITEMS), "25:1 32:1 33:255 36:255 37:255 38:255 34:255 35:255 ");
  std::string codes;
  // Only the codes and their order are compared; the text that goes with a code may change without
  // failing here.
  for (const check_code_text& c : CHECK_CODES)
    codes += std::to_string(c.code) + " ";
  // There is no 1 among the codes: kvt exits with 1 when its arguments are wrong, as
  // kvt_batch_test.cpp expects.
  EXPECT_EQ(codes, "0 2 3 4 5 6 7 8 9 10 11 ");
}

}  // namespace
