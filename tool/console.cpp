// Console messages: every one goes through these two, and /s silences both,
// but the run's last-resort lines (run.cpp), which must take no memory.
#include <cstdio>

#include "upwrap.h"

using namespace upwrap;

void report(bool silent, const std::string& text) {
  if (silent) return;
  std::fputs(text.c_str(), stdout);
  // A prompt must be visible before its answer is read.
  std::fflush(stdout);
}

void report_error(bool silent, const std::string& text) {
  report(silent, "ERROR - " + text + "\n");
}
