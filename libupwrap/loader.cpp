// Loading a header back from a file, and access to its single items.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include <upwrap/upload_header.h>
#include "file_position.h"
#include "header_reader.h"
#include "layout.h"

namespace upwrap {

namespace {

constexpr std::size_t FIRST_BLOCK = 500;
constexpr std::size_t BLOCK_GROWTH = 256;
// The terminator must end within MAX_HEADER_LENGTH bytes.
constexpr std::size_t LAST_TERMINATOR_OFFSET = MAX_HEADER_LENGTH - TERMINATOR_LENGTH;

}  // namespace

loaded_header load_header(std::FILE* stream, std::uint16_t* header_length) {
  if (!stream) return {};
  for (std::size_t size = FIRST_BLOCK;; size += BLOCK_GROWTH) {
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block) return {};
    const std::size_t got = std::fread(block.get(), 1, size, stream);
    if (got < MAGIC_LENGTH || block[0] != layout::MAGIC_0 || block[1] != layout::MAGIC_1) return {};
    // A read error would otherwise make every later attempt fail the same way.
    if (std::ferror(stream)) return {};

    std::size_t p = MAGIC_LENGTH;
    while (p + 2 < got && p <= LAST_TERMINATOR_OFFSET) {
      if (block[p] == 0 && block[p + 1] == 0 && block[p + 2] == 0) {
        if (header_length) *header_length = static_cast<std::uint16_t>(p + 3);
        return {std::move(block), got};
      }
      p += block[p + 2] + ITEM_OVERHEAD;
    }

    const bool at_end = std::feof(stream) != 0;
    file_position::move_to(stream, 0, SEEK_SET);
    if (at_end || p > LAST_TERMINATOR_OFFSET) return {};
  }
}

// The result points at the item's length byte, with the value right after it. Of several items
// with the same id the first is found.
const unsigned char* find_item(std::uint16_t id, const unsigned char* header, std::size_t size) {
  if (!header) return nullptr;
  const std::size_t held = std::min(size, MAX_HEADER_LENGTH);
  for (std::size_t p = MAGIC_LENGTH; p + ITEM_OVERHEAD <= held;) {
    const std::uint16_t found = layout::get_le16(header + p);
    // Compared before the end test, so a search for ITEM_END itself finds the terminator.
    if (found == id) return header + p + 2;
    if (found == ITEM_END) return nullptr;
    p += ITEM_OVERHEAD + header[p + 2];
  }
  return nullptr;
}

unsigned char* find_item(std::uint16_t id, unsigned char* header, std::size_t size) {
  // The walk only reads; one body serves both.
  return const_cast<unsigned char*>(find_item(id, static_cast<const unsigned char*>(header), size));
}

namespace {

// The offset of the value of the item found, when length of its bytes lie
// within size; nothing when they reach past the bytes held.
std::optional<std::size_t> value_at(const unsigned char* header, std::size_t size,
                                    const unsigned char* item, std::uint8_t length) {
  const std::size_t at = static_cast<std::size_t>(item - header) + 1;
  if (at + length > size) return std::nullopt;
  return at;
}

}  // namespace

// Overwrites in place: the stored length byte stays as it is, so a shorter value leaves the item's
// old last bytes standing, and a longer one is refused before anything is written.
int set_item(std::uint16_t id, unsigned char* header, std::size_t size, std::uint8_t length,
             const unsigned char* value) {
  const unsigned char* item = find_item(id, static_cast<const unsigned char*>(header), size);
  if (!item) return RESULT_FAILED;
  if (*item < length) return RESULT_TOO_SHORT;
  const std::optional<std::size_t> at = value_at(header, size, item, length);
  if (!at) return RESULT_FAILED;
  if (length) std::memcpy(header + *at, value, length);
  return RESULT_OK;
}

int get_item(std::uint16_t id, const unsigned char* header, std::size_t size, std::uint8_t length,
             unsigned char* value) {
  const unsigned char* item = find_item(id, header, size);
  if (!item) return RESULT_FAILED;
  if (*item < length) return RESULT_TOO_SHORT;
  const std::optional<std::size_t> at = value_at(header, size, item, length);
  if (!at) return RESULT_FAILED;
  if (length) std::memcpy(value, header + *at, length);
  return RESULT_OK;
}

loaded_header read_header(std::FILE* stream, read_result& result) {
  if (!stream) {
    result = READ_FAILED;
    return {};
  }
  byte_source from;
  from.stream = stream;
  return read_header_from(from, result);
}

item_walk walk_items(const unsigned char* header, std::size_t size) {
  return {header, size, MAGIC_LENGTH, false};
}

item_walk walk_items(const loaded_header& loaded) {
  return walk_items(loaded.bytes.get(), loaded.bytes ? loaded.bytes_read : 0);
}

// After false, terminated tells a proper end from data that ran out or an item reaching past the
// bytes held. The view's value points into the header, which must outlive it.
bool next_item(item_walk& walk, item_view& item) {
  const std::size_t p = walk.next;
  const std::size_t held = std::min(walk.size, MAX_HEADER_LENGTH);
  if (walk.terminated || !walk.header || p + ITEM_OVERHEAD > held) return false;
  const unsigned char* at = walk.header + p;
  const std::uint16_t id = layout::get_le16(at);
  const std::uint8_t length = at[2];
  // An ITEM_END id with a nonzero length is handed out as an ordinary item.
  if (id == ITEM_END && length == 0) {
    walk.terminated = true;
    walk.next = p + TERMINATOR_LENGTH;
    return false;
  }
  if (p + ITEM_OVERHEAD + length > held) return false;
  item = {p, id, length, at + ITEM_OVERHEAD};
  walk.next = p + ITEM_OVERHEAD + length;
  return true;
}

// Goes from the highest byte down: 0x34 0x12 gives 0x12, then 0x1234. An empty value gives 0, and
// of a longer one the first four bytes count.
std::uint32_t item_number(const item_view& item) {
  std::uint32_t v = 0;
  for (std::size_t i = std::min<std::size_t>(item.length, 4); i-- > 0;)
    v = (v << 8) | item.value[i];
  return v;
}

int is_header_file(std::FILE* stream) {
  if (!stream) return 0;
  file_position::move_to(stream, 0, SEEK_SET);
  unsigned char magic[MAGIC_LENGTH];
  const std::size_t got = std::fread(magic, 1, sizeof magic, stream);
  return got == sizeof magic && magic[0] == layout::MAGIC_0 && magic[1] == layout::MAGIC_1 ? 1 : 0;
}

}  // namespace upwrap
