// Binding sessions to notification windows: one subclass per window, shared
// and counted; restoring on the last unbinding, on WM_NCDESTROY and at
// shutdown; refusals that leave no window subclassed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "session_access.h"
#include "notify_test_support.h"

using namespace rshtest;
using rshtest::OtherThread;

namespace {

// The bound count follows sessions, and the procedure is swapped once. The second session finds
// the library's procedure already installed, yet it must record the window's own procedure as its
// previous one; recording what it found would point the library's procedure at itself. Going back,
// the count runs 2, 1, 0 and the window is restored at 0.
TEST_F(NotifyTest, TwoSessionsShareOneSubclassOfTheirWindow) {
    TestWindow window;
    const HCLIENT first = NewBoundSession(window.get());
    const HCLIENT second = NewBoundSession(window.get());
    EXPECT_EQ(window.currentProcedure(), &rsh::NotifyWindowProc);
    EXPECT_EQ(BoundCount(window.get()), 2);
    EXPECT_EQ(SessionOf(first).prevWindowProc, TestWindow::OwnProcedure());
    EXPECT_EQ(SessionOf(second).prevWindowProc, TestWindow::OwnProcedure());

    // A null window ends notification mode. The message 0 that goes with it is neither checked
    // against the lower limit nor stored, which is why notifyMessage still holds the earlier
    // value.
    ASSERT_EQ(rshtest::SetNotificationMode(first, nullptr, 0), 0);
    EXPECT_EQ(SessionOf(first).notifyWindow, nullptr);
    EXPECT_EQ(SessionOf(first).notifyMessage, kSocketNotification) << "kept for a later re-entry";
    EXPECT_TRUE(window.subclassed());
    EXPECT_EQ(BoundCount(window.get()), 1);

    ASSERT_EQ(rshtest::SetNotificationMode(second, nullptr, 0), 0);
    EXPECT_FALSE(window.subclassed());
    EXPECT_EQ(BoundCount(window.get()), 0);
}

// Three bindings of one session to one window count as one, so a single unbinding at the end is
// enough to restore the window.
TEST_F(NotifyTest, BindingAgainToTheSameWindowSubclassesItOnce) {
    TestWindow window;
    const HCLIENT handle = NewBoundSession(window.get());
    ASSERT_EQ(rshtest::SetNotificationMode(handle, window.get(), kSocketNotification), 0);
    // The two calls report differently: AttachNotifyWindow returns 1 for success and 0 for
    // failure, SetNotificationMode returns 0 for success and RSH_ERROR for failure.
    ASSERT_EQ(rshtest::AttachNotifyWindow(handle, window.get()), 1);
    EXPECT_EQ(BoundCount(window.get()), 1);
    // Subclassed twice, the library's procedure would have become its own
    // previous procedure.
    EXPECT_EQ(SessionOf(handle).prevWindowProc, TestWindow::OwnProcedure());
    ASSERT_EQ(rshtest::AttachNotifyWindow(handle, nullptr), 1);
    EXPECT_FALSE(window.subclassed());
}

TEST_F(NotifyTest, MovingToAnotherWindowRestoresTheFirst) {
    TestWindow first;
    TestWindow second;
    const HCLIENT handle = NewBoundSession(first.get());
    // No unbinding comes first: the one call binds the second window and releases the first, whose
    // count falls from 1 to 0 and whose procedure is therefore put back.
    ASSERT_EQ(rshtest::SetNotificationMode(handle, second.get(), kSocketNotification), 0);
    EXPECT_FALSE(first.subclassed());
    EXPECT_TRUE(second.subclassed());
    EXPECT_EQ(SessionOf(handle).notifyWindow, second.get());
}

TEST_F(NotifyTest, TableGrowsBy256AndReusesTheLowestEmptySlot) {
    // One window more than the first 256 slots hold, so the last binding is the one that has to
    // grow the table.
    constexpr size_t kWindows = 257;
    std::vector<std::unique_ptr<TestWindow>> windows;
    std::vector<HCLIENT> sessions;
    for (size_t i = 0; i < kWindows; ++i) {
        windows.push_back(std::make_unique<TestWindow>());
        // At index 256 the slots 0 to 255 are taken. The growth is first made to fail and then
        // allowed, so the same window shows both outcomes.
        if (i == kWindows - 1) {
            EXPECT_EQ(rsh::SubclassCapacity(), 256u);
            // No memory for the grown table: refused, nothing subclassed.
            const HCLIENT refused = NewFakeSession();
            // One failure is armed and the refused call uses it up. The NewBoundSession after this
            // block therefore gets its memory and takes the capacity from 256 to 512.
            rsh::FailSubclassAllocations(1);
            EXPECT_EQ(rshtest::SetNotificationMode(refused, windows.back()->get(), kSocketNotification), RSH_ERROR);
            EXPECT_TRUE(rshtest::LastErrorIs(rsh::ErrorId(vmErrorOutOfMemory)));
            EXPECT_EQ(SessionOf(refused).notifyWindow, nullptr);
            EXPECT_FALSE(windows.back()->subclassed());
            EXPECT_EQ(rsh::SubclassCapacity(), 256u);
        }
        sessions.push_back(NewBoundSession(windows.back()->get()));
    }
    EXPECT_EQ(rsh::SubclassCapacity(), 512u);
    // Slots were handed out in ascending order with none freed in between, so the window at index
    // 256 sits in slot 256, the first one of the added block.
    EXPECT_EQ(SlotOf(windows[256]->get()), 256u);

    // Slot 7 is emptied before slot 3. A table that reused the slot freed first would hand out 7;
    // the search for the lowest empty one gives 3.
    ASSERT_EQ(rshtest::SetNotificationMode(sessions[7], nullptr, 0), 0);
    ASSERT_EQ(rshtest::SetNotificationMode(sessions[3], nullptr, 0), 0);
    TestWindow late;
    NewBoundSession(late.get());
    EXPECT_EQ(SlotOf(late.get()), 3u);
}

// The allocation fails once for a session in blocking mode and once for a session that already has
// a window. In both cases the session must come out with the notifyWindow it went in with.
TEST_F(NotifyTest, NoMemoryForTheEntryKeepsTheSessionAsItWas) {
    TestWindow first;
    TestWindow second;
    const HCLIENT bound = NewBoundSession(first.get());
    const HCLIENT blocking = NewFakeSession();

    rsh::FailSubclassAllocations(1);
    EXPECT_EQ(rshtest::SetNotificationMode(blocking, second.get(), kSocketNotification), RSH_ERROR);
    EXPECT_TRUE(rshtest::LastErrorIs(rsh::ErrorId(vmErrorOutOfMemory)));
    EXPECT_EQ(SessionOf(blocking).notifyWindow, nullptr) << "must not read as notification mode";
    EXPECT_FALSE(second.subclassed());

    // This is a move that fails halfway. The old binding may be given up only after the new one is
    // certain, otherwise the session would end with no window at all; the first window must still
    // count 1.
    rsh::FailSubclassAllocations(1);
    EXPECT_EQ(rshtest::SetNotificationMode(bound, second.get(), kSocketNotification), RSH_ERROR);
    EXPECT_EQ(SessionOf(bound).notifyWindow, first.get());
    EXPECT_EQ(BoundCount(first.get()), 1);
    EXPECT_FALSE(second.subclassed());
    // Leaves no failure armed for allocations that come after this test body.
    rsh::FailSubclassAllocations(0);
}

TEST_F(NotifyTest, DestroyingTheWindowUnbindsItsSessionsBeforeItsOwnProcedureSeesIt) {
    TestWindow window;
    const HCLIENT sessions[] = {NewBoundSession(window.get()), NewBoundSession(window.get()),
                                NewBoundSession(window.get())};
    ASSERT_EQ(BoundCount(window.get()), 3);
    // The expectations sit inside a callback. Without this flag the test would also pass if
    // WM_NCDESTROY did not arrive there.
    bool checked = false;
    // The callback looks at the state at the moment the window's own procedure gets the message.
    // By then the library must have put that procedure back and cleared all three bindings, since
    // WM_NCDESTROY is the last message a window receives and leaves no later chance to do it.
    window.onMessage = [&](const TestWindow::Message& m) {
        if (m.message != WM_NCDESTROY) return;
        checked = true;
        EXPECT_EQ(m.procedureThen, TestWindow::OwnProcedure());
        EXPECT_EQ(BoundCount(window.get()), 0);
        for (HCLIENT h : sessions) EXPECT_EQ(SessionOf(h).notifyWindow, nullptr);
    };
    window.destroy();
    EXPECT_TRUE(checked);
    for (HCLIENT h : sessions) EXPECT_TRUE(IsOpen(h)) << "the sessions themselves live on";
}

// Unbinding on destruction covers the sessions that belong to the window's thread. A session
// handed over with RshAttachThread is left untouched by it, so its notifyWindow still holds the
// old handle value after the window is gone.
TEST_F(NotifyTest, DestroyingTheWindowLeavesSessionsHandedToAnotherThread) {
    OtherThread other;
    TestWindow window;
    const HCLIENT mine = NewBoundSession(window.get());
    const HCLIENT handed = NewBoundSession(window.get());
    // RshAttachThread returns a DWORD, so its failure value of -1 has to be cast before it can be
    // compared.
    ASSERT_NE(RshAttachThread(handed, other.id()), static_cast<DWORD>(-1));
    window.destroy();
    EXPECT_EQ(SessionOf(mine).notifyWindow, nullptr);
    EXPECT_NE(SessionOf(handed).notifyWindow, nullptr);
}

TEST_F(NotifyTest, LastUninitializeRestoresEveryWindow) {
    TestWindow windows[3];
    for (TestWindow& w : windows) {
        NewBoundSession(w.get());
        NewBoundSession(w.get());
    }
    // A second initialization on top of the one already in force. The first RshUninitialize takes
    // the count from 2 to 1 and must leave the windows alone; the next one takes it to 0 and
    // restores them.
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    RshUninitialize();
    for (TestWindow& w : windows) EXPECT_TRUE(w.subclassed()) << "not the last uninitialization";

    RshUninitialize();
    for (TestWindow& w : windows) EXPECT_FALSE(w.subclassed());
    // With no window left to serve, the last uninitialization also gives up the table itself.
    EXPECT_EQ(rsh::SubclassCapacity(), 0u);
}

// ------------------------------------------- the application's own subclass

// A subclass the application puts over the library's, as its own code would:
// it saves the procedure it finds and forwards every message to it. Installed
// after its window is made and gone before it: declare it before the window.
class ApplicationSubclass {
public:
    // A window procedure gets no user pointer, so the object is reached through a static. That
    // allows one live ApplicationSubclass at a time: a second would take over the messages of the
    // first.
    ApplicationSubclass() { active_ = this; }
    ~ApplicationSubclass() { active_ = nullptr; }
    ApplicationSubclass(const ApplicationSubclass&) = delete;
    ApplicationSubclass& operator=(const ApplicationSubclass&) = delete;

