/*
 * Turns the flag word into a decision per record and into readable text. The warning bit is tested
 * before the error bit, so flags 0x3 let warnings through and print as WARNING; with neither bit
 * set every level is written.
 */
#include "trace_flags.h"

#include "text_format.h"

namespace vmtrc {

bool LevelWanted(DWORD flags, Level level) {
    if ((flags & kTraceWarning) != 0) {
        return level != Level::Info;
    }
    if ((flags & kTraceError) != 0) {
        return level == Level::Error;
    }
    return true;
}

const char* LevelLabel(Level level) {
    // Labels are padded to five characters so that the text after them lines up.
    switch (level) {
    case Level::Info: return "INFO ";
    case Level::Warning: return "WARN ";
    case Level::Error: return "ERROR";
    }
    return "?    ";
}

void AppendFlags(std::string& out, DWORD flags) {
    AppendFormat(out, "0x%08lX (", static_cast<unsigned long>(flags));
    if ((flags & kTraceWarning) != 0) {
        out += "WARNING";
    } else if ((flags & kTraceError) != 0) {
        out += "ERROR";
    } else {
        out += "INFO";
    }
    if ((flags & kTraceHexDump) != 0) {
        out += "|HEXDUMP";
    }
    if ((flags & kTraceProcess) != 0) {
        out += "|PROCESS";
    }
    out += ')';
}

}  // namespace vmtrc
