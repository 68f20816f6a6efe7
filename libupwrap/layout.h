// Byte layout details used only inside libupwrap.
#pragma once

#include <cstdint>
#include <cstdio>

#include <upwrap/upload_header.h>

namespace upwrap {

namespace layout {

inline constexpr unsigned char MAGIC_0 = 0xAA;
inline constexpr unsigned char MAGIC_1 = 0x55;

// Low byte first: 0x34 0x12 reads as 0x1234. The caller must make sure that two bytes can be read
// at p.
inline std::uint16_t get_le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}

inline std::uint32_t get_le32(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits would
  // overflow a signed int.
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
}  // namespace layout

}  // namespace upwrap
