// RshCopyToA/W and RshCopyFromA/W: the rcp protocol over a blocking session
// the caller opened with the remote program as its command. The exports
// check the session and the arguments, turn the paths into the system's
// UTF-16, and leave the protocol to copy_source and copy_sink.
#include <new>
#include <string>
#include <vector>

#include "copy/copy_settings.h"
#include "copy/copy_sink.h"
#include "copy/copy_source.h"
#include "copy/local_files.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "session/session_table.h"

namespace rsh::copy {

bool ReportProgress(const CopySettings& settings, HCLIENT handle, ULONGLONG done, ULONGLONG total,
                    const char* name) {
    if (settings.progress == nullptr || settings.progress(handle, done, total, name, settings.param) != FALSE) {
        return true;
    }
    SetLastErrorId(ErrorId(vmErrorOperationCanceled));
    return false;
}

namespace {

constexpr DWORD kKnownFlags = RSH_COPY_RECURSIVE | RSH_COPY_PRESERVE;

// The session for a copy: the caller's, blocking, connected and idle.
SessionPin CopySession(HCLIENT hClient, DWORD dwFlags) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return session;
    }
    if ((dwFlags & ~kKnownFlags) != 0) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return SessionPin();
    }
    // Notification mode and windowless sessions never wait, and a copy is a
    // conversation.
    if (session->notifyWindow != nullptr || session->windowless) {
        SetLastErrorId(ErrorId(vmErrorOperationNotSupported));
        return SessionPin();
    }
    if (session->blocking != 0) {
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return SessionPin();
    }
    return session;
}

CopySettings SettingsOf(DWORD dwFlags, RSHCOPYPROC lpfnProgress, ULONGLONG ullParam) {
    CopySettings settings;
    settings.recursive = (dwFlags & RSH_COPY_RECURSIVE) != 0;
    settings.preserve = (dwFlags & RSH_COPY_PRESERVE) != 0;
    settings.progress = lpfnProgress;
    settings.param = ullParam;
    return settings;
}

// Runs a copy with no earlier words of a server left over. A cancel request
// made before it began does not end it (the copy's channel notes the
// requests made so far).
template <class Copy>
INT RunCopy(const SessionPin& /*session*/, Copy copy) {
    ClearServerMessage();
    if (copy()) {
        return 0;
    }
    // Clean-up after a failure (closing and removing a partial file) may
    // have changed the thread's system error code, which mirrors ours.
    SetLastErrorId(RshGetLastError());
    return RSH_ERROR;
}

// A list of paths, each ending with NUL, the list with one more NUL.
template <class Char>
bool SplitPathList(const Char* list, std::vector<std::basic_string<Char>>& paths) {
    if (list == nullptr) {
        return false;
    }
    while (*list != 0) {
        std::basic_string<Char> path(list);
        list += path.size() + 1;
        paths.push_back(std::move(path));
    }
    return !paths.empty();
}

INT CopyTo(HCLIENT hClient, const std::vector<std::wstring>& paths, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
           ULONGLONG ullParam) {
    SessionPin session = CopySession(hClient, dwFlags);
    if (!session) {
        return RSH_ERROR;
    }
    const CopySettings settings = SettingsOf(dwFlags, lpfnProgress, ullParam);
    return RunCopy(session, [&] { return SendCopy(session, paths, settings); });
}

INT CopyFrom(HCLIENT hClient, const std::wstring& target, INT nSources, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
             ULONGLONG ullParam) {
    SessionPin session = CopySession(hClient, dwFlags);
    if (!session) {
        return RSH_ERROR;
    }
    const CopySettings settings = SettingsOf(dwFlags, lpfnProgress, ullParam);
    return RunCopy(session, [&] { return ReceiveCopy(session, target, nSources, settings); });
}

// Argument checks that need no session come after the session's: an
// unknown handle is reported as such whatever else is wrong.
bool PathsUsable(HCLIENT hClient, bool usable) {
    if (usable) {
        return true;
    }
    if (SessionPin::Owned(hClient)) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
    }
    return false;
}

// The edge of the C interface: an allocation that fails ends the call as
// the caller's error, never as an exception.
template <class Call>
INT WithoutExceptions(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return RSH_ERROR;
    }
}

}  // namespace
}  // namespace rsh::copy

using namespace rsh::copy;

extern "C" {

INT RSHAPI RshCopyToA(HCLIENT hClient, LPCSTR lpszLocalPaths, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
                      ULONGLONG ullParam) {
    return WithoutExceptions([&] {
        std::vector<std::string> list;
        std::vector<std::wstring> paths;
        bool usable = SplitPathList(lpszLocalPaths, list);
        for (const std::string& path : list) {
            std::wstring wide;
            usable = usable && rsh::copy::WideFromUtf8(path, wide);
            paths.push_back(std::move(wide));
        }
        return PathsUsable(hClient, usable) ? CopyTo(hClient, paths, dwFlags, lpfnProgress, ullParam) : RSH_ERROR;
    });
}

INT RSHAPI RshCopyToW(HCLIENT hClient, LPCWSTR lpszLocalPaths, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
                      ULONGLONG ullParam) {
    return WithoutExceptions([&] {
        std::vector<std::wstring> paths;
        return PathsUsable(hClient, SplitPathList(lpszLocalPaths, paths))
                   ? CopyTo(hClient, paths, dwFlags, lpfnProgress, ullParam)
                   : RSH_ERROR;
    });
}

INT RSHAPI RshCopyFromA(HCLIENT hClient, LPCSTR lpszLocalTarget, INT nSources, DWORD dwFlags,
                        RSHCOPYPROC lpfnProgress, ULONGLONG ullParam) {
    return WithoutExceptions([&] {
        std::wstring target;
        const bool usable = lpszLocalTarget != nullptr && *lpszLocalTarget != '\0' && nSources >= 0 &&
                            rsh::copy::WideFromUtf8(lpszLocalTarget, target);
        return PathsUsable(hClient, usable) ? CopyFrom(hClient, target, nSources, dwFlags, lpfnProgress, ullParam)
                                            : RSH_ERROR;
    });
}

INT RSHAPI RshCopyFromW(HCLIENT hClient, LPCWSTR lpszLocalTarget, INT nSources, DWORD dwFlags,
                        RSHCOPYPROC lpfnProgress, ULONGLONG ullParam) {
    return WithoutExceptions([&] {
        const bool usable = lpszLocalTarget != nullptr && *lpszLocalTarget != L'\0' && nSources >= 0;
        return PathsUsable(hClient, usable)
                   ? CopyFrom(hClient, lpszLocalTarget, nSources, dwFlags, lpfnProgress, ullParam)
                   : RSH_ERROR;
    });
}

}  // extern "C"
