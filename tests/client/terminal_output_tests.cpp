// The console writes of a login: a screen cut into pieces anywhere reaches
// the console whole and in order, and no write ends inside an escape
// sequence or a UTF-8 character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_output.h"

namespace {

// Where a write may end in `screen`: not inside one of its sequences.
struct Screen {
    const char* name;
    std::string text;
    std::vector<std::pair<size_t, size_t>> sequences;  // [begin, end) that must stay whole
};

std::vector<Screen> Screens() {
    const std::string csi = "\x1b[38;5;208m";
    const std::string osc = "\x1b]0;top - 10:00\x07";
    const std::string charset = "\x1b(B";
    const std::string utf8 = "\xe2\x94\x80";  // a box line
    const std::string st = "\x1bP1$r0m\x1b\\";
    std::vector<Screen> screens;
    screens.push_back({"Csi", "ab" + csi + "cd", {{2, 2 + csi.size()}}});
    screens.push_back({"Osc", osc + "x", {{0, osc.size()}}});
    screens.push_back({"Charset", "q" + charset, {{1, 1 + charset.size()}}});
    screens.push_back({"Utf8", "a" + utf8 + utf8, {{1, 4}, {4, 7}}});
    screens.push_back({"StringToSt", st + "z", {{0, st.size()}}});
    screens.push_back({"Mixed", csi + utf8 + "\x1b[H\x1b[2J", {{0, csi.size()},
                                                              {csi.size(), csi.size() + 3},
                                                              {csi.size() + 3, csi.size() + 6},
                                                              {csi.size() + 6, csi.size() + 10}}});
    return screens;
}

TEST(TerminalOutput, NoWriteEndsInsideASequence) {
    for (const Screen& screen : Screens()) {
        for (size_t cut = 0; cut <= screen.text.size(); ++cut) {
            std::string shown;
            std::vector<size_t> ends;
            TerminalOutput terminal([&](const char* data, size_t size) {
                shown.append(data, size);
                ends.push_back(shown.size());
                return true;
            });
            ASSERT_TRUE(terminal.Write(screen.text.data(), cut));
            ASSERT_TRUE(terminal.Write(screen.text.data() + cut, screen.text.size() - cut));
            ASSERT_TRUE(terminal.Finish());
            EXPECT_EQ(shown, screen.text) << screen.name << " cut at " << cut;
            for (size_t end : ends) {
                for (const auto& [begin, stop] : screen.sequences) {
                    EXPECT_FALSE(end > begin && end < stop)
                        << screen.name << " cut at " << cut << ": a write ends at " << end << " inside [" << begin
                        << ", " << stop << ")";
                }
            }
        }
    }
}

// An unfinished sequence at the very end of the output still goes out, and
// one that never ends is not held beyond the limit.
TEST(TerminalOutput, HoldsNothingForever) {
    std::string shown;
    TerminalOutput terminal([&](const char* data, size_t size) {
        shown.append(data, size);
        return true;
    });
    ASSERT_TRUE(terminal.Write("x\x1b[", 3));
    EXPECT_EQ(shown, "x");
    ASSERT_TRUE(terminal.Finish());
    EXPECT_EQ(shown, "x\x1b[");

    shown.clear();
    const std::string open = "\x1b]" + std::string(TerminalOutput::kMaxHeld + 10, 'a');
    ASSERT_TRUE(terminal.Write(open.data(), 2));
    ASSERT_TRUE(terminal.Write(open.data() + 2, open.size() - 2));
    EXPECT_EQ(shown, open) << "an endless string is passed on";
}

}  // namespace
