#include "request_redaction.h"

namespace vmtrc {
namespace {

// NUL terminators that precede the second name: those of the first item and
// of the user name.
constexpr int kTerminatorsBeforeSecret = 2;
constexpr unsigned kFirstUnreservedPort = 1024;
constexpr unsigned kRloginPort = 513;
constexpr unsigned kRshPort = 514;

// The caller visits offsets in ascending order without gaps, so lengthening the last range by one
// keeps neighbours of the same kind merged.
void AddRange(std::vector<SentRange>& ranges, size_t offset, Withheld withheld) {
    if (!ranges.empty() && ranges.back().withheld == withheld) {
        ++ranges.back().length;
    } else {
        ranges.push_back({offset, 1, withheld});
    }
}

}  // namespace

RequestRedaction::SocketState& RequestRedaction::StateOf(SocketId s) {
    auto found = sockets_.find(s);
    if (found == sockets_.end()) {
        SocketState unknown;
        unknown.phase = Phase::Unknown;
        found = sockets_.emplace(s, unknown).first;
    }
    return found->second;
}

void RequestRedaction::Opened(SocketId s) { sockets_[s] = SocketState{}; }

void RequestRedaction::Bound(SocketId s, unsigned port) {
    // A socket whose creation the trace did not see stays unknown until it
    // connects.
    StateOf(s).reservedPort = port != 0 && port < kFirstUnreservedPort;
}

void RequestRedaction::Connected(SocketId s, unsigned port) {
    const bool reserved = sockets_[s].reservedPort;
    SocketState fresh;
    fresh.reservedPort = reserved;
    fresh.accountName = reserved && (port == kRshPort || port == kRloginPort);
    sockets_[s] = fresh;
}

// The index operator creates a missing entry, so a socket first noticed through a receive goes
// straight to Done, not to Unknown.
void RequestRedaction::Received(SocketId s) { sockets_[s].phase = Phase::Done; }

void RequestRedaction::Closed(SocketId s) { sockets_.erase(s); }

void RequestRedaction::Forget() { sockets_.clear(); }

SendVerdict RequestRedaction::Sent(SocketId s, const unsigned char* data, size_t size) {
    SendVerdict verdict;
    if (size == 0) {
        return verdict;
    }
    SocketState& state = StateOf(s);
    switch (state.phase) {
    case Phase::Done:
        verdict.ranges.push_back({0, size, Withheld::None});
        return verdict;
    case Phase::Unknown:
        verdict.ranges.push_back({0, size, Withheld::EarlierData});
        verdict.withheldBytes = size;
        return verdict;
    case Phase::Request:
        break;
    }
    for (size_t i = 0; i < size; ++i) {
        if (state.terminators > kTerminatorsBeforeSecret) {
            // The second name is behind us: the rest of this send and all
            // later ones are shown.
            state.phase = Phase::Done;
            if (!verdict.ranges.empty() && verdict.ranges.back().withheld == Withheld::None) {
                verdict.ranges.back().length += size - i;
            } else {
                verdict.ranges.push_back({i, size - i, Withheld::None});
            }
            break;
        }
        const bool inSecret = state.terminators == kTerminatorsBeforeSecret && !state.accountName;
        if (data[i] == 0) {
            if (inSecret) {
                verdict.secretCompleted = true;
                verdict.secretLength = state.secretLength;
            }
            ++state.terminators;
            AddRange(verdict.ranges, i, Withheld::None);
        } else if (inSecret) {
            ++state.secretLength;
            ++verdict.withheldBytes;
            AddRange(verdict.ranges, i, Withheld::SecondName);
        } else {
            AddRange(verdict.ranges, i, Withheld::None);
        }
    }
    return verdict;
}

}  // namespace vmtrc
