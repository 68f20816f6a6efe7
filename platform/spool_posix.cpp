// The spool's system layer on POSIX systems; the wake-ups on arrivals are
// Linux's inotify, and elsewhere a sleep.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "linux_layer.h"
#include "spool_layer.h"

namespace {

// Answers the spool's questions to the system with POSIX calls: what stands at a name, what an
// open file is, who holds the lock, and when to look again. Looking and opening share kind_of and
// state_from, so a state taken by name can be compared with one taken from a stream. Failures come
// back as values with the system's words, not as exceptions. The termination handler sets one
// flag, which lock_file and stop_asked read; hold_termination_signals and
// release_termination_signals bracket work that a stop must not cut short.
arrival_kind kind_of(mode_t mode) {
  return S_ISREG(mode)   ? ARRIVAL_FILE
         : S_ISLNK(mode) ? ARRIVAL_LINK
         : S_ISDIR(mode) ? ARRIVAL_FOLDER
                         : ARRIVAL_OTHER;
}

// Times become one count of nanoseconds, so 2 s and 5 ns give 2000000005; the cast comes before
// the product so that it is worked out in 64 bits. The change time also moves when a program sets
// the modification time back.
arrival_state state_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int) {
  stop_signal = 1;
}

constexpr int TERMINATIONS[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : TERMINATIONS)
    sigaddset(&set, s);
  return set;
}

}  // namespace

arrival_look look_without_following(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) {
    arrival_look gone;
    if (errno != ENOENT) {
      gone.kind = ARRIVAL_OTHER;
      gone.reason = std::strerror(errno);
    }
    return gone;
  }
  return {kind_of(st.st_mode), state_from(st), {}};
}

opened_arrival open_arrival(const std::string& name) {
  opened_arrival result;
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO without a
  // writer from hanging the pass.
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.kind = errno == ENOENT ? ARRIVAL_GONE : errno == ELOOP ? ARRIVAL_LINK : ARRIVAL_OTHER;
    result.reason = std::strerror(errno);
    return result;
  }
  struct stat st {};
  // A folder or a FIFO opens for reading without error, so the kind is asked of the descriptor,
  // which a rename cannot swap.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result.kind = fstat(fd, &st) == 0 ? kind_of(st.st_mode) : ARRIVAL_OTHER;
    close(fd);
    return result;
  }
  // Reads wait again, as they do on a regular file anyway.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  result.stream.reset(fdopen(fd, "rb"));
  if (!result.stream) {
    result.reason = std::strerror(errno);
    close(fd);
    result.kind = ARRIVAL_OTHER;
    return result;
  }
  result.kind = ARRIVAL_FILE;
  result.state = state_from(st);
  return result;
}

arrival_state state_of(std::FILE* stream) {
  struct stat st {};
  if (fstat(fileno(stream), &st) != 0) return {};
  return state_from(st);
}

bool names_in_folder(const std::string& folder, std::vector<std::string>& names, std::string& why) {
  names.clear();
  DIR* listing = opendir(folder.c_str());
  if (!listing) {
    why = std::strerror(errno);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    // readdir answers null both at the end and on failure, and errno alone tells them apart;
    // push_back may have touched it, so it is cleared before the next call.
    errno = 0;
  }
  const int failed = errno;
  closedir(listing);
  if (failed != 0) {
    why = std::strerror(failed);
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool on_one_file_system(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool folder_is_writable(const std::string& folder) {
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

spool_lock lock_file(const std::string& name, bool wait) {
  spool_lock lock;
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    lock.reason = std::strerror(errno);
    return lock;
  }
  while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    // The handler is installed without SA_RESTART, so a signal ends the wait with EINTR: a stop
    // gives up on the lock, another signal waits on.
    if (errno == EINTR && !stop_signal) continue;
    lock.busy = errno == EWOULDBLOCK;
    lock.reason = std::strerror(errno);
    close(fd);
    return lock;
  }
  // The lock belongs to the open descriptor, which the stream now owns: closing held releases it.
  lock.held.reset(fdopen(fd, "r+b"));
  if (!lock.held) {
    lock.reason = std::strerror(errno);
    close(fd);
  }
  return lock;
}

renamed link_without_replacing(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return {true, false, {}, {}};
  return {false, errno == EEXIST, std::strerror(errno), {}};
}

renamed move_without_replacing(const std::string& from, const std::string& to) {
  // One step, so that a crash leaves the file at one name or the other.
  if (linux_rename_noreplace(from, to) == 0) return {true, false, {}, {}};
  // These two codes mean that the file system or the kernel lacks the one-step rename; a name
  // already taken must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return {false, errno == EEXIST, std::strerror(errno), {}};
  // Else a link and an unlink: a plain rename would replace what stands
  // at to.
  renamed linked = link_without_replacing(from, to);
  // Unlinked once the link stands: a crash in between leaves the file at both names, not at none.
  if (linked.done) unlink(from.c_str());
  return linked;
}

arrival_watch watch_arrivals(const std::string& folder) {
  arrival_watch watch;
#if defined(__linux__)
  watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.fd >= 0 &&
      inotify_add_watch(watch.fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
    close(watch.fd);
    watch.fd = -1;
  }
#else
  static_cast<void>(folder);
#endif
  return watch;
}

void end_arrival_watch(arrival_watch& watch) {
  if (watch.fd >= 0) close(watch.fd);
  watch.fd = -1;
}

arrival_wake wait_for_arrival(const arrival_watch& watch, int milliseconds) {
  arrival_wake wake;
  pollfd waited{watch.fd, POLLIN, 0};
  const int ready = poll(watch.fd >= 0 ? &waited : nullptr, watch.fd >= 0 ? 1 : 0, milliseconds);
  if (ready < 0) {
    wake.interrupted = errno == EINTR;
    return wake;
  }
  if (ready == 0) return wake;
#if defined(__linux__)
  alignas(inotify_event) char events[16384];
  // Reads until the queue is empty, which the non-blocking descriptor reports as an error; events
  // left behind would make the next poll return at once.
  for (;;) {
    const ssize_t got = read(watch.fd, events, sizeof events);
    if (got <= 0) break;
    wake.woke = true;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, events + at, sizeof event);
      if (event.mask & IN_Q_OVERFLOW) wake.overflowed = true;
      // A name of len bytes, padding included, follows the 16-byte header: with len 16 the next
      // event starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
#endif
  return wake;
}

unsigned long process_number() {
  return static_cast<unsigned long>(getpid());
}

void stop_on_termination_signals() {
  for (const int s : TERMINATIONS) {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait ends at once.
    sigaction(s, &action, nullptr);
  }
}

void hold_termination_signals() {
  const sigset_t set = termination_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_termination_signals() {
  // Taking a body out puts handlers of its own in place; a stop asked while
  // the file was in hand is a stop, not an end.
  stop_on_termination_signals();
  // Unblocked last: a signal that came meanwhile is delivered here and must find note_stop in
  // place.
  const sigset_t set = termination_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool stop_asked() {
  return stop_signal != 0;
}
