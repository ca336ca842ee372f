// What the bytes that answer a remote-command request mean. Kept free of the
// platform's headers so that the same rules build natively for fuzzing.
//
// The server answers with one flag byte: 0x00 accepts the request, anything
// else refuses it and is followed by a diagnostic text, which the client
// takes with one read of at most kVerdictTextLength bytes.
#pragma once

#include <cstddef>

namespace rsh {

inline constexpr std::size_t kVerdictTextLength = 127;

enum class VerdictOutcome {
    kNeedMore,  // the flag byte, or the one read of the refusal text, is still to come
    kAccepted,
    kRefused,
};

struct Verdict {
    VerdictOutcome outcome = VerdictOutcome::kNeedMore;
    // Refused: the server's text within the received bytes, at most
    // kVerdictTextLength bytes, ending before its first NUL and without the
    // line end (CR and LF) that closes it.
    std::size_t textOffset = 0;
    std::size_t textLength = 0;
};

// `received` holds what was read after the request: the flag byte first,
// then, once `textRead` is true, whatever the one read of the refusal text
// delivered (nothing at all when the server closed). Bytes past the text's
// limit are not looked at.
Verdict ReadVerdict(const unsigned char* received, std::size_t count, bool textRead);

}  // namespace rsh
