// The header writer: a record turned into items, in the order readers of
// other stations expect.
#include <algorithm>
#include <cstring>

#include <upwrap/upload_header.h>
#include "layout.h"

namespace upwrap {

void clear_header_info(header_info& info) {
  info = header_info{};
}

int has_extended_values(const header_info& info) {
  return info.source || info.destination || info.expire_time || info.priority ? 1 : 0;
}

int has_optional_values(const header_info& info) {
  return info.compression_type || info.bbs_message_type || info.bid || info.title ||
                 info.keywords || info.file_description || info.compression_description ||
                 info.user_filename
             ? 1
             : 0;
}

void put_item_id(std::FILE* stream, std::uint16_t value) {
  std::putc(value & 0xFF, stream);
  std::putc(value >> 8, stream);
}

void put_long(std::FILE* stream, const std::uint32_t& value) {
  for (int i = 0; i < WIDTH_LONG; ++i)
    std::putc(static_cast<int>((value >> (8 * i)) & 0xFF), stream);
}

void put_long_item(const std::uint32_t& value, std::uint16_t id, std::FILE* stream) {
  put_item_id(stream, id);
  std::putc(WIDTH_LONG, stream);
  put_long(stream, value);
}

void put_byte_item(const std::uint8_t* value, std::uint16_t id, std::FILE* stream) {
  if (!value) return;
  put_item_id(stream, id);
  std::putc(WIDTH_BYTE, stream);
  std::putc(*value, stream);
}

void put_counted_text(const char* text, std::uint16_t id, std::FILE* stream) {
  const std::size_t n = std::min<std::size_t>(std::strlen(text), LONGEST_VALUE);
  put_item_id(stream, id);
  std::putc(static_cast<int>(n), stream);
  std::fwrite(text, 1, n, stream);
}

void put_text_item(const char* text, std::uint16_t id, std::FILE* stream) {
  if (text) put_counted_text(text, id, stream);
}

namespace {

// A fixed-width text: its leading characters, then spaces.
void put_fixed_text(const char* text, std::size_t width, std::uint16_t id, std::FILE* stream) {
  const std::size_t n = text ? std::strlen(text) : 0;
  put_item_id(stream, id);
  std::putc(static_cast<int>(width), stream);
  for (std::size_t i = 0; i < width; ++i)
    std::putc(i < n ? text[i] : ' ', stream);
}

void put_word_item(std::uint16_t value, std::uint16_t id, std::FILE* stream) {
  put_item_id(stream, id);
  std::putc(WIDTH_WORD, stream);
  put_item_id(stream, value);
}

}  // namespace

int write_header(const header_info& info, std::FILE* stream) {
  if (!stream) return RESULT_FAILED;
  const std::uint32_t zero_time = 0;
  const std::uint8_t zero_byte = 0;

  std::putc(layout::MAGIC_0, stream);
  std::putc(layout::MAGIC_1, stream);

  put_long_item(info.file_number, ITEM_FILE_NUMBER, stream);
  put_fixed_text(info.file_name, WIDTH_FILE_NAME, ITEM_FILE_NAME, stream);
  put_fixed_text(info.file_ext, WIDTH_FILE_EXT, ITEM_FILE_EXT, stream);
  put_long_item(info.file_size, ITEM_FILE_SIZE, stream);
  put_long_item(info.create_time, ITEM_CREATE_TIME, stream);
  put_long_item(info.modify_time, ITEM_LAST_MODIFIED, stream);
  // The upload time stands here, among the mandatory items, not where its id
  // would place it.
  put_long_item(info.upload_time, ITEM_UPLOAD_TIME, stream);
  put_byte_item(&zero_byte, ITEM_SEU_FLAG, stream);
  put_byte_item(&info.file_type, ITEM_FILE_TYPE, stream);
  put_word_item(info.body_checksum, ITEM_BODY_CHECKSUM, stream);
  put_word_item(info.header_checksum, ITEM_HEADER_CHECKSUM, stream);
  put_word_item(info.body_offset, ITEM_BODY_OFFSET, stream);

  if (has_extended_values(info) || has_optional_values(info)) {
    put_counted_text(info.source ? info.source : "", ITEM_SOURCE, stream);
    put_fixed_text(nullptr, WIDTH_CALLSIGN, ITEM_AX25_UPLOADER, stream);
    put_byte_item(&zero_byte, ITEM_DOWNLOAD_COUNT, stream);
    put_counted_text(info.destination ? info.destination : "", ITEM_DESTINATION, stream);
    put_fixed_text(nullptr, WIDTH_CALLSIGN, ITEM_AX25_DOWNLOADER, stream);
    put_long_item(zero_time, ITEM_DOWNLOAD_TIME, stream);
    put_long_item(info.expire_time ? *info.expire_time : zero_time, ITEM_EXPIRE_TIME, stream);
    put_byte_item(info.priority ? info.priority : &zero_byte, ITEM_PRIORITY, stream);
  }

  put_byte_item(info.compression_type, ITEM_COMPRESSION_TYPE, stream);
  put_byte_item(reinterpret_cast<const std::uint8_t*>(info.bbs_message_type), ITEM_BBS_MESSAGE_TYPE,
                stream);
  put_text_item(info.bid, ITEM_BID, stream);
  put_text_item(info.file_description, ITEM_FILE_DESCRIPTION, stream);
  put_text_item(info.compression_description, ITEM_COMPRESSION_DESCRIPTION, stream);
  put_text_item(info.user_filename, ITEM_USER_FILENAME, stream);
  put_text_item(info.title, ITEM_TITLE, stream);
  put_text_item(info.keywords, ITEM_KEYWORDS, stream);

  put_item_id(stream, ITEM_END);
  return std::putc(0, stream) == EOF ? RESULT_FAILED : RESULT_OK;
}

}  // namespace upwrap
