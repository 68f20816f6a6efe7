// kvt's whole check, with the listing, over any file.
#include "check.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  const kvt_report report = check_upload(f.get(), true);
  verdict_of(report);
  return 0;
}