    // SetWindowLongPtrA returns the procedure it replaces, and that becomes the forwarding target.
    // Call it once per window: a second call would save Procedure itself, and forwarding would
    // then recurse without end.
    void install(HWND window) {
        saved_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
    }
    static WNDPROC procedure() { return &Procedure; }
    WNDPROC saved() const { return saved_; }
    int probes = 0;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kProbe) ++active_->probes;
        // CallWindowProcA is used instead of a direct call because the value read from
        // GWLP_WNDPROC may be a system handle standing for a procedure and not a callable address.
        return CallWindowProcA(active_->saved_, window, message, wParam, lParam);
    }
    static inline ApplicationSubclass* active_ = nullptr;
    WNDPROC saved_ = nullptr;

public:
    // Lies in the range from WM_APP to 0xBFFF that Windows leaves to applications, so no system
    // message can be mistaken for the probe.
    static constexpr UINT kProbe = WM_APP + 40;
};

// Whether a message sent to the window still passes the application's
// subclass, the library's pass-through and reaches the window's own procedure.
bool ChainIsWhole(TestWindow& window, ApplicationSubclass& application) {
    // Both ends of the chain are compared with their state before the probe. Exactly one more at
    // each end is required, so a message delivered twice fails the check just as a lost one does.
    const int before = application.probes;
    const size_t seen = window.messages.size();
    // Sent from the window's own thread, the message runs through the procedures before
    // SendMessageA returns; the counts can be compared at once, without pumping.
    SendMessageA(window.get(), ApplicationSubclass::kProbe, 0, 0);
    return application.probes == before + 1 && window.messages.size() == seen + 1 &&
           window.messages.back().message == ApplicationSubclass::kProbe;
}

