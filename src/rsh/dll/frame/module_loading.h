// Loading the libraries the library binds at run time, by full path only.
// The default search order includes the current folder and PATH, where
// anyone may plant a DLL of the expected name: a planted socket, IDN or trace
// library would run inside the application.
#pragma once

#include <windows.h>

namespace rsh {

// `name` from the system folder. A name that already holds a folder (tests
// pass one to bind a stand-in library) is loaded as given.
HMODULE LoadSystemLibrary(const char* name);

// `name` from the folder of this library's own module, then from the
// application's folder, then from the system folder; from nowhere else.
HMODULE LoadCompanionLibrary(const char* name);

}  // namespace rsh
