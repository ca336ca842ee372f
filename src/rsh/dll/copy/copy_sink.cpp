#include "copy/copy_sink.h"

#include <cstdint>
#include <vector>

#include "copy/copy_channel.h"
#include "copy/copy_line.h"
#include "copy/copy_name.h"
#include "copy/local_files.h"
#include "frame/last_error.h"

namespace rsh::copy {
namespace {

struct EntryTimes {
    bool set = false;
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
};

// A local failure as the library's code: the reason Windows gave, where
// one of ours says it better.
bool FailLocally(DWORD fallback) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        SetLastErrorId(ErrorId(vmErrorDirectoryNotFound));
    } else if (error == ERROR_ACCESS_DENIED) {
        SetLastErrorId(ErrorId(vmErrorAccessDenied));
    } else {
        SetLastErrorId(ErrorId(fallback));
    }
    return false;
}

bool ApplyTimes(HANDLE handle, const EntryTimes& times) {
    if (!times.set) {
        return true;
    }
    const FILETIME accessed = FileTimeFromUnixSeconds(times.accessed);
    const FILETIME modified = FileTimeFromUnixSeconds(times.modified);
    return SetFileTime(handle, nullptr, &accessed, &modified) != 0;
}

// A file being received: written under a temporary name in its folder, and
// removed unless it was complete and took its own name.
class PartialFile {
public:
    explicit PartialFile(const std::wstring& folder) {
        static LONG counter = 0;
        temp_ = folder + L"\\~vmrcp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter)) + L".part";
    }
    ~PartialFile() {
        file_.Close();
        if (!committed_ && created_) {
            DeleteFileW(temp_.c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool Create() {
        file_.Reset(CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        created_ = file_.valid();
        return created_ || FailLocally(vmErrorFileNotCreated);
    }
    bool Write(const char* data, DWORD length) {
        DWORD written = 0;
        if (WriteFile(file_.get(), data, length, &written, nullptr) == 0 || written != length) {
            return FailLocally(vmErrorFileWriteFailed);
        }
        return true;
    }
    bool Finish(const EntryTimes& times, const std::wstring& path) {
        if (!ApplyTimes(file_.get(), times) || !file_.Close()) {
            return FailLocally(vmErrorFileWriteFailed);
        }
        if (MoveFileExW(temp_.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
            return FailLocally(vmErrorFileNotCreated);
        }
        committed_ = true;
        return true;
    }

private:
    std::wstring temp_;
    FileHandle file_;
    bool created_ = false;
    bool committed_ = false;
};

class Sink {
public:
    Sink(CopyChannel& channel, const std::wstring& target, int sources, const CopySettings& settings)
        : channel_(channel), target_(target), sources_(sources), settings_(settings) {}

    bool Run();

private:
    // The other side sent what this side does not take: the line goes back
    // to the caller as its words.
    static bool Refuse(DWORD error, std::string_view line) {
        KeepServerWords(line);
        SetLastErrorId(ErrorId(error));
        return false;
    }
    bool TakeEntry(const ControlLine& entry, std::string_view line);
    bool ReceiveFile(const ControlLine& entry, std::string_view line, const std::wstring& folder,
                     const std::wstring& path);
    bool EnterFolder(std::string_view line, const std::wstring& path);
    bool LeaveFolder(std::string_view line);

    CopyChannel& channel_;
    const std::wstring& target_;
    const int sources_;
    const CopySettings& settings_;
    bool targetIsFolder_ = false;
    std::vector<std::wstring> folders_;  // the folders being received, innermost last
    std::vector<EntryTimes> folderTimes_;
    EntryTimes times_;                   // from a T line, for the next entry
    int topEntries_ = 0;
    bool warned_ = false;
};

bool Sink::Run() {
    targetIsFolder_ = IsFolder(target_);
    if (!targetIsFolder_ && sources_ != 1) {
        SetLastErrorId(ErrorId(vmErrorDirectoryNotFound));
        return false;
    }
    if (!channel_.SendOk()) {
        return false;
    }
    std::string line;
    for (;;) {
        bool ended = false;
        const int first = channel_.ReadByte(ended);
        if (first < 0) {
            if (!ended) {
                return false;
            }
            if (!folders_.empty()) {
                return Refuse(vmErrorConnectionClosed, "");
            }
            break;
        }
        line.assign(1, static_cast<char>(first));
        if (!channel_.ReadLineRest(line)) {
            KeepServerWords(line);
            return false;
        }
        ControlLine control;
        if (!ParseControlLine(line, control)) {
            return Refuse(vmErrorInvalidServerResponse, line);
        }
        switch (control.kind) {
        case LineKind::kWarning:
            // The other side could not send one of the sources; the rest
            // still come.
            KeepServerWords(control.text);
            warned_ = true;
            continue;
        case LineKind::kFatal:
            return Refuse(vmErrorRemoteFileUnavailable, control.text);
        case LineKind::kTimes:
            times_ = EntryTimes{true, control.modified, control.accessed};
            if (!channel_.SendOk()) {
                return false;
            }
            continue;
        case LineKind::kEndFolder:
            if (!LeaveFolder(line)) {
                return false;
            }
            continue;
        case LineKind::kFile:
        case LineKind::kFolder:
            if (!TakeEntry(control, line)) {
                return false;
            }
            continue;
        }
    }
    if (warned_) {
        SetLastErrorId(ErrorId(vmErrorRemoteFileUnavailable));
        return false;
    }
    if (topEntries_ < sources_) {
        return Refuse(vmErrorRemoteFileUnavailable, "");
    }
    return true;
}

bool Sink::TakeEntry(const ControlLine& entry, std::string_view line) {
    if (folders_.empty() && ++topEntries_ > sources_ && sources_ > 0) {
        return Refuse(vmErrorTooManyFiles, line);
    }
    if (CheckReceivedName(entry.name) != NameFault::kNone) {
        return Refuse(vmErrorInvalidFileName, line);
    }
    if (entry.kind == LineKind::kFolder && !settings_.recursive) {
        return Refuse(vmErrorInvalidFileType, line);
    }
    std::wstring name;
    if (!WideFromUtf8(entry.name, name)) {
        return Refuse(vmErrorInvalidFileName, line);
    }
    std::wstring folder;
    std::wstring path;
    if (!folders_.empty() || targetIsFolder_) {
        folder = folders_.empty() ? target_ : folders_.back();
        path = folder + L"\\" + name;
    } else {
        // The target names the one entry itself.
        path = target_;
        const size_t separator = target_.find_last_of(L"\\/");
        folder = separator == std::wstring::npos ? std::wstring(L".") : target_.substr(0, separator);
    }
    if (entry.kind == LineKind::kFolder) {
        return EnterFolder(line, path);
    }
    return ReceiveFile(entry, line, folder, path);
}

bool Sink::ReceiveFile(const ControlLine& entry, std::string_view line, const std::wstring& folder,
                       const std::wstring& path) {
    if (IsFolder(path)) {
        return Refuse(vmErrorInvalidFileType, line);
    }
    const std::string name(entry.name);
    PartialFile partial(folder);
    if (!partial.Create() || !channel_.SendOk() ||
        !ReportProgress(settings_, channel_.handle(), 0, entry.size, name.c_str())) {
        return false;
    }
    ULONGLONG done = 0;
    while (done < entry.size) {
        const ULONGLONG left = entry.size - done;
        const char* data = nullptr;
        const INT count = channel_.ReadData(left < kReceivePiece ? static_cast<size_t>(left) : kReceivePiece, data);
        if (count == 0) {
            // Fewer bytes than the size said.
            return Refuse(vmErrorFileSizeMismatch, line);
        }
        if (count < 0 || !partial.Write(data, static_cast<DWORD>(count))) {
            return false;
        }
        done += static_cast<ULONGLONG>(count);
        if (!ReportProgress(settings_, channel_.handle(), done, entry.size, name.c_str())) {
            return false;
        }
    }
    // The file's bytes end with 0x00, or with the other side's account of
    // why they are not the file.
    bool ended = false;
    const int status = channel_.ReadByte(ended);
    if (status < 0) {
        if (ended) {
            SetLastErrorId(ErrorId(vmErrorConnectionClosed));
        }
        return false;
    }
    if (status == 1 || status == 2) {
        std::string text;
        channel_.ReadLineRest(text);
        if (status == 2) {
            return Refuse(vmErrorRemoteFileUnavailable, text);
        }
        KeepServerWords(text);
        warned_ = true;
        times_ = {};
        return channel_.SendOk();  // the partial file goes with `partial`
    }
    if (status != 0) {
        // More bytes than the size said.
        return Refuse(vmErrorFileSizeMismatch, line);
    }
    const EntryTimes times = times_;
    times_ = {};
    if (!partial.Finish(times, path)) {
        return false;
    }
    if (settings_.preserve && ModeIsReadOnly(entry.mode)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    return channel_.SendOk();
}

bool Sink::EnterFolder(std::string_view line, const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (CreateDirectoryW(path.c_str(), nullptr) == 0) {
            return FailLocally(vmErrorFileNotCreated);
        }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Refuse(vmErrorFileExists, line);
    }
    folders_.push_back(path);
    folderTimes_.push_back(times_);
    times_ = {};
    return channel_.SendOk();
}

bool Sink::LeaveFolder(std::string_view line) {
    if (folders_.empty()) {
        return Refuse(vmErrorInvalidServerResponse, line);
    }
    // A folder's times are set once what it holds is written.
    if (folderTimes_.back().set) {
        FileHandle folder(CreateFileW(folders_.back().c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (folder.valid()) {
            ApplyTimes(folder.get(), folderTimes_.back());
        }
    }
    folders_.pop_back();
    folderTimes_.pop_back();
    times_ = {};
    return channel_.SendOk();
}

}  // namespace

bool ReceiveCopy(const SessionPin& pin, const std::wstring& target, int sources, const CopySettings& settings) {
    CopyChannel channel(pin);
    if (!channel.valid()) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return false;
    }
    Sink sink(channel, target, sources, settings);
    return sink.Run();
}

}  // namespace rsh::copy
