// Hex and ASCII dump lines for the bytes a call sent or received.
#pragma once

#include <cstddef>
#include <string>

namespace vmtrc {

inline constexpr char kDumpIndent[] = "    ";

// Sixteen bytes per line: indent, offset (hex), the bytes in hex and their
// printable ASCII (others as '.'), each line ended by CR LF. `offset` is the
// position of data[0] within the call's buffer.
void AppendHexDump(std::string& out, const unsigned char* data, size_t size, size_t offset);

}  // namespace vmtrc
