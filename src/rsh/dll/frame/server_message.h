// The text of the last refusal a server sent to this thread ("rlogind:
// Permission denied."), kept per thread beside the last error so that a
// caller can show the server's own words, not only "Unable to authenticate
// the specified user". The session that received it keeps it too: sessions
// of many servers exchange side by side on one thread (notification mode),
// and the thread's text is then the last of any of them.
#pragma once

#include <windows.h>

namespace rsh {

struct ClientSession;

// At most what the handshake reads of a refusal.
inline constexpr int kServerMessageLength = 127;

// Process attach and detach: the thread-local slot that holds each thread's
// text. Without a slot no text is kept and every query answers 0.
void AttachServerMessages();
void DetachServerMessages();
// Frees the calling thread's text (thread detach).
void ReleaseThreadServerMessage();

// Keeps `length` bytes (at most kServerMessageLength) of a refusal text for
// the calling thread and for `session`, whose connect received it: the text
// as the verdict rules cut it (protocol/verdict.h: up to its first NUL,
// without its line end).
void StoreServerMessage(ClientSession& session, const char* text, int length);
// The same for the calling thread alone: words that came after the connect
// (the other side of a file copy).
void StoreThreadServerMessage(const char* text, int length);
// A new connect starts with no text.
void ClearServerMessage();

}  // namespace rsh
