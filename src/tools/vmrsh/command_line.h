// vmrsh's command line and text: arguments and environment arrive as
// UTF-16 and are kept as UTF-8, the form in which they reach the server.
// The command line is split by vmrsh itself, by the rules the C runtime and
// CommandLineToArgvW follow, without the shell's library: that one brings
// the window system's along, which costs every run of vmrsh time at start.
#pragma once

#include <string>
#include <vector>

// The program's name first, then each argument. The name ends at the next
// quote when it starts with one, otherwise at the first space or tab. In
// the arguments, unquoted spaces and tabs separate; 2n backslashes before a
// quote give n and the quote opens or closes a quoted part, 2n+1 give n and
// a literal quote; other backslashes are literal; inside a quoted part a
// quote doubled is a literal quote, and three in a row give one and close
// the part.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line);

// The arguments of this process as UTF-8, without the program name.
std::vector<std::string> CommandLineArguments();

// An environment variable as UTF-8; empty when it is not set.
std::string EnvironmentText(const wchar_t* name);

std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