// Restoring would mean writing the window's own procedure over the application's, which would cut
// the application out of the chain. The library's procedure therefore stays beneath it with a
// count of 0 and forwards.
TEST_F(NotifyTest, LastUnbindingUnderTheApplicationsSubclassLeavesAPassThrough) {
    ApplicationSubclass application;
    TestWindow window;
    const HCLIENT handle = NewBoundSession(window.get());
    application.install(window.get());
    ASSERT_EQ(application.saved(), &rsh::NotifyWindowProc);

    ASSERT_EQ(rshtest::SetNotificationMode(handle, nullptr, 0), 0);
    EXPECT_EQ(window.currentProcedure(), ApplicationSubclass::procedure()) << "the application's subclass stays";
    DWORD slot = 0;
    // Starts at a value that differs from the expected 0, so the check below can pass only if the
    // call filled it in.
    LONG count = -1;
    ASSERT_TRUE(rsh::DescribeSubclass(window.get(), &slot, &count)) << "kept as a pass-through";
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ChainIsWhole(window, application));

    // Bound again, the session finds the library's procedure still in the
    // chain: nothing is installed a second time.
    ASSERT_EQ(rshtest::SetNotificationMode(handle, window.get(), kSocketNotification), 0);
    EXPECT_EQ(window.currentProcedure(), ApplicationSubclass::procedure());
    EXPECT_EQ(BoundCount(window.get()), 1);
    // The previous procedure comes from the entry that was kept. Taken from the window at this
    // point it would be the application's, which forwards to the library's, and messages would go
    // round in a circle.
    EXPECT_EQ(SessionOf(handle).prevWindowProc, TestWindow::OwnProcedure());
    EXPECT_TRUE(ChainIsWhole(window, application));
    ASSERT_EQ(rshtest::SetNotificationMode(handle, nullptr, 0), 0);

    window.destroy();
    EXPECT_FALSE(rsh::DescribeSubclass(window.get(), &slot, &count)) << "the pass-through goes with its window";
}

