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

// Where a header and the body behind it are read from: a stream, each byte
// read once and never moved back, or bytes held in memory, taken as a
// stream of them would give them. The header is taken a piece at a time
// (take); the body a block at a time (next), from a stream into a block of
// its own, from memory all that is left at once.
struct byte_source {
  std::FILE* stream = nullptr;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t taken = 0;
  bool short_take = false;
  std::unique_ptr<unsigned char[]> block;

  std::size_t take(unsigned char* to, std::size_t count) {
    if (stream) return std::fread(to, 1, count, stream);
    const std::size_t n = std::min(count, size - taken);
    if (n) std::memcpy(to, data + taken, n);
    taken += n;
    short_take = short_take || n < count;
    return n;
  }
  bool failed() const { return stream && std::ferror(stream) != 0; }
  // A take came up short at the end.
  bool ended() const { return stream ? std::feof(stream) != 0 : short_take; }

  // Whether the body can be read: a stream's block could be had.
  bool ready() {
    if (!stream) return true;
    block.reset(new (std::nothrow) unsigned char[BODY_BLOCK]);
    return block != nullptr;
  }
  // The next block of the body at at, and its length; 0 at the end.
  std::size_t next(const unsigned char*& at) {
    if (stream) {
      at = block.get();
      return std::fread(block.get(), 1, BODY_BLOCK, stream);
    }
    at = data + taken;
    const std::size_t n = size - taken;
    taken = size;
    return n;
  }
  // Whether the block just read was the body's last.
  bool last(std::size_t got) const { return !stream || got < BODY_BLOCK; }
};

// read_header's loop over either kind of source: exactly the header is
// taken, so that what follows is the body. magic_cut, when given, tells
// whether the source ended within the magic, every byte it gave a byte of
// the magic.
inline loaded_header read_header_from(byte_source& from, read_result& result,
                                      bool* magic_cut = nullptr) {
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
