// The system layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "linux_layer.h"
#include "platform.h"
#include "system_layer.h"

extern char** environ;

bool argument_held_exactly(int) {
  return true;
}

std::string argument_as_typed(int) {
  return {};
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) close(null_fd);
  }
}

void prepare_console() {}

bool name_is_taken(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0;
}

std::string creation_refused(const std::string& name) {
  const std::size_t slash = last_separator(name);
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : name.substr(0, slash);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? last_error_text() : std::string();
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(directory.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS)) return {};
  return last_error_text();
}

name_look look_at(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? NAME_MISSING : NAME_UNKNOWN, last_error_text()};
  }
  if (S_ISREG(st.st_mode)) return {NAME_REGULAR, {}};
  return {S_ISDIR(st.st_mode) ? NAME_DIRECTORY : NAME_OTHER, {}};
}

bool is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

namespace {

// Reads the file at fd into buffer to its end: the bytes read; -1 when a
// read failed (errno says why), -2 when the file holds capacity bytes or
// more after all. A read that brings the length the file was found with
// is taken for the end, with no read more to hear it: the file is read as
// it stood when it was opened.
std::int64_t read_to_end(int fd, unsigned char* buffer, std::size_t capacity,
                         std::uint64_t length) {
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer + held, capacity - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return static_cast<std::int64_t>(held);
    held += static_cast<std::size_t>(got);
    if (held == capacity) return -2;
    if (held == length) return static_cast<std::int64_t>(held);
  }
}

// Reads a file that was opened and found regular into the buffer, or makes
// it a stream: the end of open_to_read and open_entry.
void read_or_stream(int fd, opened_file& result, unsigned char* buffer, std::size_t capacity) {
  if (buffer && result.kind == NAME_REGULAR && result.size < capacity) {
    const std::int64_t got = read_to_end(fd, buffer, capacity, result.size);
    // A file that grew past the buffer is read as a stream, from its start.
    if (got != -2 || lseek(fd, 0, SEEK_SET) != 0) {
      result.whole = true;
      result.size = got < 0 ? 0 : static_cast<std::uint64_t>(got);
      if (got < 0) result.reason = last_error_text();
      close(fd);
      return;
    }
  }
  result.stream.reset(fdopen(fd, "rb"));
  if (!result.stream) {
    result.reason = last_error_text();
    close(fd);
  }
}

// The state of a descriptor just opened; where even that fails, the
// descriptor is closed again and reason says why.
bool state_of_opened(int fd, struct stat& st, std::string& reason) {
  if (fstat(fd, &st) == 0) return true;
  reason = last_error_text();
  close(fd);
  return false;
}

bool is_special(entry_kind kind) {
  return kind == ENTRY_FIFO || kind == ENTRY_DEVICE || kind == ENTRY_SOCKET;
}

entry_kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return ENTRY_FOLDER;
  if (S_ISFIFO(mode)) return ENTRY_FIFO;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return ENTRY_DEVICE;
  if (S_ISSOCK(mode)) return ENTRY_SOCKET;
  return ENTRY_FILE;
}

// What the folder's own listing says an entry is, where it says: no look
// of our own is needed then. A link, or a file system that does not say,
// is looked at.
bool kind_of_listed(unsigned char type, entry_kind& kind) {
  switch (type) {
    case DT_REG:
      kind = ENTRY_FILE;
      return true;
    case DT_DIR:
      kind = ENTRY_FOLDER;
      return true;
    case DT_FIFO:
      kind = ENTRY_FIFO;
      return true;
    case DT_CHR:
    case DT_BLK:
      kind = ENTRY_DEVICE;
      return true;
    case DT_SOCK:
      kind = ENTRY_SOCKET;
      return true;
    default:
      return false;
  }
}

}  // namespace

opened_file open_to_read(const std::string& name, bool regular_only, unsigned char* buffer,
                         std::size_t capacity) {
  opened_file result;
  // Met in a folder or a list, a FIFO must not be waited on nor a device
  // opened; named, one is read as a pipe is. A regular file reads as it
  // would without O_NONBLOCK.
  struct stat look {};
  if (regular_only && stat(name.c_str(), &look) == 0 && is_special(kind_of_mode(look.st_mode))) {
    result.kind = NAME_OTHER;
    result.special = kind_of_mode(look.st_mode);
    return result;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    // A folder that may not be read is still a folder.
    result.reason = last_error_text();
    if (errno == EACCES && look_at(name).kind == NAME_DIRECTORY) {
      result.kind = NAME_DIRECTORY;
      result.reason.clear();
    }
    return result;
  }
  struct stat st {};
  if (!state_of_opened(fd, st, result.reason)) return result;
  result.kind = S_ISREG(st.st_mode)   ? NAME_REGULAR
                : S_ISDIR(st.st_mode) ? NAME_DIRECTORY
                                      : NAME_OTHER;
  result.size = static_cast<std::uint64_t>(st.st_size);
  if (result.kind == NAME_DIRECTORY || (regular_only && result.kind != NAME_REGULAR)) {
    result.special = kind_of_mode(st.st_mode);
    close(fd);
    return result;
  }
  read_or_stream(fd, result, buffer, capacity);
  return result;
}

