// Running the built programs as a user would, in a directory of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

// Whether the programs are built with AddressSanitizer, whose runtime needs
// room in memory to start and /proc to read its options.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

struct cli_result {
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;
  std::string out;
  std::string err;
};

struct cli_call {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string input;              // standard input, whole
  bool close_input = false;       // standard input closed instead
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
};

// A fresh directory under the system's temporary directory, removed again
// at the end of the test.
struct temp_dir {
  std::filesystem::path path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  void write(const std::string& name, const bytes& data) const;
  void write(const std::string& name, const std::string& text) const;
  // An executable shell script.
  void script(const std::string& name, const std::string& body) const;
  bytes read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Runs call with this directory as the current directory.
  cli_result run(const cli_call& call) const;
};

// Whether mount, a shell command, succeeds in a user and mount namespace
// of its own (unshare -rm), run from the directory.
bool mounts_in_a_namespace(const temp_dir& dir, const std::string& mount);

// upwrap, copied into a folder of its own: it finds only the validator a
// test puts on PATH.
std::string upwrap_path();
// upwrap where it was built, with kvt beside it.
std::string upwrap_beside_kvt_path();
std::string kvt_path();
std::string spool_path();

// The banner's line and the empty line after it; the build stamp varies.
bool starts_with_banner(const std::string& out);
std::string without_banner(const std::string& out);

// Every question of the dialogue, as printed without /b and /y.
extern const std::string DIALOGUE;
std::string dialogue_prompts(bool bid, bool bbs, bool file_description,
                             bool compression_description);

// Checks the five computed values of an upload file against its own bytes;
// an empty text when all hold, else what is wrong.
std::string computed_values_fault(const bytes& file);

// The same, and that the body is input byte for byte.
std::string upload_fault(const bytes& file, const bytes& input);

// Every finished upload file in the directory (its size item equal to its
// length) whose input, named by its user-filename item, is there: each must
// hold that input byte for byte as its body. An empty text when all do.
std::string uploads_not_whole(const temp_dir& dir);

// The file with both time items set to 0 and the header checksum made
// anew: what two runs at different moments must share byte for byte.
bytes without_times(bytes file);
