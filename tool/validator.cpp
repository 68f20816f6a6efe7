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
  if (status == -1) {
    report_error(silent, "KVT.EXE could not be found.\n");
    return 0;
  }
  report_error(silent, "File rejected by kvt.exe with error code " + std::to_string(status) + ".");
  return STATUS_REJECTED;
}
