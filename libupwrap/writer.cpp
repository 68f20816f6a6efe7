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
  if (!stream) return;
  std::putc(value & 0xFF, stream);
  std::putc(value >> 8, stream);
}

void put_long(std::FILE* stream, const std::uint32_t& value) {
  if (!stream) return;
  for (int i = 0; i < WIDTH_LONG; ++i)
    std::putc(static_cast<int>((value >> (8 * i)) & 0xFF), stream);
}

void put_long_item(const std::uint32_t& value, std::uint16_t id, std::FILE* stream) {
  if (!stream) return;
  put_item_id(stream, id);
  std::putc(WIDTH_LONG, stream);
  put_long(stream, value);
}

void put_byte_item(const std::uint8_t* value, std::uint16_t id, std::FILE* stream) {
  if (!value || !stream) return;
  put_item_id(stream, id);
  std::putc(WIDTH_BYTE, stream);
  std::putc(*value, stream);
}

void put_counted_text(const char* text, std::uint16_t id, std::FILE* stream) {
  if (!text || !stream) return;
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

namespace {

constexpr std::uint32_t ZERO_TIME = 0;
constexpr std::uint8_t ZERO_BYTE = 0;

// The record's value for one item, written at the width the lists give it;
// an optional value that is not set writes nothing.
void put_from_record(const header_info& info, const written_item& item, std::FILE* stream) {
  const std::uint16_t id = item.id;
  switch (id) {
    case ITEM_FILE_NUMBER:
      return put_long_item(info.file_number, id, stream);
    case ITEM_FILE_NAME:
      return put_fixed_text(info.file_name, item.width, id, stream);
    case ITEM_FILE_EXT:
      return put_fixed_text(info.file_ext, item.width, id, stream);
    case ITEM_FILE_SIZE:
      return put_long_item(info.file_size, id, stream);
    case ITEM_CREATE_TIME:
      return put_long_item(info.create_time, id, stream);
    case ITEM_LAST_MODIFIED:
      return put_long_item(info.modify_time, id, stream);
    case ITEM_UPLOAD_TIME:
      return put_long_item(info.upload_time, id, stream);
    case ITEM_SEU_FLAG:
      return put_byte_item(&ZERO_BYTE, id, stream);
    case ITEM_FILE_TYPE:
      return put_byte_item(&info.file_type, id, stream);
    case ITEM_BODY_CHECKSUM:
      return put_word_item(info.body_checksum, id, stream);
    case ITEM_HEADER_CHECKSUM:
      return put_word_item(info.header_checksum, id, stream);
    case ITEM_BODY_OFFSET:
      return put_word_item(info.body_offset, id, stream);
    case ITEM_SOURCE:
      return put_counted_text(info.source ? info.source : "", id, stream);
    case ITEM_DESTINATION:
      return put_counted_text(info.destination ? info.destination : "", id, stream);
    case ITEM_AX25_UPLOADER:
    case ITEM_AX25_DOWNLOADER:
      return put_fixed_text(nullptr, item.width, id, stream);
    case ITEM_DOWNLOAD_COUNT:
      return put_byte_item(&ZERO_BYTE, id, stream);
    case ITEM_DOWNLOAD_TIME:
      return put_long_item(ZERO_TIME, id, stream);
    case ITEM_EXPIRE_TIME:
      return put_long_item(info.expire_time ? *info.expire_time : ZERO_TIME, id, stream);
    case ITEM_PRIORITY:
      return put_byte_item(info.priority ? info.priority : &ZERO_BYTE, id, stream);
    case ITEM_COMPRESSION_TYPE:
      return put_byte_item(info.compression_type, id, stream);
    case ITEM_BBS_MESSAGE_TYPE:
      return put_byte_item(reinterpret_cast<const std::uint8_t*>(info.bbs_message_type), id,
                           stream);
    case ITEM_BID:
      return put_text_item(info.bid, id, stream);
    case ITEM_FILE_DESCRIPTION:
      return put_text_item(info.file_description, id, stream);
    case ITEM_COMPRESSION_DESCRIPTION:
      return put_text_item(info.compression_description, id, stream);
    case ITEM_USER_FILENAME:
      return put_text_item(info.user_filename, id, stream);
    case ITEM_TITLE:
      return put_text_item(info.title, id, stream);
    case ITEM_KEYWORDS:
      return put_text_item(info.keywords, id, stream);
    default:
      // The lists name no other id.
      return;
  }
}

}  // namespace

int write_header(const header_info& info, std::FILE* stream) {
  if (!stream) return RESULT_FAILED;
  std::putc(layout::MAGIC_0, stream);
  std::putc(layout::MAGIC_1, stream);
  // The upload time stands among the mandatory items, not where its id
  // would place it.
  for (const written_item& item : MANDATORY_ITEMS)
    put_from_record(info, item, stream);
  if (has_extended_values(info) || has_optional_values(info))
    for (const written_item& item : EXTENDED_ITEMS)
      put_from_record(info, item, stream);
  for (const written_item& item : OPTIONAL_ITEMS)
    put_from_record(info, item, stream);
  put_item_id(stream, ITEM_END);
  return std::putc(0, stream) == EOF ? RESULT_FAILED : RESULT_OK;
}

}  // namespace upwrap
