// RshCopyToA and RshCopyFromA against the real daemons, with Debian's rcp
// (netkit) and scp (OpenSSH) as the remote program over rsh: round trips
// checked by SHA-256 on both sides, folder trees, times and modes, and the
// remote program's own refusals. The large cases (64 MiB, 4 GiB + 1 byte)
// run only when RSH_COPY_LARGE is set (ctest -L large with
// -DRSH_COPY_LARGE_TESTS=ON, or benchmarks/rcp_bench.sh).
#include <gtest/gtest.h>

#include "interop_account.h"
#include "local_tree.h"
#include "vmrshv11.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

constexpr int kTimeout = 60;

// The zeroed buffer keeps the result an empty string when the library writes nothing into it.
std::string ServerWords() {
    char text[256] = {};
    RshGetServerMessageA(text, sizeof(text));
    return text;
}

// The text is "0x" and eight digits, ten characters with the terminator still to come, so 16 bytes
// are enough for a 32-bit value.
std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

struct Program {
    const char* name;
};

// Each test runs once per Program. GetParam().name is the command that Upload and Download start
// on the server, while Run carries the plain shell commands that prepare and inspect the remote
// folder. Every one of these calls opens a connection of its own and disconnects it before
// returning.
class CopyInterop : public ::testing::TestWithParam<Program> {
protected:
    // The library is initialised once for the suite and not for each test, so the tests share that
    // state, and a failure here keeps them from running.
    static void SetUpTestSuite() { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    static void TearDownTestSuite() { RshUninitialize(); }

    // The remote folder carries the process id and the test name, so two test processes, or the
    // rcp and scp runs of one test, don't work in the same place.
    void SetUp() override {
        if (!LoadInteropAccount(&account_)) return;
        remote_ = "/tmp/vmrcp-interop-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name holds a '/' of its parameter.
        for (size_t i = 5; i < remote_.size(); ++i) {
            // Starting at index 5 leaves the two slashes of "/tmp/" alone. A name such as
            // "RoundTripsAreByteExact/rcp" becomes "RoundTripsAreByteExact_rcp", which keeps the
            // folder a single level that one rm -rf clears.
            if (remote_[i] == '/') remote_[i] = '_';
        }
        // The && chain prints "ok" only when both rm and mkdir succeed. A fatal failure in SetUp
        // also keeps the test body from running against a folder that isn't there.
        ASSERT_EQ(Run("rm -rf " + ShellQuoted(remote_) + " && mkdir -p " + ShellQuoted(remote_) + " && echo ok"), "ok\n");
    }
    // Both checks matter: SetUp can return before remote_ is set, and then there is nothing on the
    // server to remove.
    void TearDown() override {
        if (account_.host != nullptr && !remote_.empty()) Run("rm -rf " + ShellQuoted(remote_));
    }

    // A command over rsh; its output.
    std::string Run(const std::string& command) {
        // ADD_FAILURE is used below because the ASSERT macros return without a value and so don't
        // compile in a function that returns a string.
        const HCLIENT client = RshExecuteA(account_.host, 0, kTimeout, 0, account_.user, nullptr, command.c_str());
        if (client == INVALID_CLIENT) {
            ADD_FAILURE() << "rsh " << command << ": " << Hex(RshGetLastError());
            return {};
        }
        std::string output;
        char buffer[4096];
        // Zero and negative counts both end the loop, so the cast to size_t only ever sees a
        // positive number.
        for (INT n; (n = RshRead(client, buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(n));
        RshDisconnect(client);
        return output;
    }
    // Feeding the file through standard input keeps its name out of the sha256sum output. The cut
    // keeps the 64 hex digits and tr drops the newline, so the result compares directly with
    // Sha256Hex and Sha256OfFile.
    std::string RemoteDigest(const std::string& path) {
        return Run("sha256sum < " + ShellQuoted(path) + " | cut -c1-64 | tr -d '\\n'");
    }
    // Each option brings its own leading space, so the result can be appended as it is: both flags
    // turn "rcp -t" into "rcp -t -r -p". The callers pass the same flags to the library, which
    // keeps the two ends in agreement.
    std::string Mode(DWORD flags) const {
        std::string mode;
        if (flags & RSH_COPY_RECURSIVE) mode += " -r";
        if (flags & RSH_COPY_PRESERVE) mode += " -p";
        return mode;
    }

    // `program -t` on the server, fed the local paths.
    INT Upload(const std::vector<std::wstring>& paths, const std::string& target, DWORD flags = 0) {
        const std::string command = std::string(GetParam().name) + " -t" + Mode(flags) + " " + ShellQuoted(target);
        const HCLIENT client = RshExecuteA(account_.host, 0, kTimeout, 0, account_.user, nullptr, command.c_str());
        if (client == INVALID_CLIENT) {
            ADD_FAILURE() << "rsh " << command << ": " << Hex(RshGetLastError());
            return RSH_ERROR;
        }
        std::string list;
        // The library takes one block of text with a null after each path and one more null at the
        // end: paths a and b become "a\0b\0\0". The explicit '\0' characters are needed because
        // c_str() would only supply the last one.
        for (const std::wstring& path : paths) list += NarrowToUtf8(path) + '\0';
        list += '\0';
        const INT result = RshCopyToA(client, list.c_str(), flags, nullptr, 0);
        // The error is saved before RshDisconnect, so the tests compare the copy's own error and
        // not one from a later call.
        error_ = RshGetLastError();
        RshDisconnect(client);
        return result;
    }
    // `program -f` on the server, into the local target.
    INT Download(const std::vector<std::string>& sources, const std::wstring& target, DWORD flags = 0) {
        std::string command = std::string(GetParam().name) + " -f" + Mode(flags);
        // Each source is quoted separately and stays one shell word even with spaces in it. Their
        // number goes to RshCopyFromA as an argument of its own.
        for (const std::string& source : sources) command += " " + ShellQuoted(source);
        const HCLIENT client = RshExecuteA(account_.host, 0, kTimeout, 0, account_.user, nullptr, command.c_str());
        if (client == INVALID_CLIENT) {
            ADD_FAILURE() << "rsh " << command << ": " << Hex(RshGetLastError());
            return RSH_ERROR;
        }
        const INT result = RshCopyFromA(client, NarrowToUtf8(target).c_str(), static_cast<INT>(sources.size()), flags,
                                        nullptr, 0);
        error_ = RshGetLastError();
        RshDisconnect(client);
        return result;
    }

    // Up, then down again into another folder: the same digest on both sides.
    void RoundTrip(size_t size, std::uint32_t seed) {
        // Two separate local folders make sure the file found in the second one came from the
        // server and isn't the one that was uploaded.
        LocalTree up("up"), down("down");
        const std::string bytes = RandomBytes(size, seed);
        up.WriteFile("data.bin", bytes);
        const std::string digest = Sha256Hex(bytes);
        ASSERT_EQ(Upload({up.Path("data.bin")}, remote_), 0) << Hex(error_) << " " << ServerWords();
        EXPECT_EQ(RemoteDigest(remote_ + "/data.bin"), digest);
        ASSERT_EQ(Download({remote_ + "/data.bin"}, down.root()), 0) << Hex(error_) << " " << ServerWords();
        EXPECT_EQ(Sha256OfFile(down.Path("data.bin")), digest);
        // Comparing the whole listing also catches anything extra the download may have left
        // beside the file.
        EXPECT_EQ(down.List(), std::vector<std::string>{"data.bin"});
    }

    InteropAccount account_;
    std::string remote_;
    DWORD error_ = 0;
};

TEST_P(CopyInterop, RoundTripsAreByteExact) {
    // The sizes cover an empty file, a single byte, exactly 1 MiB, and 3158073 bytes, which is no
    // multiple of a power of two. Each round overwrites the remote data.bin of the round before,
    // and the size doubles as the seed.
    const size_t sizes[] = {0, 1, 1 << 20, 3 * (1 << 20) + 12345};
    for (size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        // An ASSERT inside RoundTrip only leaves RoundTrip. This wrapper carries the failure on
        // and stops the loop at the first size that fails.
        ASSERT_NO_FATAL_FAILURE(RoundTrip(size, static_cast<std::uint32_t>(size)));
    }
}

TEST_P(CopyInterop, FolderTreeWithSpacesUtf8AndAnEmptyFolder) {
    LocalTree up("tree-up"), down("tree-down");
    const std::string utf8 = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "été 日本"
    up.MakeFolder("top");
    up.MakeFolder("top/empty");
    up.MakeFolder("top/" + utf8);
    up.MakeFolder("top/nested");
    up.MakeFolder("top/nested/deeper");
    up.WriteFile("top/a b.txt", "spaces\n");
    up.WriteFile("top/" + utf8 + "/" + utf8 + ".txt", RandomBytes(70000, 7));
    up.WriteFile("top/nested/deeper/f", RandomBytes(300000, 8));
    up.WriteFile("top/nested/zero", "");
    ASSERT_EQ(Upload({up.Path("top")}, remote_, RSH_COPY_RECURSIVE), 0) << Hex(error_) << " " << ServerWords();
    // The server's view: the same entries, the same bytes.
    const std::string listing = Run("cd " + ShellQuoted(remote_) + " && find top | LC_ALL=C sort");
    // LC_ALL=C sorts by byte value whatever the server's locale, so the name that starts with byte
    // C3 comes after all the ASCII ones. The empty folder and the empty file must be listed too.
    EXPECT_EQ(listing, "top\ntop/a b.txt\ntop/empty\ntop/nested\ntop/nested/deeper\ntop/nested/deeper/f\n"
                       "top/nested/zero\ntop/" + utf8 + "\ntop/" + utf8 + "/" + utf8 + ".txt\n");
    EXPECT_EQ(RemoteDigest(remote_ + "/top/nested/deeper/f"), Sha256OfFile(up.Path("top/nested/deeper/f")));
    EXPECT_EQ(RemoteDigest(remote_ + "/top/" + utf8 + "/" + utf8 + ".txt"),
              Sha256OfFile(up.Path("top/" + utf8 + "/" + utf8 + ".txt")));

    ASSERT_EQ(Download({remote_ + "/top"}, down.root(), RSH_COPY_RECURSIVE), 0) << Hex(error_) << " " << ServerWords();
    // List marks folders with a trailing '/', so this comparison covers the empty folder as well,
    // and a file that arrived in place of a folder would show.
    EXPECT_EQ(down.List(), up.List());
    for (const std::string& entry : up.List()) {
        if (entry.back() == '/') continue;
        EXPECT_EQ(Sha256OfFile(down.Path(entry)), Sha256OfFile(up.Path(entry))) << entry;
    }
}

// FILETIME counts 100-nanosecond ticks from 1601, and the constant subtracted is the distance to
// 1970. Ticks of 131444736000000000 give 15000000000000000 after the subtraction and 1500000000
// seconds after the division, which drops fractions. Times before 1970 would wrap, as the
// arithmetic is unsigned.
ULONGLONG UnixSecondsOf(const FILETIME& time) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116444736000000000ull) / 10000000ull;
}

// The inverse of UnixSecondsOf: 1600000000 seconds become 132444736000000000 ticks, split into a
// low half by the narrowing cast and a high half by the shift.
FILETIME FileTimeOf(ULONGLONG seconds) {
    const ULONGLONG ticks = seconds * 10000000ull + 116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST_P(CopyInterop, PreserveKeepsTimesAndModes) {
    LocalTree up("keep-up"), down("keep-down");
    up.WriteFile("plain", "p");
    up.WriteFile("locked", "l");
    for (const char* name : {"plain", "locked"}) {
        HANDLE file = CreateFileW(up.Path(name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The two times differ by 500 seconds, so swapping them on the way would show up as
        // 1600000500 in the stat output below.
        const FILETIME modified = FileTimeOf(1600000000), accessed = FileTimeOf(1600000500);
        SetFileTime(file, nullptr, &accessed, &modified);
        CloseHandle(file);
    }
    SetFileAttributesW(up.Path("locked").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(Upload({up.Path("plain"), up.Path("locked")}, remote_, RSH_COPY_PRESERVE), 0)
        << Hex(error_) << " " << ServerWords();
    // %Y is the modification time in seconds and %a the octal mode. The read-only attribute has to
    // arrive as 444 and its absence as 644.
    EXPECT_EQ(Run("cd " + ShellQuoted(remote_) + " && stat -c '%n %Y %a' plain locked"),
              "plain 1600000000 644\nlocked 1600000000 444\n");

    // The server's files get a new time, so the values checked after the download can't be left
    // over from the upload. The mode of locked stays 444, since touch doesn't change it.
    Run("cd " + ShellQuoted(remote_) + " && touch -d @1500000000 plain && chmod 0644 plain && touch -d @1500000000 locked");
    ASSERT_EQ(Download({remote_ + "/plain", remote_ + "/locked"}, down.root(), RSH_COPY_PRESERVE), 0)
        << Hex(error_) << " " << ServerWords();
    for (const char* name : {"plain", "locked"}) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(down.Path(name).c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(UnixSecondsOf(data.ftLastWriteTime), 1500000000u) << name;
        EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0, std::string(name) == "locked") << name;
    }
}

TEST_P(CopyInterop, TheRemoteProgramsRefusalsComeBackInItsWords) {
    LocalTree local("refusals");
    EXPECT_EQ(Download({remote_ + "/missing"}, local.root()), RSH_ERROR);
    EXPECT_EQ(error_, RSH_ERROR_ID(vmErrorRemoteFileUnavailable)) << Hex(error_);
    EXPECT_NE(ServerWords().find("No such file or directory"), std::string::npos) << ServerWords();
    EXPECT_TRUE(local.List().empty());

    local.WriteFile("f", "x");
    // Mode 0555 leaves the folder without write permission, so creating f in it fails for an
    // ordinary account. Root would not be refused.
    Run("mkdir " + ShellQuoted(remote_ + "/closed") + " && chmod 0555 " + ShellQuoted(remote_ + "/closed"));
    EXPECT_EQ(Upload({local.Path("f")}, remote_ + "/closed"), RSH_ERROR);
    EXPECT_EQ(error_, RSH_ERROR_ID(vmErrorRemoteFileUnavailable)) << Hex(error_);
    EXPECT_NE(ServerWords().find("Permission denied"), std::string::npos) << ServerWords();

    // A folder asked for without -r: the remote program refuses it.
    Run("mkdir " + ShellQuoted(remote_ + "/dir"));
    EXPECT_EQ(Download({remote_ + "/dir"}, local.root()), RSH_ERROR);
    EXPECT_EQ(error_, RSH_ERROR_ID(vmErrorRemoteFileUnavailable)) << Hex(error_) << " " << ServerWords();
    // The f written earlier must be the only entry, which shows that the refused folder left no
    // empty "dir" behind.
    EXPECT_EQ(local.List(), std::vector<std::string>{"f"});
}

// ------------------------------------------------------------- on demand

bool LargeCasesWanted() { return NonEmptyEnv("RSH_COPY_LARGE") != nullptr; }

TEST_P(CopyInterop, Large64MiBRoundTrip) {
    if (!LargeCasesWanted()) GTEST_SKIP() << "set RSH_COPY_LARGE=1 to run the large cases";
    RoundTrip(64u << 20, 64);
}

// 4 GiB + 1 byte: sparse on the server, down and up again.
TEST_P(CopyInterop, LargeFileOver4GiB) {
    if (!LargeCasesWanted()) GTEST_SKIP() << "set RSH_COPY_LARGE=1 to run the large cases";
    LocalTree local("huge");
    const std::string source = remote_ + "/huge";
    // truncate makes a file of 4294967297 bytes without storing them, and dd puts a "z" at offset
    // 4294967296, the last byte. A size cut to 32 bits would come out as 1, and losing that last
    // byte would change both length and digest.
    ASSERT_EQ(Run("truncate -s 4294967297 " + ShellQuoted(source) + " && printf z | dd of=" + ShellQuoted(source) +
                  " bs=1 seek=4294967296 conv=notrunc 2>/dev/null && echo ok"),
              "ok\n");
    const std::string digest = RemoteDigest(source);
    ASSERT_EQ(Download({source}, local.root()), 0) << Hex(error_) << " " << ServerWords();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(local.Path("huge").c_str(), GetFileExInfoStandard, &data));
    // For this size both halves are 1, and (1 << 32) | 1 is 4294967297.
    EXPECT_EQ((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, 4294967297ull);
    EXPECT_EQ(Sha256OfFile(local.Path("huge")), digest);
    // With the original gone, the digest taken after the upload can only come from the uploaded
    // file.
    Run("rm -f " + ShellQuoted(source));
    ASSERT_EQ(Upload({local.Path("huge")}, remote_), 0) << Hex(error_) << " " << ServerWords();
    EXPECT_EQ(RemoteDigest(source), digest);
}

// The generator makes the program's name the last part of each test name. SetUp relies on this to
// give rcp and scp different remote folders.
INSTANTIATE_TEST_SUITE_P(Programs, CopyInterop, ::testing::Values(Program{"rcp"}, Program{"scp"}),
                         [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
