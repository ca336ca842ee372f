/*
 * Splits a command line into the program's name and its arguments, in one pass over the text. The
 * name is read by simpler rules; after it, blanks separate arguments only outside quotes, and
 * backslashes are special only in front of a quote. A null line gives an empty list, an empty one
 * a single empty name.
 */
#include "command_line.h"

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
