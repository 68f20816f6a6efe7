// The header writer: a record turned into items, in the order readers of
// other stations expect.
#include <algorithm>
#include <cstring>
#include <ctime>

#include <upwrap/upload_header.h>
#include "finishing.h"
#include "layout.h"

namespace upwrap {

void clear_header_info(header_info& info) {
  info = header_info{};
}

// Tests whether the fields are set, not what they hold: a priority that points to a zero byte
// counts as a value.
int has_extended_values(const header_info& info) {
  return info.source || info.destination || info.expire_time || info.priority ? 1 : 0;
}

// A single value set here also makes write_header put out the extended items, even when none of
// those is set.
int has_optional_values(const header_info& info) {
  return info.compression_type || info.bbs_message_type || info.bid || info.title ||
                 info.keywords || info.file_description || info.compression_description ||
                 info.user_filename
             ? 1
             : 0;
}

namespace {

// Where the writer's bytes go: a stream, or memory of room bytes, past
// which bytes are only counted. The same steps then make both, byte for
// byte.
struct sink {
  std::FILE* stream = nullptr;
  unsigned char* out = nullptr;
  std::size_t room = 0;
  std::size_t length = 0;  // bytes put so far
  bool last_put = true;    // whether the last byte reached the stream

  void put(unsigned value) {
    const auto byte = static_cast<unsigned char>(value & 0xFF);
    if (stream) {
      last_put = std::putc(byte, stream) != EOF;
    } else if (length < room) {
      out[length] = byte;
    }
    ++length;
  }
  void put(const char* bytes, std::size_t count) {
    if (stream) {
      std::fwrite(bytes, 1, count, stream);
    } else {
      for (std::size_t i = 0; i < count && length + i < room; ++i)
        out[length + i] = static_cast<unsigned char>(bytes[i]);
    }
    length += count;
  }
};

void put_word(sink& to, std::uint16_t value) {
  to.put(value & 0xFFU);
  to.put(static_cast<unsigned>(value >> 8));
}

void put_long(sink& to, std::uint32_t value) {
  for (int i = 0; i < WIDTH_LONG; ++i)
    to.put((value >> (8 * i)) & 0xFFU);
}

void put_long_item(sink& to, std::uint32_t value, std::uint16_t id) {
  put_word(to, id);
  to.put(WIDTH_LONG);
  put_long(to, value);
}

void put_byte_item(sink& to, const std::uint8_t* value, std::uint16_t id) {
  if (!value) return;
  put_word(to, id);
  to.put(WIDTH_BYTE);
  to.put(*value);
}

void put_counted_text(sink& to, const char* text, std::uint16_t id) {
  if (!text) return;
  const std::size_t n = std::min<std::size_t>(std::strlen(text), LONGEST_VALUE);
  put_word(to, id);
  to.put(static_cast<unsigned>(n));
  to.put(text, n);
}

// A fixed-width text: its leading characters, then spaces.
void put_fixed_text(sink& to, const char* text, std::size_t width, std::uint16_t id) {
  const std::size_t n = text ? std::strlen(text) : 0;
  put_word(to, id);
  to.put(static_cast<unsigned>(width));
  for (std::size_t i = 0; i < width; ++i)
    to.put(i < n ? static_cast<unsigned char>(text[i]) : ' ');
}

void put_word_item(sink& to, std::uint16_t value, std::uint16_t id) {
  put_word(to, id);
  to.put(WIDTH_WORD);
  put_word(to, value);
}

}  // namespace

void put_item_id(std::FILE* stream, std::uint16_t value) {
  if (!stream) return;
  sink to{stream};
  put_word(to, value);
}

void put_long(std::FILE* stream, const std::uint32_t& value) {
  if (!stream) return;
  sink to{stream};
  put_long(to, value);
}

void put_long_item(const std::uint32_t& value, std::uint16_t id, std::FILE* stream) {
  if (!stream) return;
  sink to{stream};
  put_long_item(to, value, id);
}

void put_byte_item(const std::uint8_t* value, std::uint16_t id, std::FILE* stream) {
  if (!stream) return;
  sink to{stream};
  put_byte_item(to, value, id);
}

void put_counted_text(const char* text, std::uint16_t id, std::FILE* stream) {
  if (!stream) return;
  sink to{stream};
  put_counted_text(to, text, id);
}

// Null and empty differ: null writes nothing, while "" writes an item of length 0.
void put_text_item(const char* text, std::uint16_t id, std::FILE* stream) {
  if (text) put_counted_text(text, id, stream);
}

namespace {

constexpr std::uint32_t ZERO_TIME = 0;
// A named object because put_byte_item takes a pointer and reads null as a value to leave out; a
// zero that must be written needs an address.
constexpr std::uint8_t ZERO_BYTE = 0;

// The record's value for one item, written at the width the lists give it;
// an optional value that is not set writes nothing.
void put_from_record(sink& to, const header_info& info, const written_item& item) {
  const std::uint16_t id = item.id;
  switch (id) {
    case ITEM_FILE_NUMBER:
      return put_long_item(to, info.file_number, id);
    case ITEM_FILE_NAME:
      return put_fixed_text(to, info.file_name, item.width, id);
    case ITEM_FILE_EXT:
      return put_fixed_text(to, info.file_ext, item.width, id);
    case ITEM_FILE_SIZE:
      return put_long_item(to, info.file_size, id);
    case ITEM_CREATE_TIME:
      return put_long_item(to, info.create_time, id);
    case ITEM_LAST_MODIFIED:
      return put_long_item(to, info.modify_time, id);
    case ITEM_UPLOAD_TIME:
      return put_long_item(to, info.upload_time, id);
    case ITEM_SEU_FLAG:
      return put_byte_item(to, &ZERO_BYTE, id);
    case ITEM_FILE_TYPE:
      return put_byte_item(to, &info.file_type, id);
    case ITEM_BODY_CHECKSUM:
      return put_word_item(to, info.body_checksum, id);
    case ITEM_HEADER_CHECKSUM:
      return put_word_item(to, info.header_checksum, id);
    case ITEM_BODY_OFFSET:
      return put_word_item(to, info.body_offset, id);
    case ITEM_SOURCE:
      return put_counted_text(to, info.source ? info.source : "", id);
    case ITEM_DESTINATION:
      return put_counted_text(to, info.destination ? info.destination : "", id);
    case ITEM_AX25_UPLOADER:
    case ITEM_AX25_DOWNLOADER:
      return put_fixed_text(to, nullptr, item.width, id);
    case ITEM_DOWNLOAD_COUNT:
      return put_byte_item(to, &ZERO_BYTE, id);
    case ITEM_DOWNLOAD_TIME:
      return put_long_item(to, ZERO_TIME, id);
    case ITEM_EXPIRE_TIME:
      return put_long_item(to, info.expire_time ? *info.expire_time : ZERO_TIME, id);
    case ITEM_PRIORITY:
      return put_byte_item(to, info.priority ? info.priority : &ZERO_BYTE, id);
    case ITEM_COMPRESSION_TYPE:
      return put_byte_item(to, info.compression_type, id);
    case ITEM_BBS_MESSAGE_TYPE:
      return put_byte_item(to, reinterpret_cast<const std::uint8_t*>(info.bbs_message_type), id);
    case ITEM_BID:
      return put_counted_text(to, info.bid, id);
    case ITEM_FILE_DESCRIPTION:
      return put_counted_text(to, info.file_description, id);
    case ITEM_COMPRESSION_DESCRIPTION:
      return put_counted_text(to, info.compression_description, id);
    case ITEM_USER_FILENAME:
      return put_counted_text(to, info.user_filename, id);
    case ITEM_TITLE:
      return put_counted_text(to, info.title, id);
    case ITEM_KEYWORDS:
      return put_counted_text(to, info.keywords, id);
    default:
      // The lists name no other id.
      return;
  }
}

// The whole header; true when its last byte reached the sink.
bool put_header(sink& to, const header_info& info) {
  to.put(layout::MAGIC_0);
  to.put(layout::MAGIC_1);
  // The upload time stands among the mandatory items, not where its id
  // would place it.
  for (const written_item& item : MANDATORY_ITEMS)
    put_from_record(to, info, item);
  if (has_extended_values(info) || has_optional_values(info))
    for (const written_item& item : EXTENDED_ITEMS)
      put_from_record(to, info, item);
  for (const written_item& item : OPTIONAL_ITEMS)
    put_from_record(to, info, item);
  put_word(to, ITEM_END);
  to.put(0);
  return to.last_put;
}

std::size_t header_length_of(const header_info& info) {
  sink counted;
  put_header(counted, info);
  return counted.length;
}

}  // namespace

int write_header(const header_info& info, std::FILE* stream) {
  if (!stream) return RESULT_FAILED;
  sink to{stream};
  return put_header(to, info) ? RESULT_OK : RESULT_FAILED;
}

std::size_t upload_length(const header_info& info, std::size_t body_size) {
  return header_length_of(info) + body_size;
}

namespace {

// The file size item has 32 bits; the header is at most
// LARGEST_WRITTEN_HEADER bytes, so the sum cannot wrap.
bool size_can_be_stated(std::size_t header_length, std::size_t body_size) {
  return body_size <= 0xFFFFFFFFU - header_length;
}

// write_upload with the header's length measured already.
int write_upload_of(const header_info& info, std::size_t header_length, const unsigned char* body,
                    std::size_t body_size, std::uint32_t now, unsigned char* out,
                    std::size_t room) {
  if (!out || (body_size && !body) || !size_can_be_stated(header_length, body_size) ||
      room < header_length + body_size)
    return RESULT_FAILED;
  sink to{nullptr, out, room};
  put_header(to, info);
  if (body_size) std::memcpy(out + header_length, body, body_size);
  const std::uint16_t body_sum = body_size ? add_to_checksum(0, body, body_size) : 0;
  return finish_in_memory(out, header_length, static_cast<std::uint32_t>(header_length + body_size),
                          now, body_sum);
}

}  // namespace

int write_upload(const header_info& info, const unsigned char* body, std::size_t body_size,
                 std::uint32_t now, unsigned char* out, std::size_t room) {
  return write_upload_of(info, header_length_of(info), body, body_size, now, out, room);
}

std::vector<unsigned char> make_upload_at(const header_info& info, const unsigned char* body,
                                          std::size_t body_size, std::uint32_t now) {
  const std::size_t header_length = header_length_of(info);
  if (!size_can_be_stated(header_length, body_size)) return {};
  std::vector<unsigned char> file(header_length + body_size);
  if (write_upload_of(info, header_length, body, body_size, now, file.data(), file.size()) !=
      RESULT_OK)
    return {};
  return file;
}

std::vector<unsigned char> make_upload(const header_info& info, const unsigned char* body,
                                       std::size_t body_size) {
  return make_upload_at(info, body, body_size, static_cast<std::uint32_t>(std::time(nullptr)));
}

}  // namespace upwrap
