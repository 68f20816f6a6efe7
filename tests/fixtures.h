// What the tests build upload files from: items, headers, the mandatory
// items, and the worked example with the offsets of its computed values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <upwrap/upload_header.h>
#include "file_ptr.h"

using bytes = std::vector<unsigned char>;

inline bytes text_bytes(const std::string& s) {
  return bytes(s.begin(), s.end());
}

// An item: id, length and value, for building headers by hand.
inline bytes item(std::uint16_t id, const bytes& value) {
  bytes out = {static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>(id >> 8),
               static_cast<unsigned char>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The magic, the items and the terminator.
inline bytes header_of(const std::vector<bytes>& items) {
  bytes out = {0xAA, 0x55};
  for (const bytes& i : items)
    out.insert(out.end(), i.begin(), i.end());
  out.insert(out.end(), {0, 0, 0});
  return out;
}

// The mandatory items as the tool writes them, all computed values 0: the
// library's table, with spaces for the texts and the given create time.
inline std::vector<bytes> mandatory_items(std::uint32_t create_time = 0x27A95840) {
  std::vector<bytes> items;
  for (const upwrap::written_item& m : upwrap::MANDATORY_ITEMS) {
    bytes value(m.width, 0);
    if (m.id == upwrap::ITEM_FILE_NAME || m.id == upwrap::ITEM_FILE_EXT) value.assign(m.width, ' ');
    if (m.id == upwrap::ITEM_CREATE_TIME)
      for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<unsigned char>(create_time >> (8 * i));
    items.push_back(item(m.id, value));
  }
  return items;
}

// An upload file from hand-made items and a body, finished by the library
// at a fixed time; empty when that fails.
inline bytes finished(const std::vector<bytes>& items, const bytes& body,
                      std::uint32_t now = 0x27A9589A) {
  bytes data = header_of(items);
  data.insert(data.end(), body.begin(), body.end());
  file_ptr f(std::tmpfile());
  if (!f || std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) return {};
  if (upwrap::finish_header_at(f.get(), now) != upwrap::RESULT_OK) return {};
  std::rewind(f.get());
  bytes out(data.size());
  if (std::fread(out.data(), 1, out.size(), f.get()) != out.size()) return {};
  return out;
}

// The items of an upload file, in file order, up to its terminator, each
// with the offset of its id; an empty list when the file has no header.
struct parsed_item {
  std::uint16_t id;
  bytes value;
  std::size_t offset = 0;
};
struct parsed_upload {
  std::vector<parsed_item> items;
  std::size_t header_length = 0;
};
parsed_upload parse_upload(const bytes& file);
const parsed_item* find_parsed(const parsed_upload& u, std::uint16_t id);
// The little-endian number that an item's value makes.
std::uint32_t value_of(const parsed_item& item);
// The value of the first item with that id as text, or "<none>".
std::string item_text(const parsed_upload& u, std::uint16_t id);

// Little-endian numbers in a file's bytes.
inline std::uint32_t le32(const bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint16_t le16(const bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The smallest finished upload file: the mandatory items, created at
// 0x27A95840 and finished 90 seconds later over the body "abc".
inline const bytes WORKED_EXAMPLE = {
    0xaa, 0x55,                                                        // magic
    0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,                          // file number
    0x02, 0x00, 0x08, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // file name
    0x03, 0x00, 0x03, 0x20, 0x20, 0x20,                                // extension
    0x04, 0x00, 0x04, 0x53, 0x00, 0x00, 0x00,                          // file size 83
    0x05, 0x00, 0x04, 0x40, 0x58, 0xa9, 0x27,                          // create time
    0x06, 0x00, 0x04, 0x9a, 0x58, 0xa9, 0x27,                          // last modified
    0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,                          // upload time
    0x07, 0x00, 0x01, 0x00,                                            // seu flag
    0x08, 0x00, 0x01, 0x00,                                            // file type
    0x09, 0x00, 0x02, 0x26, 0x01,                                      // body checksum
    0x0a, 0x00, 0x02, 0xce, 0x06,                                      // header checksum
    0x0b, 0x00, 0x02, 0x50, 0x00,                                      // body offset 80
    0x00, 0x00, 0x00,                                                  // terminator
    0x61, 0x62, 0x63,                                                  // body
};

// Where the five computed values stand, in the worked example and in every
// header that starts with the mandatory items; and the two fixed-width texts.
inline constexpr std::size_t FILE_SIZE_AT = 29, MODIFIED_AT = 43, BODY_SUM_AT = 65,
                             HEADER_SUM_AT = 70, OFFSET_AT = 75;
inline constexpr std::size_t FILE_NAME_AT = 12, FILE_EXT_AT = 23;

// Bodies of every kind that matters for a round trip through an upload file.
struct named_body {
  const char* what;
  bytes body;
};
inline std::vector<named_body> round_trip_bodies() {
  bytes random(std::size_t{3} * 1024 * 1024);
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<unsigned char>((i * 2654435761u) >> 17);
  return {{"empty", {}},
          {"a zero byte", {0x00}},
          {"Ctrl-Z", {0x1A}},
          {"CR LF", {'\r', '\n'}},
          {"3 MiB random", random}};
}
