/*
 * Judges the reply from the bytes gathered so far and keeps no state, so it can be called again as
 * more arrive.
 */
#include "protocol/verdict.h"

namespace rsh {
namespace {

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

}  // namespace

Verdict ReadVerdict(const unsigned char* received, std::size_t count, bool textRead) {
    Verdict verdict;
    if (received == nullptr || count == 0) {
        return verdict;
    }
    if (received[0] == 0) {
        verdict.outcome = VerdictOutcome::kAccepted;
        return verdict;
    }
    if (!textRead) {
        return verdict;
    }
    verdict.outcome = VerdictOutcome::kRefused;
    verdict.textOffset = 1;
    // A zero count has already returned, so count - 1 cannot wrap; a lone flag byte gives an empty
    // text.
    const std::size_t available = count - 1 < kVerdictTextLength ? count - 1 : kVerdictTextLength;
    const unsigned char* text = received + 1;
    std::size_t length = 0;
    while (length < available && text[length] != 0) {
        ++length;
    }
    // Drops the whole closing run, not just one pair: "no\r\n\n" leaves length 2.
    while (length > 0 && IsLineEnd(text[length - 1])) {
        --length;
    }
    verdict.textLength = length;
    return verdict;
}

}  // namespace rsh
