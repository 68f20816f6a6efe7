// Byte layout details used only inside the header library.
#pragma once

#include <cstdint>
#include <cstdio>

namespace layout {

inline constexpr unsigned char MAGIC_0 = 0xAA;
inline constexpr unsigned char MAGIC_1 = 0x55;
inline constexpr std::size_t MAGIC_SIZE = 2;
inline constexpr std::size_t TERMINATOR_SIZE = 3;
inline constexpr std::size_t ITEM_OVERHEAD = 3;  // id and length byte

inline std::uint16_t get_le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}

inline std::uint32_t get_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void put_le16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put_le32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Stream positions as 64-bit offsets, so a file past 2 GiB is measured
// right where long has only 32 bits.
// A move clears the end-of-file indicator and leaves the error indicator,
// also with C runtimes whose own move leaves both.
inline int seek_to(std::FILE* stream, std::int64_t offset, int whence) {
#if defined(_WIN32)
  const int result = _fseeki64(stream, offset, whence);
#else
  const int result = fseeko(stream, static_cast<off_t>(offset), whence);
#endif
  if (result == 0 && std::feof(stream) && !std::ferror(stream)) std::clearerr(stream);
  return result;
}

inline std::int64_t position_of(std::FILE* stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return static_cast<std::int64_t>(ftello(stream));
#endif
}

}  // namespace layout
