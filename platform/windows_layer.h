// What the Windows layer shares with the spool's Windows layer.
#pragma once

#include <string>

// The system's words for a Windows error code, without the closing dot.
std::string windows_error_text(unsigned long code);
