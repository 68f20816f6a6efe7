// What each system's layer gives the part of the platform layer that both
// systems share (platform_shared.cpp): only the calls that differ.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

// The search path (PATH), in UTF-8.
std::string search_path();

// The folder of this program's own executable, in UTF-8; empty, with why
// set, when it cannot be learnt.
std::string own_directory(std::string& why);

// The first program of one of the names in dir; found is set and true
// answered where one stands or the place cannot be looked at, false when
// none stands there.
bool look_in(const std::string& dir, const std::vector<std::string>& names, program_lookup& found);

// The name of the file to remove on an interrupt, kept where a signal
// handler may read it without taking memory (so at most
// LONGEST_INTERRUPTIBLE bytes long); null when there is none.
inline constexpr std::size_t LONGEST_INTERRUPTIBLE = 4 * 4096 - 1;
void remember_on_interrupt(const std::string& name);
const char* file_to_remove_on_interrupt();
