// Any bytes walked, read and rewritten as they are, bounded by their
// length; then load_header over them as a file, and every item found walked,
// read and rewritten.
#include <vector>

#include "fuzz_stream.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char value[256] = {};
  // The same bytes as they came, unloaded, in a block of exactly their
  // length: every access stays within the length given.
  std::vector<unsigned char> raw(data, data + size);
  item_walk raw_walk = walk_items(raw.data(), raw.size());
  for (item_view item; next_item(raw_walk, item);) {
    get_item(item.id, raw.data(), raw.size(), item.length, value);
    set_item(item.id, raw.data(), raw.size(), item.length, value);
  }
  find_item(ITEM_END, raw.data(), raw.size());
  header_checksum(raw.data(), raw.size());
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
  const std::size_t held = loaded.bytes_read;
  for (const item_view& item : items) {
    item_number(item);
    get_item(item.id, header, held, item.length, value);
    set_item(item.id, header, held, item.length, value);
    get_item(item.id, header, held, 255, value);
    set_item(item.id, header, held, 255, value);
  }
  get_item(0x7777, header, held, 0, value);
  header_checksum(header, length);
  return 0;
}
