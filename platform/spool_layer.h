// What kvt-spool needs from the system beyond what kvt needs: a lock held
// for a pass, a look at a name that never follows a link, the times that
// tell a file held still, and a wake-up when something arrives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_ptr.h"
#include "platform.h"

// What stands at a name, looked at without following a link or opening it.
enum arrival_kind { ARRIVAL_FILE, ARRIVAL_GONE, ARRIVAL_LINK, ARRIVAL_FOLDER, ARRIVAL_OTHER };

// A file's identity, length and times: two equal states mean a file that
// held still in between (times in nanoseconds).
struct arrival_state {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const arrival_state&) const = default;
};

struct arrival_look {
  arrival_kind kind = ARRIVAL_GONE;
  arrival_state state;
  std::string reason;  // the system's word where the look itself failed
};
arrival_look look_without_following(const std::string& name);

// A regular file opened to be read, never through a final link, never
// waiting (a FIFO swapped in is not read), and what it is as opened.
struct opened_arrival {
  file_ptr stream;
  arrival_state state;
  arrival_kind kind = ARRIVAL_GONE;
  std::string reason;
};
opened_arrival open_arrival(const std::string& name);
// The state of an open file now.
arrival_state state_of(std::FILE* stream);

// The names in a folder, without "." and "..", in byte order. false, with
// why, where it cannot be read.
bool names_in_folder(const std::string& folder, std::vector<std::string>& names, std::string& why);

// Whether two names lie on one file system (a rename between them works).
bool on_one_file_system(const std::string& a, const std::string& b);

// Whether this program may create and remove names in the folder.
bool folder_is_writable(const std::string& folder);

// An exclusive lock on a file, held while the stream is open: one pass at
// a time. Without wait, a lock held elsewhere is refused at once (busy).
struct spool_lock {
  file_ptr held;
  bool busy = false;
  std::string reason;
};
spool_lock lock_file(const std::string& name, bool wait);

// Gives the file at from the name to as well, never replacing anything at
// to (exists then set); the old name stays. The same answer as
// rename_without_replacing otherwise.
renamed link_without_replacing(const std::string& from, const std::string& to);
// Renames within one file system, never replacing anything at to.
renamed move_without_replacing(const std::string& from, const std::string& to);

// Wake-ups on arrivals in a folder: files closed after writing, renamed in
// or created. A hint only, never the truth: overflowed says events were
// lost. Without the system's support (Windows, or with none asked for) fd
// is -1 and waiting only sleeps.
struct arrival_watch {
  int fd = -1;
};
arrival_watch watch_arrivals(const std::string& folder);
void end_arrival_watch(arrival_watch& watch);
struct arrival_wake {
  bool woke = false;         // something arrived (or may have)
  bool overflowed = false;   // events were lost: list the folder
  bool interrupted = false;  // a signal came
};
// Waits up to milliseconds for an arrival.
arrival_wake wait_for_arrival(const arrival_watch& watch, int milliseconds);

// This process's number.
unsigned long process_number();

// SIGTERM, SIGINT and SIGHUP ask the program to stop once the file in hand
// is done, instead of ending it at once: while a file is in hand they are
// held, and they take effect, as a stop asked, once it is let go.
void stop_on_termination_signals();
void hold_termination_signals();
void release_termination_signals();
bool stop_asked();
