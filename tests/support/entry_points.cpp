/*
 * Lets one test case drive both character forms of the library. Each call looks at wide(): the A
 * branch passes the caller's pointers through, the W branch wraps each text argument in a WideArg,
 * which converts it through WideFromUtf8. The library's result comes straight back.
 */
#include "entry_points.h"

namespace rshtest {

// Converts in two passes: the first call, with no output buffer, returns the number of UTF-16
// units, the second fills a string of that size. The three bytes E2 82 AC give one unit, 20AC.
// After a failure `wide` is left empty.
bool WideFromUtf8(const std::string& utf8, std::wstring* wide) {
    wide->clear();
    // MultiByteToWideChar fails on a length of 0, so without this line empty text would count as
    // invalid.
    if (utf8.empty()) return true;
    const int size = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (units <= 0) return false;
    wide->resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide->data(), units);
    return true;
}

namespace {

// One text argument of a wide call: nullptr stays nullptr.
class WideArg {
public:
    // The null check comes first because a std::string cannot be built from nullptr. Bad text
    // fails the test without stopping it: the call goes ahead with an empty string.
    explicit WideArg(const char* utf8) : null_(utf8 == nullptr) {
        if (!null_ && !WideFromUtf8(utf8, &text_)) {
            ADD_FAILURE() << "a wide call was given text that is no UTF-8";
        }
    }
    // The pointer refers to text_, so it is good only while this object lives.
    operator const wchar_t*() const { return null_ ? nullptr : text_.c_str(); }

private:
    bool null_;
    std::wstring text_;
};

}  // namespace

HCLIENT EntryPoints::Execute(const char* host, INT port, INT timeout, DWORD options, const char* user,
                             const char* password, const char* command) const {
    if (!wide()) return RshExecuteA(host, port, timeout, options, user, password, command);
    // The WideArg temporaries last until the end of the full expression, so the converted text
    // stays in place until the call has returned.
    return RshExecuteW(WideArg(host), port, timeout, options, WideArg(user), WideArg(password), WideArg(command));
}

HCLIENT EntryPoints::AsyncExecute(const char* host, INT port, INT timeout, DWORD options, const char* user,
                                  const char* password, const char* command, HWND window, UINT message) const {
    if (!wide()) return RshAsyncExecuteA(host, port, timeout, options, user, password, command, window, message);
    return RshAsyncExecuteW(WideArg(host), port, timeout, options, WideArg(user), WideArg(password),
                            WideArg(command), window, message);
}

HCLIENT EntryPoints::Login(const char* host, INT port, INT timeout, DWORD reserved, const char* user,
                           const char* terminal) const {
    if (!wide()) return RshLoginA(host, port, timeout, reserved, user, terminal);
    return RshLoginW(WideArg(host), port, timeout, reserved, WideArg(user), WideArg(terminal));
}

HCLIENT EntryPoints::AsyncLogin(const char* host, INT port, INT timeout, DWORD reserved, const char* user,
                                const char* terminal, HWND window, UINT message) const {
    if (!wide()) return RshAsyncLoginA(host, port, timeout, reserved, user, terminal, window, message);
    return RshAsyncLoginW(WideArg(host), port, timeout, reserved, WideArg(user), WideArg(terminal), window, message);
}

HCLIENT EntryPoints::Connect(const char* host, INT port, INT timeout, DWORD options, const char* user,
                             const char* secondName, const char* command, LPVOID reserved) const {
    if (!wide()) return RshConnectA(host, port, timeout, options, user, secondName, command, reserved);
    return RshConnectW(WideArg(host), port, timeout, options, WideArg(user), WideArg(secondName), WideArg(command),
                       reserved);
}

HCLIENT EntryPoints::AsyncConnect(const char* host, INT port, INT timeout, DWORD options, const char* user,
                                  const char* secondName, const char* command, LPVOID reserved, HWND window,
                                  UINT message) const {
    if (!wide()) {
        return RshAsyncConnectA(host, port, timeout, options, user, secondName, command, reserved, window, message);
    }
    return RshAsyncConnectW(WideArg(host), port, timeout, options, WideArg(user), WideArg(secondName),
                            WideArg(command), reserved, window, message);
}

BOOL EntryPoints::Search(HCLIENT client, const char* text, LPVOID buffer, LPDWORD length, DWORD options) const {
    if (!wide()) return RshSearchA(client, text, buffer, length, options);
    // The search text alone is converted; buffer and length reach both forms as the caller gave
    // them.
    return RshSearchW(client, WideArg(text), buffer, length, options);
}

}  // namespace rshtest
