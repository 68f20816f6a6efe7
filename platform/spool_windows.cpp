// The spool's system layer on Windows. Windows gives no read lease and no
// change notice that the spool relies on: every arrival is judged once it
// has held still for --settle, and the folder is listed, never watched.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "spool_layer.h"
#include "windows_layer.h"

namespace {

// What an open handle is: its kind, identity, size and times.
arrival_kind kind_and_state(HANDLE handle, arrival_state& state) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  // Both queries must succeed before state is touched, so a failure leaves the caller's state as
  // it was.
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
    return ARRIVAL_OTHER;
  state.device = info.dwVolumeSerialNumber;
  // The file index comes in two halves: high 1 and low 5 give 4294967301. Together with the volume
  // number it tells whether two names are one file.
  state.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100-nanosecond ticks since 1601, as nanoseconds since 1970.
  const auto unix_ns = [](LARGE_INTEGER t) { return (t.QuadPart - 116444736000000000LL) * 100; };
  // Ticks of 116444736010000000, one second after 1970 began, come out as 1000000000.
  state.modified = unix_ns(times.LastWriteTime);
  // Where the change time is zero, the last write stands in for it; zero itself would overflow the
  // product in unix_ns.
  state.changed = unix_ns(times.ChangeTime.QuadPart ? times.ChangeTime : times.LastWriteTime);
  const DWORD a = info.dwFileAttributes;
  // The link test comes first because a link to a folder, or a junction, carries the directory
  // attribute as well.
  return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? ARRIVAL_LINK
         : (a & FILE_ATTRIBUTE_DIRECTORY)   ? ARRIVAL_FOLDER
         : (a & FILE_ATTRIBUTE_DEVICE)      ? ARRIVAL_OTHER
                                            : ARRIVAL_FILE;
}

// The name opened as itself, never through a link, others free to go on
// reading, writing and renaming it.
HANDLE open_as_itself(const std::string& name, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all; OPEN_EXISTING keeps a look
  // from creating the name.
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A missing parent folder counts as gone too, so callers treat both as an arrival that went away,
// not as a failure.
bool is_gone(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int) {
  stop_signal = 1;
}

}  // namespace

arrival_look look_without_following(const std::string& name) {
  arrival_look look;
  HANDLE handle = open_as_itself(name, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (!is_gone(code)) {
      look.kind = ARRIVAL_OTHER;
      look.reason = windows_error_text(code);
    }
    return look;
  }
  look.kind = kind_and_state(handle, look.state);
  CloseHandle(handle);
  return look;
}

opened_arrival open_arrival(const std::string& name) {
  opened_arrival result;
  HANDLE handle = open_as_itself(name, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    result.kind = is_gone(code) ? ARRIVAL_GONE : ARRIVAL_OTHER;
    result.reason = windows_error_text(code);
    return result;
  }
  // Asked of the handle that will be read, not of the name, so a rename in between cannot pair one
  // file's state with another's bytes.
  result.kind = kind_and_state(handle, result.state);
  if (result.kind != ARRIVAL_FILE) {
    CloseHandle(handle);
    return result;
  }
  // From here the descriptor owns the handle, so a later failure closes with _close alone; once
  // _fdopen succeeds, the stream owns both. _O_BINARY keeps line ends and Ctrl-Z bytes as they
  // are.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    result.kind = ARRIVAL_OTHER;
    result.reason = "cannot be opened as a stream";
    return result;
  }
  result.stream.reset(_fdopen(fd, "rb"));
  if (!result.stream) {
    _close(fd);
    result.kind = ARRIVAL_OTHER;
    result.reason = std::strerror(errno);
  }
  return result;
}

arrival_state state_of(std::FILE* stream) {
  arrival_state state;
  kind_and_state(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), state);
  return state;
}

bool names_in_folder(const std::string& folder, std::vector<std::string>& names, std::string& why) {
  names.clear();
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    why = windows_error_text(GetLastError());
    return false;
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  // Read before FindClose can change it: ERROR_NO_MORE_FILES is the ordinary end, and another code
  // means the listing is incomplete.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    why = windows_error_text(code);
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool on_one_file_system(const std::string& a, const std::string& b) {
  const arrival_look one = look_without_following(a);
  const arrival_look two = look_without_following(b);
  // The kinds are checked first because two failed looks would hold equal, unfilled states and
  // seem to share a device.
  return one.kind == ARRIVAL_FOLDER && two.kind == ARRIVAL_FOLDER &&
         one.state.device == two.state.device;
}

bool folder_is_writable(const std::string& folder) {
  return _access(folder.c_str(), 2) == 0;
}

spool_lock lock_file(const std::string& name, bool wait) {
  spool_lock lock;
  // No FILE_SHARE_DELETE here: while a pass has the file open, it cannot be deleted or renamed, so
  // a second pass cannot lock a new file at the same name.
  HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    lock.reason = windows_error_text(GetLastError());
    return lock;
  }
  OVERLAPPED at{};
  // Locks one byte at offset 0, where at points; the passes exclude one another because they ask
  // for the same byte. Closing the handle releases it.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0,
                  &at)) {
    const DWORD code = GetLastError();
    lock.busy = code == ERROR_LOCK_VIOLATION;
    lock.reason = windows_error_text(code);
    CloseHandle(handle);
    return lock;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    lock.reason = "cannot be opened as a stream";
    return lock;
  }
  lock.held.reset(_fdopen(fd, "r+b"));
  if (!lock.held) {
    _close(fd);
    lock.reason = std::strerror(errno);
  }
  return lock;
}

renamed link_without_replacing(const std::string& from, const std::string& to) {
  if (CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) return {true, false, {}, {}};
  const DWORD code = GetLastError();
  return {false,
          code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS,
          windows_error_text(code),
          {}};
}

// The flags are 0, so a move to another volume fails as well instead of turning into a copy.
renamed move_without_replacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where anything stands.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return {true, false, {}, {}};
  const DWORD code = GetLastError();
  return {false,
          code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS,
          windows_error_text(code),
          {}};
}

arrival_watch watch_arrivals(const std::string&) {
  return {};
}

void end_arrival_watch(arrival_watch& watch) {
  watch.fd = -1;
}

arrival_wake wait_for_arrival(const arrival_watch&, int milliseconds) {
  // In short sleeps, so that a stop asked is heard soon.
  arrival_wake wake;
  // A wait of 250 ms sleeps 100, 100 and 50; Sleep is not cut short by the handler, so a stop is
  // noticed at the end of a slice.
  for (int slept = 0; slept < milliseconds && !stop_signal; slept += 100)
    Sleep(static_cast<DWORD>(std::min(100, milliseconds - slept)));
  wake.interrupted = stop_signal != 0;
  return wake;
}

unsigned long process_number() {
  return GetCurrentProcessId();
}

// The C runtime puts the default action back when a signal is delivered, so one call covers one
// delivery of each signal; release_termination_signals calls again.
void stop_on_termination_signals() {
  for (const int s : {SIGINT, SIGTERM, SIGBREAK})
    std::signal(s, note_stop);
}

// Windows holds no signal back; a stop asked while a file is in hand ends
// the run as an interrupt does, its temporary file removed, and the next
// pass finishes the file.
void hold_termination_signals() {}

void release_termination_signals() {
  stop_on_termination_signals();
}

bool stop_asked() {
  return stop_signal != 0;
}
