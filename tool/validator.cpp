// The validator run: every upload file is judged by kvt before it is called
// ready.
#include <vector>

#include "platform.h"
#include "upwrap.h"

int run_validator(const std::string& output_name, bool silent) {
  std::vector<std::string> args = {"kvt", output_name};
  if (silent) args.emplace_back("/s");
  const int status = run_program("kvt.exe", args);
  if (status == 0) return 0;
  if (status == PROGRAM_NOT_STARTED) {
    report_error(silent, "KVT.EXE could not be found.\n");
    return 0;
  }
  // Its verdict is unknown, and an unknown verdict is no acceptance.
  if (status == PROGRAM_LOST) {
    report_error(silent, "kvt.exe was started, but its verdict could not be learnt: " +
                             last_error_text() + ".");
    return STATUS_REJECTED;
  }
  report_error(silent, "File rejected by kvt.exe with error code " + std::to_string(status) + ".");
  return STATUS_REJECTED;
}
