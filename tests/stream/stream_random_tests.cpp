// One rlogin session against a scripted server that plays a random (but
// seeded, so repeatable) sequence of output, control bytes, flushes, pauses
// and an end that is either a close or a reset, while the client reads and
// searches with random limits into buffers that end at a no-access page and
// another thread cancels at random moments. What must hold whatever the
// sequence: no call reports or writes more than its limit; the application
// sees the output in order, with nothing repeated and nothing missing but
// what a flush dropped in front of its mark (TCP keeps one mark: a control
// byte that follows a flush before its output has arrived moves it, and the
// flush then drops less, or up to the new mark, as rlogin's does); the
// stream ends as the server ended it.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "guarded_buffer.h"
#include "library_environment.h"
#include "scripted_server.h"

#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;

namespace {

struct Mark {
    uint64_t position;  // of the first output byte behind it
    uint8_t control;
};

struct Plan {
    Script script;
    std::vector<Mark> marks;
    uint64_t total = 0;
    bool reset = false;
    std::string description;
};

// Output in runs of random size, now and then a pause or a control byte
// (behind a run, so that each mark has output in front of it), then the end.
Plan MakePlan(std::mt19937& random) {
    Plan plan;
    plan.script = Accepting();
    std::ostringstream text;
    const int steps = std::uniform_int_distribution<int>(6, 24)(random);
    for (int i = 0; i < steps; ++i) {
        const uint64_t run = std::uniform_int_distribution<uint64_t>(1, 40000)(random);
        plan.script.pattern(run, plan.total);
        plan.total += run;
        text << "data " << run << "; ";
        const int what = std::uniform_int_distribution<int>(0, 9)(random);
        if (what < 3) {
            static const uint8_t kControls[] = {0x02, 0x10, 0x20, 0x80};
            const uint8_t control = kControls[std::uniform_int_distribution<int>(0, 3)(random)];
            plan.script.urgent(control);
            plan.marks.push_back({plan.total, control});
            text << "urgent " << int(control) << "; ";
        } else if (what < 5) {
            const int ms = std::uniform_int_distribution<int>(10, 150)(random);
            plan.script.pause(ms);
            text << "pause " << ms << "; ";
        }
    }
    plan.reset = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    plan.script.pause(100);
    if (plan.reset) {
        plan.script.reset();
    } else {
        plan.script.close();
    }
    text << (plan.reset ? "reset" : "close");
    plan.description = text.str();
    return plan;
}

// The application's view of the stream, checked byte by byte.
class Walk {
public:
    explicit Walk(const Plan& plan) : plan_(plan) {}

    ::testing::AssertionResult Take(const char* bytes, size_t count, const char* by = "read") {
        history_ += std::string(by) + " " + std::to_string(count) + Where(bytes, count) + "; ";
        if (history_.size() > 4000) {
            history_.erase(0, history_.size() - 4000);
        }
        for (size_t k = 0; k < count; ++k) {
            const auto byte = static_cast<uint8_t>(bytes[k]);
            if (position_ < plan_.total && byte == PatternByte(position_)) {
                ++position_;
                continue;
            }
            // Two control bytes in one unread stretch: TCP makes the earlier
            // one an ordinary byte, at its own place.
            if (AtMark(byte)) {
                continue;
            }
            // A flush dropped what lay unread in front of its mark.
            if (SkipToFlush(bytes + k, count - k)) {
                ++position_;
                continue;
            }
            return ::testing::AssertionFailure() << "wrong byte " << int(byte) << " at " << position_
                                                 << Where(bytes + k, count - k) << "\nlast calls: " << history_;
        }
        return ::testing::AssertionSuccess();
    }
    uint64_t position() const { return position_; }

private:
    // Where in the output the bytes that did not fit come from, for the
    // failure message.
    std::string Where(const char* bytes, size_t count) const {
        const size_t probe = count < 12 ? count : 12;
        for (uint64_t p = 0; p + probe <= plan_.total; ++p) {
            if (FirstPatternMismatch(p, reinterpret_cast<const uint8_t*>(bytes), probe) == SIZE_MAX) {
                return " (they are the output from " + std::to_string(p) + ")";
            }
        }
        return " (not from the output)";
    }

