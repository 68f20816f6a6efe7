// The platform layer's logic that both systems share; what differs comes
// from each system's source through system_layer.h.
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.h"
#include "system_layer.h"

std::string last_error_text() {
  return std::strerror(errno);
}

program_lookup find_program(const std::vector<std::string>& names) {
  program_lookup found;
  for (const std::string& dir : split_search_path(search_path(), THIS_SYSTEM))
    if (look_in(dir, names, found)) return found;
  std::string why;
  const std::string own = own_directory(why);
  if (own.empty()) return {{}, why};
  if (look_in(own, names, found)) return found;
  return {};
}

namespace {

char interruptible_name[LONGEST_INTERRUPTIBLE + 1];
volatile std::sig_atomic_t interruptible = 0;

}  // namespace

void remember_on_interrupt(const std::string& name) {
  if (name.size() > LONGEST_INTERRUPTIBLE) return;
  std::memcpy(interruptible_name, name.c_str(), name.size() + 1);
  interruptible = 1;
}

const char* file_to_remove_on_interrupt() {
  return interruptible ? interruptible_name : nullptr;
}

void keep_on_interrupt() {
  interruptible = 0;
}

void add_listed(folder_listing& listing, std::string_view name, entry_kind kind, bool held,
                bool link) {
  const auto at = static_cast<std::uint32_t>(listing.names.size());
  listing.names.insert(listing.names.end(), name.begin(), name.end());
  listing.names.push_back('\0');
  listing.entries.push_back({"", at, kind, held, link});
}

void finish_listing(folder_listing& listing) {
  // No more room than the names take: a listing lives while its folder is
  // walked.
  listing.names.shrink_to_fit();
  listing.entries.shrink_to_fit();
  for (folder_entry& entry : listing.entries)
    entry.name = listing.names.data() + entry.at;
}
