// Starts the library once per test program (the DLL entry point is not part
// of rshcore, so the attach is done by hand) and stops it at the end.
#pragma once

#include <gtest/gtest.h>

#include "frame/library_state.h"
#include "vmrshv11.h"

namespace rshtest {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        rsh::ProcessAttach(GetModuleHandleA(nullptr));
        ASSERT_TRUE(RshInitializeA(nullptr, 0)) << "RshInitializeA failed: " << std::hex << RshGetLastError();
    }
    void TearDown() override { RshUninitialize(); }
};

inline ::testing::Environment* const kLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace rshtest
