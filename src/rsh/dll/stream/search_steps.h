// The steps RshSearchA shares with the exit-status filter's search
// (stream/exit_status_filter.cpp): the limit's arithmetic, and taking the
// bytes the session keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/client_session.h"
#include "stream/global_bytes.h"
#include "stream/search_matcher.h"

namespace rsh {

// What is left of a search's limit (0: none) when it holds `count` bytes.
inline size_t RemainingOfLimit(size_t limit, size_t count) { return limit == 0 ? SIZE_MAX : limit - count; }

// Moves kept bytes into `bytes`, up to the end of a match or what is left of
// the limit: `bytes` may hold some already, and the caller's buffer has room
// for the limit in all. False when memory ran out (nothing was taken).
bool TakeKeptBytes(ClientSession& session, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes);

}  // namespace rsh
