// RshCopyFromA against a scripted server that lies, and RshCopyToA against
// one that refuses: every unsafe thing a source can send is refused with its
// own error and the line it came in as the server's words, nothing is
// written outside the target, and no partial file is left under any name.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "library_environment.h"
#include "local_tree.h"
#include "scripted_server.h"
#include "window_test_support.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// Zero-filling the buffer makes the result an empty string when the library writes nothing. A
// message longer than the buffer cannot come back whole.
std::string ServerWords() {
    char text[256] = {};
    RshGetServerMessageA(text, sizeof(text));
    return text;
}

// After the rexec answer, the client's opening 0x00 of the sink.
Script SinkOpened() { return Accepting().readBytes(1); }

// Fixture for downloads. Files are received into "in", one level below the root of the tree, so a
// name that climbs out with ".." lands where the listing of the root still shows it.
class CopyFromServer : public ServedTest {
protected:
    // The target has to exist as a folder beforehand; otherwise the last part of the target path
    // would name the received file, as in TargetThatIsNoFolderNamesTheOneFile.
    void SetUp() override { tree_.MakeFolder("in"); }
    // Receives into root\in; the result of RshCopyFromA.
    INT Receive(int sources = 1, DWORD flags = 0, RSHCOPYPROC progress = nullptr, ULONGLONG param = 0) {
        const std::string target = tree_.rootUtf8() + "\\in";
        return RshCopyFromA(handle(), target.c_str(), sources, flags, progress, param);
    }
    // Nothing but `expected` below the root: no partial file, nothing
    // beside the target.
    void ExpectOnly(std::vector<std::string> expected) {
        // The list is taken by value because it is changed here: {"in/f"} becomes {"in/", "in/f"}.
        // Sorting lets callers name entries in any order, while the comparison still fails on one
        // entry too many.
        expected.insert(expected.begin(), "in/");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree_.List(), expected);
    }
    LocalTree tree_{"from"};
};

// ------------------------------------------------------- refused downloads

struct Hostile {
    // For the unsafe names this is the name itself, control bytes included, so it goes through
    // Printable before it is shown.
    const char* label;
    Script script;
    DWORD flags;
    int sources;
    DWORD error;
    std::string words;                  // the server message afterwards
    // Rows that leave this out expect an empty target folder. Entries finished before the fault,
    // and folders already made, have to be listed.
    std::vector<std::string> left = {};  // what may be there afterwards (besides in/)
};

// The size 5 matches the "hello" sent after it, so the name is the only thing wrong. The newline
// is left off so that the same text serves as the expected server message.
std::string FileLine(const std::string& name) { return "C0644 5 " + name; }

