// The fixture of kvt's end-to-end tests: kvt run as a user runs it, in a
// temporary folder of its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "fixtures.h"

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class KvtCli : public testing::Test {
 protected:
  temp_dir dir;

  // The temporary files of extractions left in the directory, by name.
  std::string temporaries_left() const {
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      if (entry.path().filename().string().find(".kvt-part") != std::string::npos)
        left += entry.path().filename().string() + " ";
    return left;
  }

  // The names in the test's folder.
  std::set<std::string> names_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      names.insert(entry.path().filename().string());
    return names;
  }

  cli_result kvt(std::vector<std::string> args) {
    args.insert(args.begin(), kvt_path());
    cli_result r = dir.run({.argv = args});
    EXPECT_EQ(r.signal, 0) << "kvt was ended by a signal";
    return r;
  }

  // An upload file written by upwrap itself.
  bytes written_by_upwrap(const std::string& answers, std::vector<std::string> switches,
                          const bytes& body) {
    dir.write("in.bin", body);
    std::filesystem::remove(dir / "in.out");
    std::vector<std::string> args = {upwrap_path(), "in.bin", "/s"};
    args.insert(args.end(), switches.begin(), switches.end());
    const cli_result r =
        dir.run({.argv = args, .input = answers, .env = {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(r.status, 0);
    return dir.read("in.out");
  }
};
