/*
 * Attaches the running executable's module first, then checks that initialising leaves the last
 * error zero.
 */
#include <gtest/gtest.h>

#include "frame/library_state.h"
#include "frame/last_error.h"
#include "vmrshv11.h"

TEST(Frame, Smoke) {
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    EXPECT_EQ(RshGetLastError(), 0u);
    RshUninitialize();
}