std::vector<Hostile> HostileCases() {
    std::vector<Hostile> cases;
    // Covers parent and absolute paths, both separators, drive, device and stream syntax, reserved
    // device names with and without extension, wildcards, trailing dot and space, an escape
    // sequence and invalid UTF-8. The last literal is split because a hex escape would otherwise
    // take the "e" of "evil" as another digit.
    const char* unsafe[] = {"../evil", "..", ".", "/etc/passwd", "a/b", "..\\evil", "C:evil", "\\\\?\\C:\\evil",
                            "\\\\.\\pipe\\x", "evil:stream", "CON", "nul.txt", "COM1", "LPT1.log", "a|b", "a*b",
                            "ends.", "ends ", "\x1b[2Jevil", "\xC0\xAF" "evil"};
    for (const char* name : unsafe) {
        // Line, contents and closing zero go out in one piece, without waiting for an answer, so
        // the bytes of the refused file are already on their way. The s suffix keeps the zero,
        // which a plain literal would lose.
        cases.push_back({name, SinkOpened().send(FileLine(name) + "\nhello\0"s).awaitClose(), 0, 1,
                         vmErrorInvalidFileName, FileLine(name)});
    }
    // The folder line is valid and answered, so "in/d/" stays. Only the name inside it is refused,
    // which shows that names are checked below the top level too.
    cases.push_back({"unsafe name inside a folder",
                     SinkOpened().send("D0755 0 d\n").readBytes(1).send("C0644 1 ../x\nx\0"s).awaitClose(),
                     RSH_COPY_RECURSIVE, 1, vmErrorInvalidFileName, "C0644 1 ../x", {"in/d/"}});
    cases.push_back({"folder without recursion",
                     SinkOpened().send("D0755 0 dir\nC0644 1 x\nx\0E\n"s).awaitClose(), 0, 1,
                     vmErrorInvalidFileType, "D0755 0 dir"});
    // File "a" gets both its answers, one for the line and one for the contents, and is therefore
    // complete and kept. The second line exceeds the one source asked for.
    cases.push_back({"two files where one was asked",
                     SinkOpened().send("C0644 1 a\n").readBytes(1).send("x\0"s).readBytes(1)
                         .send("C0644 1 b\ny\0"s).awaitClose(),
                     0, 1, vmErrorTooManyFiles, "C0644 1 b", {"in/a"}});
    // The "E" closes the first folder, so the second "D" line stands at the top level and counts
    // as another source, not as a subfolder.
    cases.push_back({"two folders where one was asked",
                     SinkOpened().send("D0755 0 a\n").readBytes(1).send("E\n").readBytes(1)
                         .send("D0755 0 b\nE\n").awaitClose(),
                     RSH_COPY_RECURSIVE, 1, vmErrorTooManyFiles, "D0755 0 b", {"in/a/"}});
    // Three of ten bytes arrive before an orderly close. That counts as a size mismatch, not as a
    // closed connection, and the file's own line remains the server message.
    cases.push_back({"size longer than the bytes",
                     SinkOpened().send("C0644 10 f\n").readBytes(1).send("abc").close(), 0, 1,
                     vmErrorFileSizeMismatch, "C0644 10 f"});
    // After "abc" the closing zero is due, but "d" comes instead.
    cases.push_back({"bytes beyond the size",
                     SinkOpened().send("C0644 3 f\n").readBytes(1).send("abcdef\0"s).awaitClose(), 0, 1,
                     vmErrorFileSizeMismatch, "C0644 3 f"});
    // All six bytes arrive, yet the status byte after them is 0x02 instead of zero, so the file
    // must not be kept. The expected words leave out the status byte and the newline.
    cases.push_back({"fatal error after the bytes",
                     SinkOpened().send("C0644 6 f\n").readBytes(1)
                         .send("abcdef\x02rcp: f: Input/output error\n").awaitClose(),
                     0, 1, vmErrorRemoteFileUnavailable, "rcp: f: Input/output error"});
    // Same position as the short file above, but a reset keeps its own error and leaves no server
    // message.
    cases.push_back({"reset in the middle of a file",
                     SinkOpened().send("C0644 100 f\n").readBytes(1).send("abc").pause(100).reset(), 0, 1,
                     vmErrorConnectionReset, ""});
    cases.push_back({"fatal error first",
                     SinkOpened().send("\x02rcp: protocol screwup\n").awaitClose(), 0, 1,
                     vmErrorRemoteFileUnavailable, "rcp: protocol screwup"});
    // A 0x01 line is a warning and does not end the copy by itself. The copy fails because the
    // connection then closes with nothing received, and the warning supplies the words.
    cases.push_back({"warning and nothing else",
                     SinkOpened().send("\x01rcp: /x: No such file or directory\n").close(), 0, 1,
                     vmErrorRemoteFileUnavailable, "rcp: /x: No such file or directory"});
    cases.push_back({"not the protocol at all",
                     SinkOpened().send("sh: 1: rcp: not found\n").close(), 0, 1,
                     vmErrorInvalidServerResponse, "sh: 1: rcp: not found"});
    cases.push_back({"end of a folder never begun", SinkOpened().send("E\n").awaitClose(), RSH_COPY_RECURSIVE, 1,
                     vmErrorInvalidServerResponse, "E"});
    // The close comes between entries, not inside a file, so it is reported as a closed
    // connection. The folder already made remains.
    cases.push_back({"folder never ended",
                     SinkOpened().send("D0755 0 d\n").readBytes(1).close(), RSH_COPY_RECURSIVE, 1,
                     vmErrorConnectionClosed, "", {"in/d/"}});
    // No newline ever comes, so the client has to give up on length. The message keeps the first
    // 127 characters: the 8 of "C0644 1 " and 119 times "a".
    cases.push_back({"line without end",
                     SinkOpened().send("C0644 1 " + std::string(5000, 'a')).awaitClose(), 0, 1,
                     vmErrorInvalidServerResponse, "C0644 1 " + std::string(127 - 8, 'a')});
    cases.push_back({"nothing sent", SinkOpened().close(), 0, 1, vmErrorRemoteFileUnavailable, ""});
    return cases;
}