    bool AtMark(uint8_t byte) const {
        for (const Mark& m : plan_.marks) {
            if (m.position == position_ && m.control == byte) {
                return true;
            }
        }
        return false;
    }
    // Usually up to the mark itself. When the next control byte came while
    // the flushed output was still on its way, TCP moved the mark (it keeps
    // one): the skip may then end short of the flush's mark (the output
    // from the moment the library saw the new byte is kept) or anywhere up
    // to the new mark (when the stack had moved the mark before the library
    // saw the byte, the output in front of the new mark reads as flushed
    // output, as it does for rlogin).
    bool SkipToFlush(const char* bytes, size_t count) {
        const size_t probe = count < 8 ? count : 8;
        for (size_t j = 0; j < plan_.marks.size(); ++j) {
            const Mark& m = plan_.marks[j];
            if (m.control != 0x02 || m.position <= position_ || m.position >= plan_.total) {
                continue;
            }
            const uint64_t upper = j + 1 < plan_.marks.size() ? plan_.marks[j + 1].position : m.position;
            for (uint64_t q = position_ + 1; q <= upper && q < plan_.total; ++q) {
                if (FirstPatternMismatch(q, reinterpret_cast<const uint8_t*>(bytes), probe) == SIZE_MAX) {
                    position_ = q;
                    return true;
                }
            }
        }
        return false;
    }

    const Plan& plan_;
    uint64_t position_ = 0;
    std::string history_;

public:
    void Note(const std::string& what) { history_ += what + "; "; }
};

bool IsResetError(DWORD error) {
    return error == RSH_ERROR_ID(vmErrorConnectionReset) || error == RSH_ERROR_ID(vmErrorConnectionAborted);
}

class RandomStream : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomStream, LimitsOrderAndEndHold) {
    std::mt19937 random(GetParam());
    Plan plan = MakePlan(random);
    SCOPED_TRACE(plan.description);
    ScriptedServer server(std::move(plan.script));
    ASSERT_TRUE(server.listening());
    Client client(RshLoginA(server.address().c_str(), server.port(), 10, 0, "user", "vt100"));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const HCLIENT h = client.get();

    // Cancels at random moments until the test leaves, however it leaves.
    struct Canceler {
        Canceler(HCLIENT h, unsigned seed)
            : thread([this, h, seed] {
                  std::mt19937 own(seed * 7919u + 1u);
                  while (!done.load()) {
                      Sleep(static_cast<DWORD>(std::uniform_int_distribution<int>(20, 400)(own)));
                      RshCancel(h);
                  }
              }) {}
        ~Canceler() {
            done = true;
            thread.join();
        }
        std::atomic<bool> done{false};
        std::thread thread;
    } canceler(h, GetParam());

    Walk walk(plan);
    bool ended = false;
    DWORD endError = 0;
    Deadline deadline(60000);
    std::string needle = "\x01\x02\x03 not in the output \x7f";
    while (!ended && !deadline.expired()) {
        if (std::uniform_int_distribution<int>(0, 9)(random) < 6) {
            const int size = std::uniform_int_distribution<int>(1, 5000)(random);
            GuardedBuffer buffer(static_cast<size_t>(size));
            const int got = RshRead(h, buffer.data(), size);
            if (got > 0) {
                ASSERT_LE(got, size);
                ASSERT_TRUE(walk.Take(buffer.data(), static_cast<size_t>(got)));
            } else if (got == 0) {
                ended = true;
            } else if (walk.Note("read failed " + std::to_string(RshGetLastError() & 0xFFFF)),
                       RshGetLastError() != RSH_ERROR_ID(vmErrorOperationCanceled)) {
                ended = true;
                endError = RshGetLastError();
            }
        } else {
            const DWORD limit = std::uniform_int_distribution<DWORD>(1, 3000)(random);
            GuardedBuffer buffer(limit);
            DWORD length = limit;
            if (RshSearchA(h, needle.c_str(), buffer.data(), &length, 0)) {
                ASSERT_LE(length, limit);
                ASSERT_TRUE(walk.Take(buffer.data(), length, "search"));
            } else {
                // A failed search keeps its bytes for the next read.
                const DWORD error = RshGetLastError();
                walk.Note("search failed " + std::to_string(error & 0xFFFF));
                ASSERT_TRUE(error == RSH_ERROR_ID(vmErrorOperationCanceled) || IsResetError(error))
                    << DescribeLastError();
            }
        }
    }
    ASSERT_TRUE(ended) << "the stream did not end; at " << walk.position();
    if (plan.reset) {
        // Output the reset overtook is gone, and a reset that comes while no
        // receive waits may read as the end under some socket layers.
        EXPECT_TRUE(endError == 0 || IsResetError(endError)) << endError;
        EXPECT_LE(walk.position(), plan.total);
    } else {
        EXPECT_EQ(endError, 0u) << endError;
        // Short of the end only when a flush behind the last output dropped
        // what was still unread of it.
        bool flushAtEnd = false;
        for (size_t j = 0; j < plan.marks.size(); ++j) {
            const uint64_t upper = j + 1 < plan.marks.size() ? plan.marks[j + 1].position : plan.marks[j].position;
            flushAtEnd = flushAtEnd || (plan.marks[j].control == 0x02 && upper == plan.total);
        }
        if (!flushAtEnd) {
            EXPECT_EQ(walk.position(), plan.total);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStream, ::testing::Range(1u, 33u));

}  // namespace
