// The entry points that take text, in either form, called with UTF-8 text:
// the A form gets the bytes as they are, the W form their UTF-16
// conversion (nullptr stays nullptr). A table of cases written once runs
// through both forms, typed over the character type:
//
//   template <class Ch> class Requests : public ::testing::Test {};
//   TYPED_TEST_SUITE(Requests, TextForms, TextFormName);
//   TYPED_TEST(Requests, ...) { const EntryPoints api = EntryPointsFor<TypeParam>(); ... }
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <type_traits>

#include "vmrshv11.h"

namespace rshtest {

enum class TextForm { kAnsi, kWide };

class EntryPoints {
public:
    explicit EntryPoints(TextForm form) : form_(form) {}
    TextForm form() const { return form_; }
    bool wide() const { return form_ == TextForm::kWide; }

    HCLIENT Execute(const char* host, INT port, INT timeout, DWORD options, const char* user, const char* password,
                    const char* command) const;
    HCLIENT AsyncExecute(const char* host, INT port, INT timeout, DWORD options, const char* user,
                         const char* password, const char* command, HWND window, UINT message) const;
    HCLIENT Login(const char* host, INT port, INT timeout, DWORD reserved, const char* user,
                  const char* terminal) const;
    HCLIENT AsyncLogin(const char* host, INT port, INT timeout, DWORD reserved, const char* user,
                       const char* terminal, HWND window, UINT message) const;
    HCLIENT Connect(const char* host, INT port, INT timeout, DWORD options, const char* user,
                    const char* secondName, const char* command, LPVOID reserved) const;
    HCLIENT AsyncConnect(const char* host, INT port, INT timeout, DWORD options, const char* user,
                         const char* secondName, const char* command, LPVOID reserved, HWND window,
                         UINT message) const;
    BOOL Search(HCLIENT client, const char* text, LPVOID buffer, LPDWORD length, DWORD options) const;

private:
    TextForm form_;
};

// UTF-16 of UTF-8 text; false when the bytes are no valid UTF-8 (a wide
// string cannot carry them).
bool WideFromUtf8(const std::string& utf8, std::wstring* wide);

using TextForms = ::testing::Types<char, wchar_t>;

template <class Ch>
EntryPoints EntryPointsFor() {
    static_assert(std::is_same_v<Ch, char> || std::is_same_v<Ch, wchar_t>);
    return EntryPoints(std::is_same_v<Ch, char> ? TextForm::kAnsi : TextForm::kWide);
}

struct TextFormName {
    template <class Ch>
    static std::string GetName(int) {
        return std::is_same_v<Ch, char> ? "Ansi" : "Wide";
    }
};

}  // namespace rshtest