// The parameter is an index into HostileCases(), so gtest handles a plain number and not a script.
class HostileDownload : public CopyFromServer, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostileDownload, IsRefusedAndLeavesNothingBehind) {
    // The table is built anew for each test and must stay alive here, since the case below is a
    // reference into it.
    const std::vector<Hostile> cases = HostileCases();
    const Hostile& c = cases[GetParam()];
    SCOPED_TRACE(Printable(c.label));
    // A fatal failure inside Start only leaves Start; the wrapper ends the test as well, so no
    // copy runs on a session that was not opened.
    ASSERT_NO_FATAL_FAILURE(Start(c.script, 5));
    EXPECT_EQ(Receive(c.sources, c.flags), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(c.error)) << DescribeLastError();
    EXPECT_EQ(Printable(ServerWords()), Printable(c.words));
    ExpectOnly(c.left);
}

// The end of the range is exclusive and follows the table: 20 names and 15 further rows give the
// indices 0 to 34. A new row is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, HostileDownload, ::testing::Range<size_t>(0, HostileCases().size()));

// ------------------------------------------------------- accepted downloads

struct ProgressLog {
    std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
    std::string lastName;
    HCLIENT client = 0;
    // Counted from zero. The default -1 matches no call, so the copy runs to its end.
    int cancelAt = -1;  // answer FALSE on this call
};

// The parameter carries the address of a ProgressLog, which must outlive the copy call. The call
// is recorded before the answer is chosen, so its index is size() - 1; the cast keeps the
// comparison with -1 signed.
BOOL CALLBACK LogProgress(HCLIENT hClient, ULONGLONG done, ULONGLONG total, LPCSTR name, ULONGLONG param) {
    auto* log = reinterpret_cast<ProgressLog*>(param);
    log->client = hClient;
    log->calls.emplace_back(done, total);
    log->lastName = name;
    return static_cast<int>(log->calls.size()) - 1 == log->cancelAt ? FALSE : TRUE;
}

ULONGLONG UnixSecondsOf(const FILETIME& time) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100-nanosecond steps from 1601, so the distance to 1970 is taken off first.
    // Fractions of a second are dropped, and a time before 1970 would wrap around.
    return (ticks - 116444736000000000ull) / 10000000ull;
}

