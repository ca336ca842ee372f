#include "copy/copy_source.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "copy/copy_channel.h"
#include "copy/local_files.h"
#include "frame/last_error.h"

namespace rsh::copy {
namespace {

class Source {
public:
    Source(CopyChannel& channel, const CopySettings& settings, char* piece)
        : channel_(channel), settings_(settings), piece_(piece) {}

    // False when the copy must end; a file the other side would not take
    // (a warning) only marks the result.
    bool SendEntry(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data);
    bool warned() const { return warned_; }

private:
    // The answer to a line or a file: a warning skips this entry.
    bool Answered(bool& skip) {
        const Answer answer = channel_.ReadAnswer();
        skip = answer == Answer::kWarning;
        warned_ = warned_ || skip;
        return answer != Answer::kFailed;
    }
    bool SendTimes(const WIN32_FILE_ATTRIBUTE_DATA& data, bool& skip);
    bool SendFile(const std::wstring& path, const std::string& name, const WIN32_FILE_ATTRIBUTE_DATA& data);
    bool SendFolder(const std::wstring& path, const std::string& name, const WIN32_FILE_ATTRIBUTE_DATA& data);

    CopyChannel& channel_;
    const CopySettings& settings_;
    char* piece_;
    bool warned_ = false;
};

bool Source::SendTimes(const WIN32_FILE_ATTRIBUTE_DATA& data, bool& skip) {
    skip = false;
    if (!settings_.preserve) {
        return true;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "T%lld 0 %lld 0\n",
                                     static_cast<long long>(UnixSecondsFromFileTime(data.ftLastWriteTime)),
                                     static_cast<long long>(UnixSecondsFromFileTime(data.ftLastAccessTime)));
    return channel_.Send(line, static_cast<size_t>(length)) && Answered(skip);
}

bool Source::SendEntry(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::string name = Utf8FromWide(LastComponent(path));
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return SendFolder(path, name, data);
    }
    return SendFile(path, name, data);
}

bool Source::SendFile(const std::wstring& path, const std::string& name, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || GetFileSizeEx(file.get(), &size) == 0) {
        SetLastErrorId(ErrorId(GetLastError() == ERROR_ACCESS_DENIED ? vmErrorAccessDenied : vmErrorFileReadFailed));
        return false;
    }
    bool skip = false;
    if (!SendTimes(data, skip)) {
        return false;
    }
    if (skip) {
        return true;
    }
    const auto total = static_cast<ULONGLONG>(size.QuadPart);
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "C%04o %llu ",
                                     static_cast<unsigned>(ModeOfAttributes(data.dwFileAttributes)),
                                     static_cast<unsigned long long>(total));
    if (!channel_.Send(line, static_cast<size_t>(length)) || !channel_.Send(name + '\n') || !Answered(skip)) {
        return false;
    }
    if (skip) {
        return true;
    }
    if (!ReportProgress(settings_, channel_.handle(), 0, total, name.c_str())) {
        return false;
    }
    ULONGLONG done = 0;
    bool readFailed = false;
    while (done < total) {
        const ULONGLONG left = total - done;
        const DWORD wanted = left < kSendPiece ? static_cast<DWORD>(left) : static_cast<DWORD>(kSendPiece);
        DWORD got = 0;
        if (!readFailed && (ReadFile(file.get(), piece_, wanted, &got, nullptr) == 0 || got == 0)) {
            // The file shrank or cannot be read: the other side is owed the
            // size announced, so the rest goes as zeros and an error after.
            readFailed = true;
        }
        if (readFailed) {
            memset(piece_, 0, wanted);
            got = wanted;
        }
        if (!channel_.Send(piece_, got)) {
            return false;
        }
        done += got;
        if (!ReportProgress(settings_, channel_.handle(), done, total, name.c_str())) {
            return false;
        }
    }
    if (readFailed) {
        channel_.Send("\x01" + name + ": read error\n");
        SetLastErrorId(ErrorId(vmErrorFileReadFailed));
        return false;
    }
    return channel_.SendOk() && Answered(skip);
}

bool Source::SendFolder(const std::wstring& path, const std::string& name, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    bool skip = false;
    if (!SendTimes(data, skip)) {
        return false;
    }
    if (skip) {
        return true;
    }
    if (!channel_.Send("D0755 0 " + name + '\n') || !Answered(skip)) {
        return false;
    }
    if (skip) {
        return true;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        bool going = true;
        do {
            const std::wstring entry = found.cFileName;
            if (entry == L"." || entry == L"..") {
                continue;
            }
            WIN32_FILE_ATTRIBUTE_DATA entryData{};
            entryData.dwFileAttributes = found.dwFileAttributes;
            entryData.ftLastWriteTime = found.ftLastWriteTime;
            entryData.ftLastAccessTime = found.ftLastAccessTime;
            going = SendEntry(path + L"\\" + entry, entryData);
        } while (going && FindNextFileW(search, &found) != 0);
        FindClose(search);
        if (!going) {
            return false;
        }
    }
    return channel_.Send("E\n") && Answered(skip);
}

}  // namespace

bool SendCopy(const SessionPin& pin, const std::vector<std::wstring>& paths, const CopySettings& settings) {
    std::vector<WIN32_FILE_ATTRIBUTE_DATA> found(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (GetFileAttributesExW(paths[i].c_str(), GetFileExInfoStandard, &found[i]) == 0) {
            const DWORD error = GetLastError();
            SetLastErrorId(ErrorId(error == ERROR_ACCESS_DENIED ? vmErrorAccessDenied : vmErrorFileNotFound));
            return false;
        }
        if ((found[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !settings.recursive) {
            SetLastErrorId(ErrorId(vmErrorInvalidFileType));
            return false;
        }
    }
    CopyChannel channel(pin);
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kSendPiece]);
    if (!channel.valid() || piece == nullptr) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return false;
    }
    // The other side opens with 0x00 once it is ready to take files.
    if (channel.ReadAnswer() != Answer::kOk) {
        return false;
    }
    Source source(channel, settings, piece.get());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!source.SendEntry(paths[i], found[i])) {
            return false;
        }
    }
    if (source.warned()) {
        SetLastErrorId(ErrorId(vmErrorRemoteFileUnavailable));
        return false;
    }
    return true;
}

}  // namespace rsh::copy
