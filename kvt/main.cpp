// kvt: checks an upload file and lists its items.
#include <cstdio>
#include <exception>
#include <string>

#include "check.h"
#include "platform.h"
#include "upload_header.h"

namespace {

constexpr char USAGE[] =
    "usage: kvt <file> [/s] [/l]\n"
    "Checks an upload file: magic, item chain, mandatory items, item lengths,\n"
    "body offset, file size, body checksum and header checksum.\n"
    "  /s  silent: print nothing, tell the verdict by the exit code only\n"
    "  /l  list every item by name with its value\n"
    "Exit codes: 0 accepted, 1 usage, 2 cannot be read, 3 no magic bytes,\n"
    "  4 no terminator or a stray end item, 5 a mandatory item missing or of the\n"
    "  wrong length, 6 an item length its kind does not accept, 7 body offset,\n"
    "  8 file size, 9 body checksum, 10 header checksum. With several faults\n"
    "  the lowest code is given.\n";

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int run_kvt(int argc, char** argv) {
  open_missing_standard_streams();
  prepare_console();
  if (argc >= 2) {
    const std::string first = argv[1];
    if (first == "/?" || first == "-h" || first == "--help") {
      std::fputs(USAGE, stdout);
      return KVT_ACCEPTED;
    }
  }
  bool silent = false;
  bool list = false;
  bool understood = argc >= 2;
  for (int i = 2; i < argc; ++i) {
    const std::string option = lower(argv[i]);
    if (option == "/s")
      silent = true;
    else if (option == "/l")
      list = true;
    else
      understood = false;
  }
  if (!understood) {
    if (!silent) std::fputs(USAGE, stderr);
    return KVT_USAGE;
  }

  const std::string name = argv[1];
  file_ptr stream(std::fopen(name.c_str(), "rb"));
  kvt_report report;
  if (!stream)
    report.faults.push_back({KVT_UNREADABLE, "cannot be opened"});
  else
    report = check_upload(stream.get(), list);
  const int code = verdict_of(report);
  if (silent) return code;

  for (const std::string& line : report.listing)
    std::printf("%s\n", line.c_str());
  for (const kvt_fault& f : report.faults)
    std::fprintf(stderr, "kvt: %s: %s\n", name.c_str(), f.text.c_str());
  std::fflush(stderr);
  if (code == KVT_ACCEPTED)
    std::printf("kvt: %s: accepted\n", name.c_str());
  else
    std::printf("kvt: %s: rejected, error code %d\n", name.c_str(), code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_kvt(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvt: %s\n", e.what());
    return KVT_UNREADABLE;
  }
}