TEST_F(CopyFromServer, OneFileWithTimesAndReadOnlyMode) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened()
                                      .send("T1600000000 0 1600000100 0\n").readBytes(1)
                                      .send("C0444 5 hello.txt\n").readBytes(1)
                                      .send("hello\0"s).readBytes(1)
                                      .close(),
                                  5));
    ProgressLog log;
    // Clears the error so that a value left by an earlier call cannot be mistaken for one set by
    // this copy.
    RshSetLastError(0);
    ASSERT_EQ(Receive(1, RSH_COPY_PRESERVE, LogProgress, reinterpret_cast<ULONGLONG>(&log)), 0)
        << DescribeLastError();
    EXPECT_EQ(RshGetLastError(), 0u) << "success leaves the last error alone";
    EXPECT_EQ(tree_.ReadFile("in/hello.txt"), "hello");
    ExpectOnly({"in/hello.txt"});
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(tree_.Path("in/hello.txt").c_str(), GetFileExInfoStandard, &data));
    // The first number of the "T" line is the modification time; the third, 1600000100, is the
    // access time, so mixing up the two would show here.
    EXPECT_EQ(UnixSecondsOf(data.ftLastWriteTime), 1600000000u);
    // Mode 0444 has no write bit, which becomes the read-only attribute.
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_FALSE(log.calls.empty());
    // The first report comes before any content, with 0 of 5 bytes.
    EXPECT_EQ(log.calls.front(), std::make_pair(0ull, 5ull));
    EXPECT_EQ(log.calls.back(), std::make_pair(5ull, 5ull));
    EXPECT_EQ(log.lastName, "hello.txt");
    EXPECT_EQ(log.client, handle());
    EXPECT_TRUE(server().waitFinished(5000));
    // Four zeros: the opening, then the answers to the "T" line, the "C" line and the contents.
    EXPECT_EQ(server().connection().received, "\0\0\0\0"s) << "the opening, one answer per line and file";
}

TEST_F(CopyFromServer, FolderTreeWithEmptyFolderAndUtf8Names) {
    const std::string utf8 = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5";  // "été 日"
    // The empty folder must be created although no file asks for it, and "zero" has no content,
    // only its closing zero. The last two "E" lines close the UTF-8 folder and then "top".
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened()
                                      .send("D0755 0 top\n").readBytes(1)
                                      .send("C0644 2 a b\n").readBytes(1).send("ab\0"s).readBytes(1)
                                      .send("D0755 0 empty\n").readBytes(1).send("E\n").readBytes(1)
                                      .send("D0700 0 " + utf8 + "\n").readBytes(1)
                                      .send("C0600 0 zero\n").readBytes(1).send("\0"s).readBytes(1)
                                      .send("E\n").readBytes(1)
                                      .send("E\n").readBytes(1)
                                      .close(),
                                  5));
    ASSERT_EQ(Receive(1, RSH_COPY_RECURSIVE), 0) << DescribeLastError();
    ExpectOnly({"in/top/", "in/top/a b", "in/top/empty/", "in/top/" + utf8 + "/", "in/top/" + utf8 + "/zero"});
    EXPECT_EQ(tree_.ReadFile("in/top/a b"), "ab");
}

TEST_F(CopyFromServer, TargetThatIsNoFolderNamesTheOneFile) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 1 x\n").readBytes(1).send("y\0"s).readBytes(1).close(), 5));
    // "renamed.txt" does not exist but its parent does, so the path names the file and the
    // server's "x" is not used.
    const std::string target = tree_.rootUtf8() + "\\in\\renamed.txt";
    ASSERT_EQ(RshCopyFromA(handle(), target.c_str(), 1, 0, nullptr, 0), 0) << DescribeLastError();
    ExpectOnly({"in/renamed.txt"});
    EXPECT_EQ(tree_.ReadFile("in/renamed.txt"), "y");
}

// The wide form: a target folder whose name is not ASCII.
TEST_F(CopyFromServer, TheWideFormTakesATargetThatIsNotAscii) {
    tree_.MakeFolder("in/\xE6\x97\xA5");  // "日"
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 1 x\n").readBytes(1).send("y\0"s).readBytes(1).close(), 5));
    ASSERT_EQ(RshCopyFromW(handle(), tree_.Path("in/\xE6\x97\xA5").c_str(), 1, 0, nullptr, 0), 0)
        << DescribeLastError();
    EXPECT_EQ(tree_.ReadFile("in/\xE6\x97\xA5/x"), "y");
}

TEST_F(CopyFromServer, SeveralSourcesNeedAnExistingFolder) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().awaitClose(), 5));
    const std::string target = tree_.rootUtf8() + "\\in\\missing";
    EXPECT_EQ(RshCopyFromA(handle(), target.c_str(), 2, 0, nullptr, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorDirectoryNotFound));
    // The script would take the opening byte if it came; a count of zero shows that the target is
    // checked before anything is sent.
    EXPECT_EQ(server().connection().bytesReceived, 0u) << "refused before the opening";
}

