// Loading a header back from a file, and access to its single items.
#include <cstring>
#include <new>

#include "layout.h"
#include "upload_header.h"

namespace {

constexpr std::size_t FIRST_BLOCK = 500;
constexpr std::size_t BLOCK_GROWTH = 256;
// The terminator must end within MAX_HEADER_LENGTH bytes.
constexpr std::size_t LAST_TERMINATOR_OFFSET = MAX_HEADER_LENGTH - layout::TERMINATOR_SIZE;

}  // namespace

// Each round reads the file afresh into a larger block, 500 bytes, then 756, then 1012, and walks
// the items from the start again.
loaded_header load_header(std::FILE* stream, std::uint16_t* header_length) {
  for (std::size_t size = FIRST_BLOCK;; size += BLOCK_GROWTH) {
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block) return {};
    const std::size_t got = std::fread(block.get(), 1, size, stream);
    if (got < layout::MAGIC_SIZE || block[0] != layout::MAGIC_0 || block[1] != layout::MAGIC_1)
      return {};
    // A read error would otherwise make every later attempt fail the same way.
    if (std::ferror(stream)) return {};

    std::size_t p = layout::MAGIC_SIZE;
    // All three bytes at p must have been read: with 500 bytes got, p = 498 ends the walk and
    // leads to a larger read.
    while (p + 2 < got && p <= LAST_TERMINATOR_OFFSET) {
      if (block[p] == 0 && block[p + 1] == 0 && block[p + 2] == 0) {
        // The cast loses nothing, as p is at most 65532 here and the length so at most 65535.
        if (header_length) *header_length = static_cast<std::uint16_t>(p + 3);
        return {std::move(block), size, got};
      }
      p += block[p + 2] + layout::ITEM_OVERHEAD;
    }

    // The end-of-file state is taken before the move, because seek_to clears it.
    const bool at_end = std::feof(stream) != 0;
    layout::seek_to(stream, 0, SEEK_SET);
    if (at_end || p > LAST_TERMINATOR_OFFSET) return {};
  }
}

// The walk has no bound of its own, so the chain must hold an item with id 0. The id is compared
// before that end test, which lets ITEM_END itself be found.
unsigned char* find_item(std::uint16_t id, unsigned char* first_item) {
  unsigned char* p = first_item;
  std::uint16_t found = layout::get_le16(p);
  while (found != id) {
    if (found == ITEM_END) return nullptr;
    p += p[2] + layout::ITEM_OVERHEAD;
    found = layout::get_le16(p);
  }
  return p + 2;
}

const unsigned char* find_item(std::uint16_t id, const unsigned char* first_item) {
  // The walk only reads; one body serves both.
  return find_item(id, const_cast<unsigned char*>(first_item));
}

int set_item(std::uint16_t id, unsigned char* header, std::uint8_t length,
             const unsigned char* value) {
  unsigned char* item = find_item(id, header + layout::MAGIC_SIZE);
  if (!item) return -1;
  // item points at the stored length byte: 4 bytes asked of a 2-byte item give -2, with nothing
  // copied.
  if (*item < length) return -2;
  if (length) std::memcpy(item + 1, value, length);
  return 0;
}

int get_item(std::uint16_t id, const unsigned char* header, std::uint8_t length,
             unsigned char* value) {
  const unsigned char* item = find_item(id, header + layout::MAGIC_SIZE);
  if (!item) return -1;
  if (*item < length) return -2;
  if (length) std::memcpy(value, item + 1, length);
  return 0;
}

int is_header_file(std::FILE* stream) {
  layout::seek_to(stream, 0, SEEK_SET);
  unsigned char magic[layout::MAGIC_SIZE];
  const std::size_t got = std::fread(magic, 1, sizeof magic, stream);
  // The count is tested first, so a file shorter than two bytes answers 0 without unread bytes of
  // magic being looked at.
  return got == sizeof magic && magic[0] == layout::MAGIC_0 && magic[1] == layout::MAGIC_1 ? 1 : 0;
}