argument_open open_argument(const std::string& name) {
  argument_open result;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    result.missing = error == ENOENT;
    // A link is a file, read through it as any name is.
    if (error == ELOOP || result.missing) return result;
    if (error == EACCES && look_at(name).kind == NAME_DIRECTORY)
      result.file.kind = NAME_DIRECTORY;
    else
      result.file.reason = std::strerror(error);
    return result;
  }
  struct stat st {};
  if (!state_of_opened(fd, st, result.file.reason)) return result;
  if (S_ISDIR(st.st_mode)) result.file.kind = NAME_DIRECTORY;
  // A FIFO is opened again, waiting for its writer as a named one does.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return result;
  }
  result.file.kind = NAME_REGULAR;
  result.file.size = static_cast<std::uint64_t>(st.st_size);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  result.file.stream.reset(fdopen(fd, "rb"));
  if (!result.file.stream) {
    result.file.reason = last_error_text();
    close(fd);
  }
  return result;
}

struct walked_folder {
  int fd = -1;
};

void walked_folder_closer::operator()(walked_folder* folder) const noexcept {
  close(folder->fd);
  delete folder;
}

namespace {

folder_open folder_at(int fd) {
  folder_open result;
  if (fd < 0) {
    result.not_folder = errno == ENOTDIR;
    result.link = errno == ELOOP;
    result.reason = last_error_text();
    return result;
  }
  result.folder.reset(new walked_folder{fd});
  return result;
}

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

folder_open open_folder(const std::string& name) {
  return folder_at(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

folder_open open_subfolder(const walked_folder& parent, const std::string& name) {
  return folder_at(
      openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

folder_listing list_folder(const walked_folder& folder) {
  folder_listing listing;
  // The listing is read whole and its stream closed before anything under
  // it is opened: a deep walk holds one descriptor a level, no more.
  const int own = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  const std::unique_ptr<DIR, dir_closer> d(own < 0 ? nullptr : fdopendir(own));
  if (!d) {
    listing.reason = last_error_text();
    if (own >= 0) close(own);
    return listing;
  }
  rewinddir(d.get());
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    folder_entry entry;
    // What each entry is when it is opened is told by what was opened, so
    // the listing's word serves to pass over what is no file.
    if (!kind_of_listed(e->d_type, entry.kind) &&
        fstatat(folder.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = kind_of_mode(st.st_mode);
      // A link is taken for what it leads to, but a folder behind it is
      // not entered: it may lead back up the tree.
      if (S_ISLNK(st.st_mode)) {
        entry.link = true;
        struct stat target {};
        entry.kind = fstatat(folder.fd, e->d_name, &target, 0) != 0 ? ENTRY_FILE
                                                                    : kind_of_mode(target.st_mode);
        if (entry.kind == ENTRY_FOLDER) entry.kind = ENTRY_FOLDER_LINK;
      }
    }
    add_listed(listing, name, entry.kind, true, entry.link);
  }
  listing.done = errno == 0;
  if (!listing.done) listing.reason = last_error_text();
  finish_listing(listing);
  return listing;
}

entry_open open_entry(const walked_folder& folder, const folder_entry& entry,
                      const walked_folder& top, const std::string& path_from_top,
                      unsigned char* buffer, std::size_t capacity) {
  entry_open result;
  int fd = entry.link
               ? -1
               : openat(folder.fd, entry.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (entry.link || (fd < 0 && errno == ELOOP)) {
    fd = linux_open_beneath(top.fd, path_from_top);
    if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
      result.outside = true;
      return result;
    }
  }
  if (fd < 0) {
    result.file.reason = last_error_text();
    return result;
  }
  struct stat st {};
  if (!state_of_opened(fd, st, result.file.reason)) return result;
  result.file.size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    result.file.kind = S_ISDIR(st.st_mode) ? NAME_DIRECTORY : NAME_OTHER;
    result.file.special =
        S_ISDIR(st.st_mode) && entry.link ? ENTRY_FOLDER_LINK : kind_of_mode(st.st_mode);
    close(fd);
    return result;
  }
  result.file.kind = NAME_REGULAR;
  read_or_stream(fd, result.file, buffer, capacity);
  return result;
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<file_state> regular_file_state(std::FILE* stream) {
  struct stat st {};
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The change time moves with every write, truncation or rename, and no
  // one can set it back.
  return file_state{static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

namespace {

file_identity identity_of_descriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

new_file create_new_file(const std::string& name) {
  new_file result;
  // O_EXCL also refuses a symbolic link, dangling or not.
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.exists = errno == EEXIST;
    result.too_long = errno == ENAMETOOLONG;
    result.reason = last_error_text();
    return result;
  }
  result.stream.reset(fdopen(fd, "wb+"));
  if (!result.stream) {
    result.reason = last_error_text();
    // Left behind, the empty file would make the next run stop as if the
    // upload were there; only our own file is removed, never a newcomer.
    if (name_leads_to(name, identity_of_descriptor(fd))) unlink(name.c_str());
    close(fd);
  }
  return result;
}

namespace {

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_and_end(int signal_number) {
  if (const char* name = file_to_remove_on_interrupt()) unlink(name);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

new_file create_interruptible_file(const std::string& name) {
  if (name.size() > LONGEST_INTERRUPTIBLE) {
    new_file refused;
    refused.reason = std::strerror(ENAMETOOLONG);
    return refused;
  }
  // No interrupt between the file's making and its being known.
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (const int s : INTERRUPTS)
    sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &before);
  new_file created = create_new_file(name);
  if (created.stream) {
    remember_on_interrupt(name);
    for (const int s : INTERRUPTS) {
      struct sigaction now {};
      // An interrupt that the caller ignores stays ignored.
      if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = remove_and_end;
      sigemptyset(&action.sa_mask);
      sigaction(s, &action, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return created;
}

namespace {

// Copies the file at from into a new file at to, never over anything, then
// removes from; a copy that fails is removed again.
renamed copied_to_new(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {false, false, last_error_text(), {}};
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const renamed refused{false, errno == EEXIST, last_error_text(), {}};
    close(in);
    return refused;
  }
  const file_identity copy = identity_of_descriptor(out);
  int error = 0;
  static char block[1 << 16];
  for (;;) {
    const ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t put = 0; put < got && error == 0;) {
      const ssize_t n = write(out, block + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno != EINTR) error = errno;
      if (n > 0) put += n;
    }
    if (error) break;
  }
  if (error == 0 && fsync(out) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error != 0) {
    if (name_leads_to(to, copy)) unlink(to.c_str());
    return {false, false, std::strerror(error), {}};
  }
  unlink(from.c_str());
  return {true, false, {}, copy};
}

}  // namespace

renamed rename_without_replacing(const std::string& from, const std::string& to) {
  // A link is made only where nothing stands, on every file system that
  // has links.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return {true, false, {}, {}};
  }
  if (errno == EEXIST) return {false, true, last_error_text(), {}};
  const bool no_links =
      errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK || errno == ENOSYS;
  if (!no_links) return {false, false, last_error_text(), {}};
  if (linux_rename_noreplace(from, to) == 0) return {true, false, {}, {}};
  if (errno == EEXIST) return {false, true, last_error_text(), {}};
  if (errno != EINVAL && errno != ENOSYS) return {false, false, last_error_text(), {}};
  // Neither links nor a rename that refuses: a rename after a look could
  // replace a file put there in between, so the target is created where
  // nothing stands and the file copied into it.
  return copied_to_new(from, to);
}

bool write_past_buffer(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
  const int fd = fileno(stream);
  // A stream of no file (one made in memory) takes them its own way.
  if (fd < 0) return std::fwrite(bytes, 1, count, stream) == count && std::fflush(stream) == 0;
  while (count > 0) {
    const ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

bool sync_stream(std::FILE* stream) {
  return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool sync_folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems take no fsync of a folder, and keep its names anyway.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const int kept = errno;
  close(fd);
  errno = kept;
  return synced;
}

file_identity identity_of(std::FILE* stream) {
  return identity_of_descriptor(fileno(stream));
}

bool name_leads_to(const std::string& name, const file_identity& identity) {
  struct stat st {};
  return identity.known && lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == identity.number;
}

namespace {

// Where a place cannot be looked at because nothing is there, or because a
// directory on the way cannot be searched, a shell goes on to the next. A
// name too long to look at may still hold a program.
bool is_absence(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP;
}

}  // namespace

bool look_in(const std::string& dir, const std::vector<std::string>& names, program_lookup& found) {
  for (const std::string& name : names) {
    const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0) {
      if (is_absence(errno)) continue;
      found = {candidate, last_error_text()};
      return true;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) {
      found = {candidate, {}};
      return true;
    }
    if (!is_absence(errno)) {
      found = {candidate, last_error_text()};
      return true;
    }
  }
  return false;
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

program_end run_program(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // With SIGCHLD ignored, as a parent may leave it, the system reaps the
  // child itself and its exit code is lost; the validator, too, starts with
  // it at its default.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGCHLD, &default_action, nullptr);
  posix_spawnattr_t attributes;
  if (const int failed = posix_spawnattr_init(&attributes))
    return {PROGRAM_NOT_STARTED, std::strerror(failed)};
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // The system's loader says why a program it found cannot run: a script
  // without "#!" or a foreign executable (ENOEXEC), a missing interpreter
  // (ENOENT), no process (EAGAIN), too long an argument list (E2BIG).
  pid_t pid = 0;
  const int started = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return {PROGRAM_NOT_STARTED, std::strerror(started)};

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return {PROGRAM_LOST, last_error_text()};
  }
  if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status), {}};
  if (WIFSIGNALED(wait_status)) return {256 + WTERMSIG(wait_status), {}};
  return {PROGRAM_LOST, std::strerror(ECHILD)};
}
