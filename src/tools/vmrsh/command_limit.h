// The request's limit on the command. With --status the library runs the
// command wrapped (RSH_OPTION_EXITSTATUS), and the limit counts the wrapper:
// 66 bytes, and 3 more for each ' in the command (docs/client-extensions.md).
#pragma once

#include <string>

// True when `command` fits; otherwise says so on standard error.
bool CommandFitsRequest(const std::string& command, bool status);
