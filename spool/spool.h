// kvt-spool: a receiving station's pass over its spool folder. Each
// arrival is judged once, when it is whole, and placed: the body of an
// accepted file, or the rejected file with its reason; then one log record.
#pragma once

#include <string>
#include <vector>

#include <upwrap/check.h>

enum spool_mode { MODE_ONCE, MODE_WATCH, MODE_STATUS };

struct spool_settings {
  std::string spool;             // holds incoming/, tmp/, work/ and the lock
  std::string accepted;          // the bodies
  std::string rejected;          // the rejected upload files and their reasons
  std::string keep;              // the accepted upload files too, where given
  std::string log;               // JSON Lines, where given
  double settle = 10;            // seconds a file must hold still before it is judged as it stands
  double give_up = 24 * 3600.0;  // seconds after which what still waits is rejected
  double rescan = 60;            // seconds between listings in --watch
  std::vector<std::string> ignore;  // more names to leave alone (globs)
  spool_mode mode = MODE_ONCE;
  bool poll = false;  // no inotify: a share
  bool quiet = false;
  bool json = false;  // --status as JSON Lines
  bool no_wait = false;
};

// kvt-spool's exit statuses: about the pass, never the verdicts.
enum spool_status {
  SPOOL_DONE = 0,
  SPOOL_USAGE = 1,
  SPOOL_UNUSABLE = 2,  // a folder missing or not writable, the lock held
  SPOOL_FAILED = 3,    // a failure of its own: the file stays for the next pass
};

// Runs what the settings ask for; messages go to standard output and error.
int run_spool(const spool_settings& settings);

// Whether a name in incoming/ is left alone: hidden, a usual temporary
// suffix, or one of the globs given.
bool is_ignored(const std::string& name, const std::vector<std::string>& globs);

// How far a file's check tells that it is done arriving.
enum readiness {
  READY,      // accepted
  INCURABLE,  // rejected for a fault that no further bytes could mend
  MAY_GROW,   // a fault that a file still being written shows
};
// The readiness of a file whose check (items kept) gave report: its
// computed values all still 0 (upwrap finishes its header last), bytes
// that ran out, or a checksum that later bytes may mend, may grow.
readiness readiness_of(const upwrap::check_report& report);
