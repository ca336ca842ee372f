// The trace library build this run was pointed at (see variant_main.cpp).
#pragma once

#include <string>

namespace tracetest {

extern std::string g_variant;

}  // namespace tracetest
