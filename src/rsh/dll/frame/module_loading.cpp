#include "frame/module_loading.h"

#include "frame/library_state.h"

// Both flags exist from Windows 8 on, and on Windows Vista and 7 with
// update KB2533623; the headers show them only for newer targets.
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace rsh {
namespace {

// Longer paths are not loaded from (the load fails, and the next folder is
// tried).
constexpr DWORD kPathChars = MAX_PATH * 4;

bool HasFolder(const char* name) {
    for (; *name != '\0'; ++name) {
        if (*name == '\\' || *name == '/' || *name == ':') {
            return true;
        }
    }
    return false;
}

// The folder of a module's file, with its trailing separator, in `path`;
// returns its length, 0 when unknown.
DWORD ModuleFolder(HMODULE module, wchar_t* path) {
    const DWORD length = GetModuleFileNameW(module, path, kPathChars);
    if (length == 0 || length >= kPathChars) {
        return 0;
    }
    for (DWORD end = length; end > 0; --end) {
        if (path[end - 1] == L'\\' || path[end - 1] == L'/') {
            path[end] = L'\0';
            return end;
        }
    }
    return 0;
}

DWORD SystemFolder(wchar_t* path) {
    const UINT length = GetSystemDirectoryW(path, kPathChars - 1);
    if (length == 0 || length >= kPathChars - 1) {
        return 0;
    }
    if (path[length - 1] == L'\\') {
        return length;
    }
    path[length] = L'\\';
    path[length + 1] = L'\0';
    return length + 1;
}

HMODULE LoadFullPath(const wchar_t* path) {
    // The library's own imports are looked for beside it and in the system
    // folder only.
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without the search flags: imports are then looked for
        // from the library's folder on.
        module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return module;
}

// `name` written into `path` at `offset`, as a wide string.
bool PutName(wchar_t* path, DWORD offset, const char* name) {
    const int room = static_cast<int>(kPathChars - offset);
    return MultiByteToWideChar(CP_ACP, 0, name, -1, path + offset, room) != 0;
}

// `name` from the folder of `folderLength` characters at the start of `path`.
HMODULE LoadFromFolder(wchar_t* path, DWORD folderLength, const char* name) {
    if (folderLength == 0 || !PutName(path, folderLength, name)) {
        return nullptr;
    }
    return LoadFullPath(path);
}

}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    wchar_t path[kPathChars];
    if (!HasFolder(name)) {
        return LoadFromFolder(path, SystemFolder(path), name);
    }
    return PutName(path, 0, name) ? LoadFullPath(path) : nullptr;
}

HMODULE LoadCompanionLibrary(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    wchar_t path[kPathChars];
    if (HMODULE module = LoadFromFolder(path, ModuleFolder(g_frame.moduleHandle.load(), path), name)) {
        return module;
    }
    if (HMODULE module = LoadFromFolder(path, ModuleFolder(nullptr, path), name)) {
        return module;
    }
    return LoadFromFolder(path, SystemFolder(path), name);
}

}  // namespace rsh
