#include "fanout_shared.h"

#include <algorithm>
#include <mutex>

#include "host_list.h"

namespace fanout {

Shared::Shared(const FanOutSettings& settings)
    : s_(settings), outcome_(new std::atomic<Outcome>[settings.hosts.size()]), exitStatus_(settings.hosts.size(), -1) {
    for (size_t i = 0; i < settings.hosts.size(); ++i) {
        outcome_[i].store(Outcome::kPending, std::memory_order_relaxed);
    }
}

bool Shared::ClaimHost(size_t& host) {
    if (stop() != Stop::kNone) {
        return false;
    }
    size_t next = next_.load(std::memory_order_relaxed);
    do {
        if (next >= s_.hosts.size()) {
            return false;
        }
    } while (!next_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
    host = next;
    outcome_[host].store(Outcome::kRunning, std::memory_order_release);
    return true;
}

size_t Shared::NotStarted() const {
    const size_t next = next_.load(std::memory_order_relaxed);
    return next < s_.hosts.size() ? s_.hosts.size() - next : 0;
}

void Shared::Record(size_t host, bool failed, int exitStatus) {
    exitStatus_[host] = exitStatus;
    outcome_[host].store(failed ? Outcome::kFailed : Outcome::kSucceeded, std::memory_order_release);
}

void Shared::RequestStop(Stop why) {
    int none = static_cast<int>(Stop::kNone);
    stop_.compare_exchange_strong(none, static_cast<int>(why), std::memory_order_acq_rel);
}

void Shared::Publish(std::string& out, std::string& err) {
    if (out.empty() && err.empty()) {
        return;
    }
    bool readerGone = false;
    {
        const std::lock_guard<std::mutex> locked(lock_);
        if (!out.empty() && !stdout_.Write(out.data(), out.size()) && stdout_.readerGone()) {
            readerGone = true;
        }
        if (!err.empty()) {
            stderr_.Write(err.data(), err.size());
        }
    }
    out.clear();
    err.clear();
    if (readerGone) {
        RequestStop(Stop::kReaderGone);
    }
}

void Shared::AddHint(const std::string& hint) {
    const std::lock_guard<std::mutex> locked(lock_);
    if (std::find(hints_.begin(), hints_.end(), hint) == hints_.end()) {
        hints_.push_back(hint);
    }
}

void Shared::AddGroup(size_t host, std::string output) {
    const std::lock_guard<std::mutex> locked(lock_);
    groups_.Add(host, std::move(output));
}

void Shared::AddSorted(size_t host, std::string lines) {
    const std::lock_guard<std::mutex> locked(lock_);
    sortedOutput_.emplace_back(host, std::move(lines));
}

void Shared::WriteGathered() {
    const std::lock_guard<std::mutex> locked(lock_);
    if (s_.group) {
        const std::string text = groups_.Render(s_.hosts, s_.sorted);
        stdout_.Write(text.data(), text.size());
    } else if (s_.sorted) {
        std::sort(sortedOutput_.begin(), sortedOutput_.end(), [&](const auto& a, const auto& b) {
            return hostlist::NaturalLess(s_.hosts[a.first], s_.hosts[b.first]);
        });
        for (const auto& [host, text] : sortedOutput_) {
            stdout_.Write(text.data(), text.size());
        }
    }
}

}  // namespace fanout