TEST_F(NotifyTest, ReleaseDrainEndingUnderTheApplicationsSubclassKeepsIt) {
    ApplicationSubclass application;
    TestWindow window;
    const HCLIENT handle = NewBoundSession(window.get());
    // A released connection in notification mode keeps its window bound
    // until its marker has come through the queue.
    SessionOf(handle).connectIssued = true;
    ASSERT_EQ(RshDisconnect(handle), 0);
    ASSERT_EQ(BoundCount(window.get()), 1) << "the release drains the window's queue first";
    // The application subclasses the window before its next message loop turn.
    application.install(window.get());
    // The count falls only while messages are dispatched, so the test has to pump. When it reaches
    // 0 the application's procedure is already on top, and the unbinding has to notice that then,
    // not at the time of the disconnect.
    EXPECT_TRUE(PumpUntil([&] { return BoundCount(window.get()) == 0; }, 5000));
    EXPECT_EQ(window.currentProcedure(), ApplicationSubclass::procedure());
    EXPECT_TRUE(ChainIsWhole(window, application));
}

TEST_F(NotifyTest, LastUninitializeLeavesAPassThroughUnderTheApplicationsSubclass) {
    ApplicationSubclass application;
    TestWindow plain;
    TestWindow subclassed;
    NewBoundSession(plain.get());
    NewBoundSession(subclassed.get());
    application.install(subclassed.get());
    // No extra initialization was made here, so this one call is the last. It treats the two
    // windows differently: the plain one is restored, the covered one keeps its pass-through.
    RshUninitialize();
    EXPECT_FALSE(plain.subclassed());
    EXPECT_EQ(subclassed.currentProcedure(), ApplicationSubclass::procedure());
    EXPECT_TRUE(ChainIsWhole(subclassed, application));
    EXPECT_EQ(rsh::SubclassCapacity(), 256u) << "the table stays for the pass-through";

    // Destroying the window removes the last entry, but the table is still allocated. Another pair
    // of initialization and uninitialization gives the library the occasion to release it.
    subclassed.destroy();
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    RshUninitialize();
    EXPECT_EQ(rsh::SubclassCapacity(), 0u) << "nothing left to pass through";
}

// ---------------------------------------------------------------- refusals

