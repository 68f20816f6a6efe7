// format_item over any id, length and value.
#include <cstring>
#include <memory>

#include <upwrap/upload_header.h>

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Any two bytes make an id; their order does not matter here.
  std::uint16_t id = 0;
  std::memcpy(&id, data, sizeof id);
  const std::uint8_t length = data[2];
  if (size - 3 < length) return 0;
  // The value in a block of exactly its length, so a read past it is caught.
  auto value = std::make_unique<unsigned char[]>(length ? length : 1);
  std::memcpy(value.get(), data + 3, length);
  char out[FORMAT_ITEM_SIZE + 1];
  out[FORMAT_ITEM_SIZE] = 0x5A;
  format_item(id, length, length ? value.get() : nullptr, out);
  if (out[FORMAT_ITEM_SIZE] != 0x5A || std::strlen(out) > 255) __builtin_trap();
  item_name(id);
  return 0;
}
