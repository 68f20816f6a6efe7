// finish_header over any file: no crash, and a file that is not finished
// is left exactly as it was.
#include <algorithm>
#include <vector>

#include "fuzz_stream.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  const int result = finish_header_at(f.get(), 0x27A9589A);
  std::rewind(f.get());
  std::vector<std::uint8_t> after(size + 1);
  const std::size_t length = std::fread(after.data(), 1, after.size(), f.get());
  // Finishing never changes a file's length.
  if (length != size) __builtin_trap();
  if (result != RESULT_OK && !std::equal(data, data + size, after.begin())) __builtin_trap();
  return 0;
}
