// kvt's whole check, keeping every item, over any file; and its JSON, which
// must parse whatever the file holds, with the name made of the same bytes.
// The same bytes are also a command line (its arguments parted by NUL) and
// a list of names, read as --files-from reads one.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <upwrap/check.h>
#include "fuzz_stream.h"
#include "json.h"
#include "options.h"

using namespace upwrap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  file_ptr f = stream_of(data, size);
  if (!f) return 0;
  const check_report report = check_upload(f.get(), true);
  const int code = verdict_of(report);
  // The check of the same bytes in memory finds the same.
  const check_report held = check_upload(data, size, true);
  if (verdict_of(held) != code || held.faults.size() != report.faults.size() ||
      held.items.size() != report.items.size() || held.body_length != report.body_length ||
      held.body_sum != report.body_sum)
    __builtin_trap();
  for (std::size_t i = 0; i < held.faults.size(); ++i)
    if (held.faults[i].text != report.faults[i].text) __builtin_trap();
  const std::string_view name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
  const extraction_outcome extraction{size % 2 == 1, false, size % 4 == 3, std::string(name),
                                      "no reason"};
  if (!nlohmann::json::accept(json_line(name, report, code, extraction))) __builtin_trap();

  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() < 32; ++i)
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  std::string usage_error;
  const argument_facts facts{[](const std::string& arg) {
                               argument_open found;
                               found.missing = arg.size() % 3 != 0;
                               return found;
                             },
                             [](int index) { return index % 5 != 4; },
                             [](int) { return std::string("typed"); }};
  const kvt_settings settings = parse_command_line(args, facts, usage_error);
  // Only an error keeps a body's one name from several files.
  if (settings.extract_name && named_files(settings) > 1 && usage_error.empty()) __builtin_trap();
  std::rewind(f.get());
  std::string listed;
  for (listed_name got; (got = next_listed_name(f.get(), size % 2 == 0, listed)) != LISTED_END;)
    if (listed.empty() || listed.size() > LONGEST_PATH ||
        (got == LISTED_NAME && listed.find('\0') != std::string::npos))
      __builtin_trap();
  return 0;
}
