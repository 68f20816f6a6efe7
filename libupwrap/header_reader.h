// Reading a header in one pass, each byte once, from a stream or from bytes
// in memory: one loop for both, so that both find the same header or fail
// for the same reason.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <upwrap/upload_header.h>
#include "layout.h"

namespace upwrap {

// Bytes taken from a stream. ended: a read came up short at its end.
struct stream_source {
  std::FILE* stream;
  std::size_t take(unsigned char* to, std::size_t count) {
    return std::fread(to, 1, count, stream);
  }
  bool failed() const { return std::ferror(stream) != 0; }
  bool ended() const { return std::feof(stream) != 0; }
};

// Bytes taken from memory, as a stream of them would give them.
struct bytes_source {
  const unsigned char* data;
  std::size_t size;
  std::size_t taken = 0;
  bool short_take = false;
  std::size_t take(unsigned char* to, std::size_t count) {
    const std::size_t n = std::min(count, size - taken);
    if (n) std::memcpy(to, data + taken, n);
    taken += n;
    short_take = short_take || n < count;
    return n;
  }
  bool failed() const { return false; }
  bool ended() const { return short_take; }
};

// read_header's loop over either source: exactly the header is taken, so
// that what follows is the body. magic_cut, when given, tells whether the
// source ended within the magic, every byte it gave a byte of the magic.
template <typename source>
loaded_header read_header_from(source& from, read_result& result, bool* magic_cut = nullptr) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[MAX_HEADER_LENGTH]);
  result = READ_FAILED;
  if (!block) return {};
  std::size_t held = 0;
  // Fills the block up to want bytes; false when the source ends first.
  const auto fill = [&](std::size_t want) {
    if (want > held) held += from.take(block.get() + held, want - held);
    return held >= want;
  };
  const auto failed = [&](read_result why) {
    result = from.failed() ? READ_FAILED : why;
    return loaded_header{};
  };
  if (!fill(MAGIC_LENGTH) || block[0] != layout::MAGIC_0 || block[1] != layout::MAGIC_1) {
    if (magic_cut) *magic_cut = held < MAGIC_LENGTH && (held == 0 || block[0] == layout::MAGIC_0);
    return failed(READ_NO_MAGIC);
  }
  std::size_t p = MAGIC_LENGTH;
  for (;;) {
    if (p + TERMINATOR_LENGTH > MAX_HEADER_LENGTH || !fill(p + ITEM_OVERHEAD))
      return failed(READ_NO_TERMINATOR);
    if (block[p] == 0 && block[p + 1] == 0 && block[p + 2] == 0) break;
    const std::size_t next = p + ITEM_OVERHEAD + block[p + 2];
    if (next > MAX_HEADER_LENGTH) return failed(READ_NO_TERMINATOR);
    // Another item or the terminator follows every item: its three bytes
    // come with the value, one read for each item.
    fill(std::min(next + ITEM_OVERHEAD, MAX_HEADER_LENGTH));
    if (held < next) return failed(READ_NO_TERMINATOR);
    p = next;
  }
  const std::size_t length = p + TERMINATOR_LENGTH;
  result = READ_DONE;
  return {std::move(block), length};
}

}  // namespace upwrap
