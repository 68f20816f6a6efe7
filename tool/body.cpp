// The body copy: the input's bytes appended unchanged behind the header.
#include "platform.h"
#include "upwrap.h"

namespace {
constexpr std::size_t COPY_BLOCK = 128 * 1024;
}

int copy_body(std::FILE* input, std::FILE* output) {
  // The system copies what it can without the bytes passing through here;
  // the loop copies the rest, and meets any error as it would have.
  copy_in_system(input, output);
  static unsigned char block[COPY_BLOCK];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, input);
    // A failed write does not stop the copy: the error indicator keeps it.
    if (got) std::fwrite(block, 1, got, output);
    if (got < sizeof block) break;
  }
  // A full disk may show only when buffered output goes out.
  std::fflush(output);
  return std::ferror(input) || std::ferror(output) ? -1 : 0;
}
