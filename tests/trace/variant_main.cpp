// Entry point of the test programs that reach a trace library build through
// the remote-command library's bridge. The bridge loads "VMTRCV11.DLL" by
// name, once per process, so each run is pointed at one build:
//
//   program --variant=<name> [gtest options]
//
// where <name> is "real" (the shipped library) or a test double under
// trace-variants. The program folder itself holds no VMTRCV11.DLL, and the
// DLL directory set here is searched right after it.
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
    if (!SetDllDirectoryA(directory.c_str())) {
        std::fprintf(stderr, "cannot use %s as DLL directory\n", directory.c_str());
        return 2;
    }
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    return RUN_ALL_TESTS();
}
