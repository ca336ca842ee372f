/*
 * Works out folders from the location of the running program and handles the files that tests
 * write and read back. OutputDirectory searches upward from the program's folder, and
 * VariantDirectory builds on its result. Paths from FreshTempPath are recorded in one static list,
 * whose destructor deletes the files at program end.
 */
#include "trace_test_paths.h"

#include <fstream>
#include <sstream>

namespace tracetest {
namespace {

std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof(buffer), buffer, nullptr);
    // On failure, or when the result does not fit, the path comes back unchanged.
    return length > 0 && length < sizeof(buffer) ? std::string(buffer, length) : path;
}

// Trace files made by a test run are removed when the program ends, unless
// VMTRC_TEST_KEEP_FILES is set (to look at them after a failure).
class TempFiles {
public:
    void Add(const std::string& path) { paths_.push_back(path); }
    ~TempFiles() {
        // With no buffer the call returns the size needed, so even a variable set to an empty
        // value keeps the files.
        if (GetEnvironmentVariableA("VMTRC_TEST_KEEP_FILES", nullptr, 0) != 0) {
            return;
        }
        for (const std::string& path : paths_) {
            DeleteFileA(path.c_str());
        }
    }

private:
    std::vector<std::string> paths_;
};

TempFiles& Made() {
    static TempFiles files;
    return files;
}

}  // namespace

std::string ProgramDirectory() {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    std::string path(buffer, length);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string OutputDirectory() {
    // The programs live in the output folder, one folder below it, or in a
    // double's folder under trace-variants.
    std::string folder = ProgramDirectory();
    // Tries the program's folder, its parent and its grandparent. FullPath resolves each ".." so
    // the result is a plain path that can be compared as text: from
    // C:\out\trace-variants\recording it reaches C:\out.
    for (int up = 0; up < 3; ++up, folder = FullPath(folder + "\\..")) {
        if (FileExists(folder + "\\VMRSHV11.dll")) {
            return folder;
        }
    }
    return FullPath(ProgramDirectory() + "\\..");
}

std::string VariantDirectory(const std::string& variant) {
    if (variant == "real") {
        return OutputDirectory();
    }
    return OutputDirectory() + "\\trace-variants\\" + variant;
}

std::string TempFolder() {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof(buffer), buffer);
    std::string folder(buffer, length);
    // Callers add their own backslash, so the trailing one is dropped.
    if (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    return folder;
}

std::string FreshTempPath(const std::string& stem, const std::string& extension) {
    // The process id keeps runs at the same time apart. Within one process, the same stem and
    // extension give the same path again, and the second call deletes the earlier file.
    const std::string path =
        TempFolder() + "\\vmtrc-test-" + stem + "-" + std::to_string(GetCurrentProcessId()) + extension;
    DeleteFileA(path.c_str());
    Made().Add(path);
    return path;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadWholeFile(const std::string& path) {
    // Binary mode keeps the CR LF pairs that ReadLines splits on. A file that cannot be opened
    // reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    const std::string text = ReadWholeFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Continues after each whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    // The needle must not be empty, or the search would never advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace tracetest
