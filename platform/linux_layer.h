// What only Linux gives the POSIX layer (platform_linux.cpp). On another
// POSIX system (platform_posix_fallbacks.cpp) each answers that it has none,
// and the POSIX layer takes its other way.
#pragma once

#include <string>

// The link at path, under the folder held open as folder, opened for
// reading only where it resolves beneath that folder (openat2's
// RESOLVE_BENEATH): its descriptor, or -1 with errno (EXDEV where it leads
// out, or where the system cannot tell).
int linux_open_beneath(int folder, const std::string& path);

// A rename that never replaces (renameat2's RENAME_NOREPLACE): 0, or -1
// with errno (EEXIST where something stands at to; EINVAL or ENOSYS where
// the file system or the system has no such rename).
int linux_rename_noreplace(const std::string& from, const std::string& to);