// A file that is already there keeps its bytes until the new one is whole:
// a copy that fails halfway leaves the old one as it was.
TEST_F(CopyFromServer, AFailedCopyLeavesAnExistingFileAsItWas) {
    tree_.WriteFile("in/f", "old contents");
    // Three of ten bytes arrive for the name that already exists, then the connection closes.
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 10 f\n").readBytes(1).send("new").close(), 5));
    EXPECT_EQ(Receive(), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorFileSizeMismatch)) << DescribeLastError();
    EXPECT_EQ(tree_.ReadFile("in/f"), "old contents");
    ExpectOnly({"in/f"});
}

TEST_F(CopyFromServer, ACompleteCopyReplacesAnExistingFile) {
    // The old file is longer than the new one, so writing over it without cutting it would leave a
    // visible tail.
    tree_.WriteFile("in/f", "old contents");
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 3 f\n").readBytes(1).send("new\0"s).readBytes(1).close(), 5));
    ASSERT_EQ(Receive(), 0) << DescribeLastError();
    EXPECT_EQ(tree_.ReadFile("in/f"), "new");
    ExpectOnly({"in/f"});
}

// Only the owner thread copies on a session that is not free-threaded.
TEST_F(CopyFromServer, AnotherThreadIsNotTheOwner) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().awaitClose(), 5));
    INT result = 0;
    DWORD error = 0;
    std::thread other([&] {
        result = Receive();
        // Read on the thread that made the failing call, since the main thread's last error need
        // not be the same. That is why LastErrorIs is not used below.
        error = RshGetLastError();
    });
    // Both results are written by the other thread and may be read only after the join.
    other.join();
    EXPECT_EQ(result, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorNotHandleOwner));
    EXPECT_EQ(server().connection().bytesReceived, 0u);
}

// A copy is a conversation of waits: notification mode has none.
TEST_F(CopyFromServer, NotificationModeIsNotSupported) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().awaitClose(), 5));
    TestWindow window;
    ASSERT_EQ(RshEnableEvents(handle(), window.get(), WM_USER + 1), 0) << DescribeLastError();
    EXPECT_EQ(Receive(), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationNotSupported)) << DescribeLastError();
    // No file "x" was made, yet the error is about the mode, so the mode is checked before the
    // local file.
    EXPECT_EQ(RshCopyToA(handle(), "x\0"s.c_str(), 0, nullptr, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationNotSupported)) << DescribeLastError();
    // Events are switched off while the window still exists; it is destroyed at the end of the
    // test.
    RshDisableEvents(handle());
    EXPECT_EQ(server().connection().bytesReceived, 0u);
}

TEST_F(CopyFromServer, ProgressThatAnswersFalseCancelsAndRemovesThePartialFile) {
    // The server keeps the connection open after "hel", so the copy can end early only through the
    // callback and not through a close.
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 5 f\n").readBytes(1).send("hel").hold(5000), 5));
    ProgressLog log;
    // Call 0 reports 0 of 5 bytes, so call 1 is the first with content, when there is a partial
    // file to remove.
    log.cancelAt = 1;  // the first bytes
    EXPECT_EQ(Receive(1, 0, LogProgress, reinterpret_cast<ULONGLONG>(&log)), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationCanceled)) << DescribeLastError();
    ExpectOnly({});
}

TEST_F(CopyFromServer, CancelFromAnotherThreadEndsAWaitingCopy) {
    ASSERT_NO_FATAL_FAILURE(Start(SinkOpened().send("C0644 1000 f\n").readBytes(1).send("abc").hold(10000), 20));
    const HCLIENT h = handle();
    std::thread canceler([h] {
        // Gives Receive time to take "abc" and wait for the other 997 bytes. RshCancel works from
        // a thread that does not own the session, unlike the copy itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RshCancel(h);
    });
    const auto started = Clock::now();
    EXPECT_EQ(Receive(), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationCanceled)) << DescribeLastError();
    canceler.join();
    // Well below the time the server holds the connection, so the cancel ended the wait and not
    // the server.
    EXPECT_LT(ElapsedMs(started), 5000);
    ExpectOnly({});
}

