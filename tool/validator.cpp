// The validator run: every upload file is judged by kvt before it is called
// ready.
#include <iterator>
#include <vector>

#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// The names a validator goes by, tried in this order in each place: the
// name the program's messages give it (and the one it has on Windows), then,
// where programs carry no ".exe", the name it is installed under.
// Plain texts, so that nothing is allocated before the run can tell a
// failure.
#if defined(_WIN32)
constexpr const char* VALIDATOR_NAMES[] = {"kvt.exe"};
#else
constexpr const char* VALIDATOR_NAMES[] = {"kvt.exe", "kvt"};
#endif

std::string validator_named(const std::string& path) {
  return "Validator <" + path + ">";
}

}  // namespace

int run_validator(const std::string& output_name, bool silent, bool insist) {
  const program_lookup found = find_program(
      std::vector<std::string>(std::begin(VALIDATOR_NAMES), std::end(VALIDATOR_NAMES)));
  // Nothing looked at beside upwrap is not the same as nothing there.
  if (found.path.empty() && !found.failure.empty()) {
    report_error(silent,
                 "The folder of upwrap's own program cannot be learnt, so no validator "
                 "beside it can be looked at: " +
                     found.failure + ".");
    return STATUS_REJECTED;
  }
  if (found.path.empty() && insist) {
    report_error(silent,
                 "KVT.EXE could not be found, and /v asks for a verdict: the file "
                 "was not judged.");
    return STATUS_REJECTED;
  }
  if (found.path.empty()) {
    report_error(silent, "KVT.EXE could not be found.\n");
    return STATUS_WRITTEN;
  }
  // A validator that may stand there but cannot be looked at, or one that
  // stands there and cannot start, has judged nothing.
  if (!found.failure.empty()) {
    report_error(silent,
                 validator_named(found.path) + " cannot be looked at: " + found.failure + ".");
    return STATUS_REJECTED;
  }
  std::vector<std::string> args = {"kvt", file_argument(output_name, THIS_SYSTEM)};
  if (silent) args.emplace_back("/s");
  const program_end end = run_program(found.path, args);
  if (end.status == 0) return STATUS_WRITTEN;
  if (end.status == PROGRAM_NOT_STARTED) {
    report_error(silent, validator_named(found.path) +
                             " was found but could not be started: " + end.reason + ".");
    return STATUS_REJECTED;
  }
  // Its verdict is unknown, and an unknown verdict is no acceptance.
  if (end.status == PROGRAM_LOST) {
    report_error(silent,
                 "kvt.exe was started, but its verdict could not be learnt: " + end.reason + ".");
    return STATUS_REJECTED;
  }
  report_error(silent,
               "File rejected by kvt.exe with error code " + std::to_string(end.status) + ".");
  return STATUS_REJECTED;
}
