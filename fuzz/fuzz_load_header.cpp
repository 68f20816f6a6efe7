// load_header over any file, then every item found walked, read and
// rewritten.
#include <vector>

#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  std::uint16_t length = 0;
  loaded_header loaded = load_header(f.get(), &length);
  if (!loaded.bytes) return 0;
  if (length > loaded.bytes_read) __builtin_trap();
  std::vector<item_view> items;
  item_walk walk = walk_items(loaded);
  for (item_view item; next_item(walk, item);)
    items.push_back(item);
  // A loaded header always ends in its terminator, just where it said.
  if (!walk.terminated || walk.next != length) __builtin_trap();
  unsigned char* header = loaded.bytes.get();
  unsigned char value[256] = {};
  for (const item_view& item : items) {
    item_number(item);
    get_item(item.id, header, item.length, value);
    set_item(item.id, header, item.length, value);
    get_item(item.id, header, 255, value);
    set_item(item.id, header, 255, value);
  }
  get_item(0x7777, header, 0, value);
  return 0;
}
