// Local folders for the copy tests: a fresh folder under the temporary
// folder that is removed with all it holds when the test ends, and the
// listing and contents of what a copy left in it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rshtest {

std::wstring WidenUtf8(const std::string& text);
std::string NarrowToUtf8(const std::wstring& text);

class LocalTree {
public:
    explicit LocalTree(const char* tag);
    ~LocalTree();
    LocalTree(const LocalTree&) = delete;
    LocalTree& operator=(const LocalTree&) = delete;

    const std::wstring& root() const { return root_; }
    std::string rootUtf8() const { return NarrowToUtf8(root_); }
    // root\relative, '/' turned into '\'.
    std::wstring Path(const std::string& relative) const;

    void MakeFolder(const std::string& relative) const;
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    bool Exists(const std::string& relative) const;
    std::string ReadFile(const std::string& relative) const;
    // Every entry below the root, as "a/b" (folders end in '/'), sorted.
    std::vector<std::string> List() const;

private:
    std::wstring root_;
};

// Removes a folder and all it holds (read-only files too).
void RemoveTree(const std::wstring& path);

// The SHA-256 of bytes and of a file, in lower-case hex as sha256sum prints.
std::string Sha256Hex(const std::string& bytes);
std::string Sha256OfFile(const std::wstring& path);

// `text` in single quotes for a POSIX shell.
std::string ShellQuoted(const std::string& text);

// Reproducible random bytes.
std::string RandomBytes(size_t count, std::uint32_t seed);

}  // namespace rshtest
