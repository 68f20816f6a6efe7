// load_header over any file, then every item found read and rewritten.
#include <vector>

#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  std::uint16_t length = 0;
  loaded_header loaded = load_header(f.get(), &length);
  if (!loaded.bytes) return 0;
  unsigned char* header = loaded.bytes.get();
  if (length > loaded.bytes_read) __builtin_trap();
  std::vector<std::uint16_t> ids;
  for (std::size_t p = 2; p + 3 <= length; p += header[p + 2] + 3u) {
    ids.push_back(static_cast<std::uint16_t>(header[p] | (header[p + 1] << 8)));
    if (ids.back() == 0 && header[p + 2] == 0) break;
  }
  unsigned char value[256] = {};
  for (std::uint16_t id : ids) {
    const unsigned char* item = find_item(id, header + 2);
    if (!item) continue;
    get_item(id, header, *item, value);
    set_item(id, header, *item, value);
    get_item(id, header, 255, value);
    set_item(id, header, 255, value);
  }
  find_item(0x7777, header + 2);
  return 0;
}