TEST_F(NotifyTest, BadWindowsAndMessagesAreRefusedAndLeaveNothingSubclassed) {
    TestWindow window;
    ForeignWindow foreign;
    ASSERT_NE(foreign.get(), nullptr);
    const HWND destroyed = DestroyedWindow();
    const WNDPROC foreignProcedure = foreign.procedure();

    struct Case {
        const char* name;
        HWND window;
        UINT message;
        DWORD code;
    };
    // A handle that names no window is an invalid parameter, while a live window of another thread
    // gets its own code. WM_USER - 1 is the highest message that is refused.
    const Case cases[] = {
        {"not a window", reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00BADBAD)), kSocketNotification,
         vmErrorInvalidParameter},
        {"destroyed window", destroyed, kSocketNotification, vmErrorInvalidParameter},
        {"window of another thread", foreign.get(), kSocketNotification, vmErrorNotHandleOwner},
        {"message below WM_USER", window.get(), WM_USER - 1, vmErrorInvalidParameter},
        {"message 0", window.get(), 0, vmErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HCLIENT handle = NewFakeSession();
        const auto outcome = rshtest::Observe([&] { return rshtest::SetNotificationMode(handle, c.window, c.message); });
        EXPECT_TRUE(rshtest::FailedWith(outcome, RSH_ERROR, rsh::ErrorId(c.code)));
        EXPECT_EQ(SessionOf(handle).notifyWindow, nullptr);
        EXPECT_FALSE(window.subclassed());
        EXPECT_EQ(BoundCount(c.window), 0);
        // In the two rows with a bad message the window itself is good, and AttachNotifyWindow
        // takes no message to object to. Those rows are left out because the call would have no
        // reason to fail.
        if (c.message >= WM_USER) {  // a refused window: binding alone refuses it too
            EXPECT_TRUE(rshtest::FailedWith(
                rshtest::Observe([&] { return rshtest::AttachNotifyWindow(handle, c.window); }), 0,
                rsh::ErrorId(c.code)));
        }
    }
    EXPECT_EQ(foreign.procedure(), foreignProcedure);
}

TEST_F(NotifyTest, HandlesThatDoNotResolveAreRefused) {
    TestWindow window;
    OtherThread other;
    HCLIENT foreignSession = INVALID_CLIENT;
    // The session is created on the other thread so that it belongs to that thread; from here the
    // handle names a live session this thread does not own.
    ASSERT_TRUE(other.Run([&] { foreignSession = NewFakeSession(); }));
    struct Case {
        const char* name;
        HCLIENT handle;
        DWORD code;
    };
    const Case cases[] = {
        {"INVALID_CLIENT", INVALID_CLIENT, vmErrorInvalidHandle},
        {"free slot", foreignSession + 77, vmErrorInvalidHandle},
        {"session of another thread", foreignSession, vmErrorNotHandleOwner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(rshtest::FailedWith(
            rshtest::Observe([&] { return rshtest::SetNotificationMode(c.handle, window.get(), kSocketNotification); }),
            RSH_ERROR, rsh::ErrorId(c.code)));
        // Unbinding with a null window needs nothing from the window, yet the handle is still
        // resolved first and refused with the same code.
        EXPECT_TRUE(rshtest::FailedWith(rshtest::Observe([&] { return rshtest::AttachNotifyWindow(c.handle, nullptr); }),
                                         0, rsh::ErrorId(c.code)));
        EXPECT_FALSE(window.subclassed());
    }
}

// ---------------------------------------------------------------- threads

TEST_F(NotifyTest, ThreadsBindAndUnbindTheirWindowsAtTheSameTime) {
    constexpr int kThreads = 4;
    constexpr int kWindowsPerThread = 3;
    constexpr int kRounds = 150;
    // The workers count into atomics and the totals are checked after the joins, so the
    // expectations run on the test's thread alone.
    std::atomic<int> failures{0};
    std::atomic<int> restored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Windows and sessions are made inside the worker because both belong to the thread
            // that creates them, and binding across threads is refused.
            std::vector<std::unique_ptr<TestWindow>> windows;
            std::vector<HCLIENT> sessions;
            for (int w = 0; w < kWindowsPerThread; ++w) {
                windows.push_back(std::make_unique<TestWindow>());
                sessions.push_back(NewFakeSession());
                sessions.push_back(NewFakeSession());
            }
            for (int round = 0; round < kRounds; ++round) {
                for (size_t s = 0; s < sessions.size(); ++s) {
                    // Shifts the targets by one window per round. With 6 sessions and 3 windows,
                    // round 0 gives windows 0, 1, 2, 0, 1, 2 and round 1 gives 1, 2, 0, 1, 2, 0,
                    // so two sessions share each window every time.
                    HWND target = windows[(s + static_cast<size_t>(round)) % windows.size()]->get();
                    if (rshtest::SetNotificationMode(sessions[s], target, kSocketNotification) != 0) ++failures;
                }
                // Takes all counts back to 0, so each round installs and restores the subclasses
                // anew while the other threads change the same table.
                for (HCLIENT s : sessions) {
                    if (rshtest::SetNotificationMode(s, nullptr, 0) != 0) ++failures;
                }
            }
            // Must run before the windows go out of scope at the end of the worker, as it reads
            // their procedure and count.
            for (auto& w : windows) {
                if (!w->subclassed() && BoundCount(w->get()) == 0) ++restored;
            }
            for (HCLIENT s : sessions) RshDisconnect(s);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(restored.load(), kThreads * kWindowsPerThread);
}

}  // namespace
