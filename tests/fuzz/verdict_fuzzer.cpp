// The verdict rules on arbitrary answers, fed the way the handshake reads
// them: the flag byte alone, then one read of the refusal text whose size
// the input chooses (a text split over several segments, cut short, or
// longer than the read). Properties: 0x00 accepts at once, any other flag
// needs the text read and then refuses; the text lies within what was read
// and within 127 bytes, holds no NUL and does not end in CR or LF.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "protocol/verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(rsh::ReadVerdict(data, 0, false).outcome == rsh::VerdictOutcome::kNeedMore);
    if (size < 2) {
        return 0;
    }
    // First byte: how much the text read delivers; the rest: the answer.
    const std::size_t delivered = data[0];
    const std::vector<unsigned char> answer(data + 1, data + size);

    const rsh::Verdict first = rsh::ReadVerdict(answer.data(), 1, false);
    if (answer[0] == 0) {
        FUZZ_CHECK(first.outcome == rsh::VerdictOutcome::kAccepted);
        return 0;
    }
    FUZZ_CHECK(first.outcome == rsh::VerdictOutcome::kNeedMore);

    const std::size_t received = 1 + (delivered < answer.size() - 1 ? delivered : answer.size() - 1);
    const rsh::Verdict verdict = rsh::ReadVerdict(answer.data(), received, true);
    FUZZ_CHECK(verdict.outcome == rsh::VerdictOutcome::kRefused);
    FUZZ_CHECK(verdict.textOffset == 1);
    FUZZ_CHECK(verdict.textLength <= rsh::kVerdictTextLength);
    FUZZ_CHECK(verdict.textOffset + verdict.textLength <= received);
    for (std::size_t i = 0; i < verdict.textLength; ++i) {
        FUZZ_CHECK(answer[verdict.textOffset + i] != 0);
    }
    if (verdict.textLength > 0) {
        const unsigned char last = answer[verdict.textOffset + verdict.textLength - 1];
        FUZZ_CHECK(last != '\r' && last != '\n');
    }
    return 0;
}
