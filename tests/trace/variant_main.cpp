// Entry point of the test programs that reach a trace library build through
// the remote-command library's bridge. The bridge loads "VMTRCV11.DLL" once
// per process, first from the folder of the library's code (linked into these
// programs: the program's folder). So each run is a copy of the program in
// the folder of the build it names:
//
//   <build folder>\program --variant=<name> [gtest options]
//
// where <name> is "real" (the shipped library in the output folder) or a
// test double under trace-variants ("missing" is a folder without one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "frame/library_state.h"
#include "trace_test_paths.h"
#include "variant.h"

namespace tracetest {

std::string g_variant;

}  // namespace tracetest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    constexpr char kOption[] = "--variant=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kOption, sizeof(kOption) - 1) == 0) {
            tracetest::g_variant = argv[i] + sizeof(kOption) - 1;
        }
    }
    if (tracetest::g_variant.empty()) {
        std::fprintf(stderr, "usage: %s --variant=<real|recording|...> [gtest options]\n", argv[0]);
        return 2;
    }
    const std::string directory = tracetest::VariantDirectory(tracetest::g_variant);
    if (lstrcmpiA(directory.c_str(), tracetest::ProgramDirectory().c_str()) != 0) {
        std::fprintf(stderr, "run the copy of this program in %s\n", directory.c_str());
        return 2;
    }
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    return RUN_ALL_TESTS();
}
