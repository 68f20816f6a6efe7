// The input file, and the body copy: its bytes appended unchanged behind
// the header.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

input_file open_input_file(const std::string& name) {
  input_file result;
  const name_look look = look_at(name);
  switch (look.kind) {
    case NAME_REGULAR:
      break;
    case NAME_DIRECTORY:
      result.reason = "it is a directory";
      return result;
    case NAME_OTHER:
      result.reason = "it is not a regular file";
      return result;
    default:
      result.missing = look.kind == NAME_MISSING;
      result.reason = look.reason;
      return result;
  }
  file_ptr stream(std::fopen(name.c_str(), "rb"));
  if (!stream) {
    result.missing = errno == ENOENT;
    result.reason = last_error_text();
    return result;
  }
  const std::optional<file_state> state = regular_file_state(stream.get());
  if (!state) {
    result.reason = "it is not a regular file";
    return result;
  }
  result.size = state->size;
  result.stream = std::move(stream);
  return result;
}

int copy_body(std::FILE* input, std::FILE* output, std::uint64_t limit, std::uint16_t& sum,
              bool* past_limit) {
  sum = 0;
  // Written on the descriptor from here, so that each block goes to the
  // file whole, and summed while it is in hand: the body is not read back.
  if (std::fflush(output) != 0) return RESULT_FAILED;
  const long start = std::ftell(output);
  if (start < 0) return RESULT_FAILED;
  std::uint64_t left = limit;
  static unsigned char block[BODY_BLOCK];
  // The first piece ends where the output's next block begins, so that
  // every write after it starts on one.
  std::size_t piece = BODY_BLOCK - static_cast<std::size_t>(start) % BODY_BLOCK;
  bool written = true;
  for (;;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
    piece = BODY_BLOCK;
    // A program waits to write the input until the copy lets it go.
    if (want == 0 || watch_broken()) break;
    const std::size_t got = std::fread(block, 1, want, input);
    if (got) {
      sum = add_to_checksum(sum, block, got);
      written = write_past_buffer(output, block, got);
      if (!written) break;
    }
    left -= got;
    if (got < want) break;
  }
  // The stream's position follows the descriptor again.
  if (std::fseek(output, 0, SEEK_END) != 0 || !written || std::ferror(input)) return RESULT_FAILED;
  if (left > 0) return RESULT_OK;
  // At the limit: one more byte means an input that grew, or one that
  // never ends, and an upload file could not state its size.
  const int more = std::getc(input);
  if (std::ferror(input)) return RESULT_FAILED;
  if (more == EOF) return RESULT_OK;
  if (past_limit) *past_limit = true;
  return RESULT_FAILED;
}

bool same_body(std::FILE* input, std::FILE* output, std::uint64_t header_length) {
  if (std::fseek(input, 0, SEEK_SET) != 0 ||
      std::fseek(output, static_cast<long>(header_length), SEEK_SET) != 0)
    return false;
  static unsigned char read_again[BODY_BLOCK];
  static unsigned char written[BODY_BLOCK];
  bool same = true;
  for (;;) {
    const std::size_t got = std::fread(read_again, 1, sizeof read_again, input);
    const std::size_t put = std::fread(written, 1, sizeof written, output);
    if (got != put || std::memcmp(read_again, written, got) != 0) same = false;
    if (!same || got < sizeof read_again) break;
  }
  same = same && !std::ferror(input) && !std::ferror(output);
  // The header is finished through the same stream, from its end.
  return std::fseek(output, 0, SEEK_END) == 0 && same;
}
