/*
 * Appends offset, hex and ASCII lines for a byte range to the caller's string, leaving what it
 * already holds; a size of 0 adds nothing.
 */
#include "hex_dump.h"

#include "text_format.h"

namespace vmtrc {

void AppendHexDump(std::string& out, const unsigned char* data, size_t size, size_t offset) {
    constexpr size_t kPerLine = 16;
    for (size_t line = 0; line < size; line += kPerLine) {
        const size_t count = size - line < kPerLine ? size - line : kPerLine;
        out += kDumpIndent;
        AppendFormat(out, "%04zx ", offset + line);
        for (size_t i = 0; i < kPerLine; ++i) {
            if (i == kPerLine / 2) {
                out += ' ';
            }
            // A missing byte takes three spaces, the width of " %02x", so the ASCII column stays
            // aligned: 20 bytes leave 4 on the second line and 12 gaps.
            if (i < count) {
                AppendFormat(out, " %02x", data[line + i]);
            } else {
                out += "   ";
            }
        }
        out += "  ";
        for (size_t i = 0; i < count; ++i) {
            const unsigned char c = data[line + i];
            out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        out += "\r\n";
    }
}

}  // namespace vmtrc
