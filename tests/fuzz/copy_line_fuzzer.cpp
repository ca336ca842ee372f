// The rcp control lines and the check of received names on arbitrary input.
// Properties: a line parses only as the kind its first byte says; a file or
// folder has a mode within 07777 and a non-empty name that ends the line;
// times carry the seconds as sent; a name that passes the check holds no
// separator, colon or control character, is not "." or "..", and does not
// end in a dot or space.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "copy/copy_line.h"
#include "copy/copy_name.h"
#include "fuzz_check.h"

namespace {

void CheckName(std::string_view name) {
    if (rsh::copy::CheckReceivedName(name) != rsh::copy::NameFault::kNone) {
        return;
    }
    FUZZ_CHECK(!name.empty() && name != "." && name != "..");
    for (const char c : name) {
        FUZZ_CHECK(c != '/' && c != '\\' && c != ':' && static_cast<unsigned char>(c) >= 0x20);
    }
    FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    CheckName(line);
    rsh::copy::ControlLine parsed;
    if (!rsh::copy::ParseControlLine(line, parsed)) {
        return 0;
    }
    switch (parsed.kind) {
    case rsh::copy::LineKind::kFile:
    case rsh::copy::LineKind::kFolder:
        FUZZ_CHECK(line[0] == (parsed.kind == rsh::copy::LineKind::kFile ? 'C' : 'D'));
        FUZZ_CHECK(parsed.mode <= 07777);
        FUZZ_CHECK(!parsed.name.empty());
        FUZZ_CHECK(parsed.name.data() + parsed.name.size() == line.data() + line.size());
        FUZZ_CHECK(parsed.kind == rsh::copy::LineKind::kFile || parsed.size == 0);
        CheckName(parsed.name);
        break;
    case rsh::copy::LineKind::kEndFolder:
        FUZZ_CHECK(line == "E");
        break;
    case rsh::copy::LineKind::kTimes:
        FUZZ_CHECK(line[0] == 'T' && parsed.modified >= 0 && parsed.accessed >= 0);
        break;
    case rsh::copy::LineKind::kWarning:
    case rsh::copy::LineKind::kFatal:
        FUZZ_CHECK(line[0] == (parsed.kind == rsh::copy::LineKind::kWarning ? '\x01' : '\x02'));
        FUZZ_CHECK(parsed.text.size() + 1 == line.size());
        break;
    }
    return 0;
}
