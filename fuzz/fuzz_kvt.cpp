// kvt's whole check, keeping every item, over any file; and its JSON, which
// must parse whatever the file holds, with the name made of the same bytes.
#include <nlohmann/json.hpp>
#include <string_view>

#include <upwrap/check.h>
#include "fuzz_stream.h"
#include "json.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  const kvt_report report = check_upload(f.get(), true);
  const int code = verdict_of(report);
  const std::string_view name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
  const json_extraction extraction{size % 2 == 1, false, std::string(name), "no reason"};
  if (!nlohmann::json::accept(json_line(name, report, code, extraction))) __builtin_trap();
  return 0;
}
