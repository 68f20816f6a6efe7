// The answers file of /a over any bytes, then its answers through the
// dialogue. The first byte picks the /b and /y switches.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "fuzz_stream.h"
#include "upwrap.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool bid = size && (data[0] & 1);
  const bool bbs = size && (data[0] & 2);
  const std::string_view content(reinterpret_cast<const char*>(size ? data + 1 : data),
                                 size ? size - 1 : 0);
  const answers_text answers = answers_from_file(content, "fuzz.txt", bid, bbs);
  if (answers.utf16 || !answers.error.empty()) {
    // A file that cannot serve gives no answers.
    if (!answers.stream.empty()) __builtin_trap();
    return 0;
  }
  // One answer a line, as many as the dialogue asks with these switches
  // and the two codes: from six to ten.
  const auto lines =
      static_cast<std::size_t>(std::count(answers.stream.begin(), answers.stream.end(), '\n'));
  const std::size_t least = 6 + (bid ? 1 : 0) + (bbs ? 1 : 0);
  if (lines < least || lines > least + 2 || answers.stream.back() != '\n') __builtin_trap();
  file_ptr f = stream_of(reinterpret_cast<const std::uint8_t*>(answers.stream.data()),
                         answers.stream.size());
  if (!f) return 0;
  header_info info;
  clear_header_info(info);
  std::uint8_t compression = 0;
  info.compression_type = &compression;
  dialogue_answers dialogue;
  // The dialogue reads every answer, and no more, but where the first value
  // begins with a UTF-16 mark: as piped answers that begin so, those are
  // refused.
  if (enter_header_values(info, dialogue, f.get(), true, bid, bbs) && std::fgetc(f.get()) != EOF)
    __builtin_trap();
  return 0;
}
