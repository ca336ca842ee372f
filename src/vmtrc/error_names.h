// Symbolic names of the error numbers a socket call can report.
#pragma once

namespace vmtrc {

// "WSAECONNREFUSED" for 10061, and so on; null for a number without a name.
const char* ErrorName(int code);

// Failures that belong to the normal course of non-blocking work (the call
// would block, or is still in progress) rather than to a broken connection.
bool IsSoftError(int code);

}  // namespace vmtrc
