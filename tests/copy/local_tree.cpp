/*
 * Gives the copy tests throwaway folders under the Windows temp path, along with SHA-256 digests,
 * shell quoting and repeatable test data. A LocalTree clears and creates its folder when
 * constructed and removes it when destroyed; in between, its methods turn relative UTF-8 names
 * with forward slashes into full Windows paths through Path. Names are widened on their way into
 * the Windows calls and narrowed again when List returns them. Digests of strings and of files go
 * through the same Sha256 class and come out as lower-case hex, so they compare with each other
 * and with the output of sha256sum.
 */
#include "local_tree.h"

#include <bcrypt.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

namespace rshtest {

// The first call measures and the second fills. Empty text returns early because the conversion
// treats a length of 0 as an error. With an explicit length no terminator is counted, so the two
// bytes of "é" give a string of exactly one unit.
std::wstring WidenUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string NarrowToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

// Process id and counter keep trees apart even under the same tag: in process 42 the first two
// could be "vmrcp-up-42-1" and "vmrcp-down-42-2". InterlockedIncrement returns the new value, so
// counting starts at 1.
LocalTree::LocalTree(const char* tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static LONG counter = 0;
    root_ = std::wstring(temp) + L"vmrcp-" + WidenUtf8(tag) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(InterlockedIncrement(&counter));
    // Process ids are reused, so a folder of this name may be left from an earlier run, and its
    // files would turn up in List.
    RemoveTree(root_);
    CreateDirectoryW(root_.c_str(), nullptr);
}

LocalTree::~LocalTree() { RemoveTree(root_); }

// "top/f" becomes the root followed by "\top\f". An empty name gives the root itself, with no
// separator at the end.
std::wstring LocalTree::Path(const std::string& relative) const {
    std::wstring path = root_;
    if (!relative.empty()) {
        path += L"\\" + WidenUtf8(relative);
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// CreateDirectoryW makes only the last level, so parents have to be made first: "top", then
// "top/nested", then "top/nested/deeper".
void LocalTree::MakeFolder(const std::string& relative) const { CreateDirectoryW(Path(relative).c_str(), nullptr); }

void LocalTree::WriteFile(const std::string& relative, const std::string& bytes) const {
    HANDLE file = CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + relative);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // The Windows call takes a 32-bit count, so the data goes out in pieces of at most 1 MiB,
        // and done moves on by what was really written.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        ::WriteFile(file, bytes.data() + done, piece, &written, nullptr);
        // Without this exit a write that makes no progress would repeat forever.
        if (written == 0) break;
        done += written;
    }
    CloseHandle(file);
}

bool LocalTree::Exists(const std::string& relative) const {
    return GetFileAttributesW(Path(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that can't be opened and an empty one both give an empty string; Exists tells a missing
// file from an empty one.
std::string LocalTree::ReadFile(const std::string& relative) const {
    std::string bytes;
    HANDLE file = CreateFileW(Path(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::vector<std::string> LocalTree::List() const {
    std::vector<std::string> entries;
    // The lambda calls itself for subfolders, which is why it's held in a std::function that it
    // captures by reference. The prefix carries the path so far, so a file two levels down is
    // listed as "top/nested/zero".
    std::function<void(const std::wstring&, const std::string&)> walk = [&](const std::wstring& folder,
                                                                           const std::string& prefix) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::string entry = prefix + NarrowToUtf8(name);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                entries.push_back(entry + "/");
                walk(folder + L"\\" + name, entry + "/");
            } else {
                entries.push_back(entry);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    };
    walk(root_, "");
    // The order in which Windows returns entries depends on the file system, so sorting is what
    // makes two listings comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Works from the bottom up, since RemoveDirectoryW only removes an empty folder. On a path that
// doesn't exist the search fails and nothing changes, which lets the constructor call it every
// time.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses read-only files, and the test of preserved modes creates
                // such files.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search handle has to be closed first, because an open one keeps the folder from
        // going away.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

namespace {

// Serves one digest: Add may be called repeatedly, then Hex once, because finishing the hash ends
// its use.
class Sha256 {
public:
    Sha256() {
        BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
    }
    ~Sha256() {
        // The hash belongs to the provider, so it's destroyed before the provider is closed.
        BCryptDestroyHash(hash_);
        BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    void Add(const char* data, size_t size) {
        BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(size), 0);
    }
    std::string Hex() {
        unsigned char digest[32];
        BCryptFinishHash(hash_, digest, sizeof(digest), 0);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char b : digest) {
            // The high half of the byte comes first, so 0xAF is written as "af" and 32 bytes give
            // 64 characters.
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
        return text;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
    Sha256 sha;
    sha.Add(bytes.data(), bytes.size());
    return sha.Hex();
}

std::string Sha256OfFile(const std::wstring& path) {
    Sha256 sha;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // "missing" can't equal a digest of 64 hex digits, so a comparison with a real digest fails
    // and the output shows why.
    if (file == INVALID_HANDLE_VALUE) return "missing";
    // Reading 1 MiB at a time keeps memory use flat even for the file of over 4 GiB.
    std::string buffer(1 << 20, '\0');
    DWORD got = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        sha.Add(buffer.data(), got);
    }
    CloseHandle(file);
    return sha.Hex();
}

// Nothing is special to the shell inside single quotes except the quote itself, which is replaced
// by closing, an escaped quote and reopening: it's becomes 'it'\''s'. Empty text gives '', still
// one argument.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The C++ standard fixes the output of mt19937 for a given seed, so the same arguments give the
// same bytes on every run. Each value supplies four bytes, lowest first, and for a count of 5 the
// second value supplies only one.
std::string RandomBytes(size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i += 4) {
        const std::uint32_t value = generator();
        for (size_t k = 0; k < 4 && i + k < count; ++k) bytes[i + k] = static_cast<char>(value >> (8 * k));
    }
    return bytes;
}

}  // namespace rshtest
