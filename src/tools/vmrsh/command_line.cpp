#include "command_line.h"

#include <windows.h>

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

void SkipBlanks(const wchar_t*& s) {
    while (IsBlank(*s)) {
        ++s;
    }
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
    std::vector<std::wstring> args;
    if (line == nullptr) {
        return args;
    }
    const wchar_t* s = line;
    std::wstring arg;
    // The program's name takes no escapes: a path may end in a backslash.
    if (*s == L'"') {
        ++s;
        while (*s != L'\0' && *s != L'"') {
            arg += *s++;
        }
        if (*s == L'"') {
            ++s;
        }
    } else {
        while (*s != L'\0' && !IsBlank(*s)) {
            arg += *s++;
        }
    }
    args.push_back(arg);
    SkipBlanks(s);
    if (*s == L'\0') {
        return args;
    }

    arg.clear();
    // 0 outside a quoted part, 1 inside; 2 and 3 only while a run of quotes
    // is counted.
    int quotes = 0;
    size_t backslashes = 0;
    while (*s != L'\0') {
        if (IsBlank(*s) && quotes == 0) {
            args.push_back(arg);
            arg.clear();
            backslashes = 0;
            SkipBlanks(s);
            // Trailing blanks end the list here, so they add no empty argument.
            if (*s == L'\0') {
                return args;
            }
            continue;
        }
        if (*s == L'\\') {
            arg += *s++;
            ++backslashes;
            continue;
        }
        if (*s == L'"') {
            if (backslashes % 2 == 0) {
                // Backslashes were copied as they came, so half are taken back: two before a quote
                // leave one, and the quote opens or closes a part.
                arg.resize(arg.size() - backslashes / 2);
                ++quotes;
            } else {
                // An odd count also loses the escaping backslash: three leave one, then a literal
                // quote.
                arg.resize(arg.size() - backslashes / 2 - 1);
                arg += L'"';
            }
            ++s;
            backslashes = 0;
            while (*s == L'"') {
                // Inside a quoted part, a doubled quote counts 2, then 3: it adds one quote and
                // ends the part.
                if (++quotes == 3) {
                    arg += L'"';
                    quotes = 0;
                }
                ++s;
            }
            if (quotes == 2) {
                quotes = 0;
            }
            continue;
        }
        arg += *s++;
        backslashes = 0;
    }
    args.push_back(arg);
    return args;
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units);
    }
    return out;
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    const std::vector<std::wstring> wide = SplitCommandLine(GetCommandLineW());
    for (size_t i = 1; i < wide.size(); ++i) {
        args.push_back(Utf8FromWide(wide[i]));
    }
    return args;
}

std::string EnvironmentText(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    std::string text = Utf8FromWide(value);
    SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));  // it may be a password
    return text;
}
