// The dialogue's answer and number reading over any standard input. The
// first byte picks the /b and /y switches.
#include <cstring>

#include "fuzz_stream.h"
#include "upwrap.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool bid = size && (data[0] & 1);
  const bool bbs = size && (data[0] & 2);
  file_ptr f = stream_of(size ? data + 1 : data, size ? size - 1 : 0);
  if (!f) return 0;
  header_info info;
  clear_header_info(info);
  std::uint8_t compression = 0;
  info.compression_type = &compression;
  dialogue_answers answers;
  enter_header_values(info, answers, f.get(), true, bid, bbs);
  for (const char* text : {info.source, info.destination, info.title, info.keywords, info.bid,
                           info.file_description, info.compression_description})
    if (text && std::strlen(text) > 255) __builtin_trap();
  // The answers must still make a header.
  file_ptr out(std::tmpfile());
  if (out) write_header(info, out.get());
  std::rewind(f.get());
  char line[256];
  while (read_answer(f.get(), line))
    read_number(line);
  return 0;
}
