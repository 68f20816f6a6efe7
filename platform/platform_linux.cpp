// The system layer's parts that only Linux has: the read lease that watches
// an input for writers, the file systems whose writers no lease sees, the
// program's own executable, a link opened only beneath its folder, and a
// rename that never replaces.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "linux_layer.h"
#include "platform.h"
#include "system_layer.h"

namespace {

volatile std::sig_atomic_t lease_broken = 0;
struct sigaction before_lease {};

// The signal's default would end the run.
extern "C" void note_lease_broken(int) {
  lease_broken = 1;
}

}  // namespace

input_watch watch_for_writers(std::FILE* input) {
  struct sigaction action {};
  action.sa_handler = note_lease_broken;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  lease_broken = 0;
  if (sigaction(SIGIO, &action, &before_lease) != 0) return WATCH_NONE;
  if (fcntl(fileno(input), F_SETLEASE, F_RDLCK) == 0) return WATCH_LEASE;
  // Refused because someone holds the file open for writing; any other
  // refusal means no lease can be had here at all.
  const bool writers = errno == EAGAIN;
  sigaction(SIGIO, &before_lease, nullptr);
  return writers ? WATCH_WRITERS : WATCH_NONE;
}

bool watch_broken() {
  return lease_broken != 0;
}

bool end_watch(std::FILE* input, input_watch watch) {
  if (watch != WATCH_LEASE) return false;
  // A lease being broken reads as the kind it is broken to, whether or not
  // the signal came through.
  const bool broken = fcntl(fileno(input), F_GETLEASE) != F_RDLCK || lease_broken != 0;
  fcntl(fileno(input), F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &before_lease, nullptr);
  return broken;
}

bool writers_may_be_unseen(std::FILE* input, input_watch watch) {
  if (watch == WATCH_NONE) return true;
  struct statfs fs {};
  if (fstatfs(fileno(input), &fs) != 0) return true;
  // The magic numbers of the file systems whose files other machines or
  // user-space servers may write.
  static constexpr std::uint32_t REMOTE[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x65735546,  // FUSE (fuseblk too)
      0x01021997,  // 9p
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x7461636F,  // OCFS2
      0x01161970,  // GFS2
  };
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(std::begin(REMOTE), std::end(REMOTE), type) != std::end(REMOTE);
}

// The directory of this program's own executable: where the system names
// it (/proc/self/exe), else the name it was started by, made absolute and
// its links resolved, so that a symbolic link to it still gives the
// target's folder. Empty, with why, where neither serves.
std::string own_directory(std::string& why) {
  std::string path;
  for (std::size_t size = 4096; size <= 65536 && path.empty(); size *= 4) {
    std::string buffer(size, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) < buffer.size())
      path.assign(buffer, 0, static_cast<std::size_t>(n));
  }
  if (path.empty()) {
    // Relative to the current directory, which is still the one the
    // program was started in.
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!started) {
      why = "the system does not name it";
      return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(started, nullptr),
                                                               &std::free);
    if (!resolved) {
      why = last_error_text();
      return {};
    }
    path = resolved.get();
  }
  const std::size_t slash = last_separator(path);
  if (slash == std::string::npos) {
    why = "the system does not name it";
    return {};
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

int linux_open_beneath(int folder, const std::string& path) {
#if defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#else
  (void)folder;
  (void)path;
#endif
  errno = EXDEV;
  return -1;
}

int linux_rename_noreplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