// --------------------------------------------------------------- uploads

class CopyToServer : public ServedTest {
protected:
    INT Send(const std::string& relative, DWORD flags = 0) {
        // The list of names ends with an empty one: the zero added here closes the name, and the
        // one c_str() supplies closes the list.
        const std::string list = tree_.rootUtf8() + "\\" + relative + '\0';
        return RshCopyToA(handle(), list.c_str(), flags, nullptr, 0);
    }
    LocalTree tree_{"to"};
};

TEST_F(CopyToServer, SendsTheLinesAndBytesOfAFile) {
    tree_.WriteFile("a.txt", "hello");
    // The three accepts answer the opening, the line and the contents. "C0644 5 a.txt" with its
    // newline is 14 bytes, and "hello" with its closing zero is 6.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().accept().readBytes(14).accept().readBytes(6).accept().awaitClose(), 5));
    ASSERT_EQ(Send("a.txt"), 0) << DescribeLastError();
    // The script waits for the client to close, so the session must go before waitFinished can
    // succeed.
    client().reset();
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_EQ(server().connection().received, "C0644 5 a.txt\nhello\0"s);
}

// The wide form sends a local name that is not ASCII as UTF-8.
TEST_F(CopyToServer, TheWideFormSendsNamesAsUtf8) {
    const std::string name = "\xC3\xA9t\xC3\xA9.txt";  // "été.txt"
    tree_.WriteFile(name, "ok");
    // The name is 9 bytes in UTF-8 for 7 characters, so the line is 18 bytes; a count of
    // characters would make the script read too few.
    const std::string line = "C0644 2 " + name + "\n";
    ASSERT_NO_FATAL_FAILURE(
        Start(Accepting().accept().readBytes(line.size()).accept().readBytes(3).accept().awaitClose(), 5));
    const std::wstring list = tree_.Path(name) + L'\0';
    ASSERT_EQ(RshCopyToW(handle(), list.c_str(), 0, nullptr, 0), 0) << DescribeLastError();
    client().reset();
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_EQ(server().connection().received, line + "ok"s + '\0');
}

TEST_F(CopyToServer, ARefusalEndsTheCopyWithTheServersWords) {
    tree_.WriteFile("a.txt", "hello");
    // The refusal answers the file's line, before the script has read any contents.
    ASSERT_NO_FATAL_FAILURE(
        Start(Accepting().accept().readBytes(14).send("\x02rcp: a.txt: No space left on device\n").awaitClose(), 5));
    EXPECT_EQ(Send("a.txt"), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorRemoteFileUnavailable)) << DescribeLastError();
    EXPECT_EQ(ServerWords(), "rcp: a.txt: No space left on device");
}

TEST_F(CopyToServer, LocalFaultsSendNothing) {
    tree_.MakeFolder("dir");
    // One session serves all the calls below, so a local fault must not send anything on it. The
    // count at the end covers them all together.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().accept().awaitClose(), 5));
    EXPECT_EQ(Send("missing"), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorFileNotFound)) << DescribeLastError();
    // A folder without the recursive flag is refused as a wrong type, not as missing.
    EXPECT_EQ(Send("dir"), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidFileType)) << DescribeLastError();
    // An empty first name means an empty list.
    EXPECT_EQ(RshCopyToA(handle(), "", 0, nullptr, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    // The flag is rejected although "x" does not exist either, so flags are checked before files.
    EXPECT_EQ(RshCopyToA(handle(), "x\0"s.c_str(), 0x100, nullptr, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_EQ(RshCopyToA(static_cast<HCLIENT>(0x7777), "x\0"s.c_str(), 0, nullptr, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    client().reset();
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_EQ(server().connection().bytesReceived, 0u);
}

}  // namespace
