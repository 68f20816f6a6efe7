// Streams over bytes in memory, for the library's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_ptr.h"
#include "upload_header.h"

using bytes = std::vector<unsigned char>;

// A temporary file holding data, open for reading and writing at its start.
inline file_ptr stream_with(const bytes& data) {
  file_ptr f(std::tmpfile());
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Everything in the stream, from its start.
inline bytes contents_of(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  bytes out;
  int c;
  while ((c = std::getc(f)) != EOF)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

inline bytes text_bytes(const std::string& s) {
  return bytes(s.begin(), s.end());
}

// A stream open only for reading, which refuses every write.
inline file_ptr read_only_stream() {
#if defined(_WIN32)
  return file_ptr(std::fopen("NUL", "rb"));
#else
  return file_ptr(std::fopen("/dev/null", "rb"));
#endif
}

// A stream whose reads fail once fail_after bytes have been read.
file_ptr failing_stream(const bytes& data, std::size_t fail_after);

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

// The mandatory items as the tool writes them, all computed values 0.
inline std::vector<bytes> mandatory_items(std::uint32_t create_time = 0x27A95840) {
  const auto t = create_time;
  return {
      item(ITEM_FILE_NUMBER, {0, 0, 0, 0}),
      item(ITEM_FILE_NAME, bytes(8, ' ')),
      item(ITEM_FILE_EXT, bytes(3, ' ')),
      item(ITEM_FILE_SIZE, {0, 0, 0, 0}),
      item(ITEM_CREATE_TIME,
           {static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
            static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 24)}),
      item(ITEM_LAST_MODIFIED, {0, 0, 0, 0}),
      item(ITEM_UPLOAD_TIME, {0, 0, 0, 0}),
      item(ITEM_SEU_FLAG, {0}),
      item(ITEM_FILE_TYPE, {0}),
      item(ITEM_BODY_CHECKSUM, {0, 0}),
      item(ITEM_HEADER_CHECKSUM, {0, 0}),
      item(ITEM_BODY_OFFSET, {0, 0}),
  };
}
