#include "frame/server_message.h"
#include "frame/wide_text.h"

#include "frame/last_error.h"
#include "frame/thread_slot.h"
#include "session/client_session.h"
#include "session/session_table.h"
#include "vmrshv11.h"

namespace rsh {
namespace {

struct ServerMessage {
    int length;
    char text[kServerMessageLength + 1];
};

ThreadSlot<ServerMessage> g_messages;

ServerMessage* ThreadMessage() { return g_messages.Peek(); }

}  // namespace

void AttachServerMessages() { g_messages.Attach(); }

void DetachServerMessages() { g_messages.Detach(); }

void ReleaseThreadServerMessage() { g_messages.ReleaseThread(); }

namespace {

// Copies `length` bytes and the NUL behind them, as the getters hand out.
INT CopyOut(const char* text, int length, LPSTR buffer, INT capacity) {
    if (buffer != nullptr) {
        if (capacity <= 0) {
            return 0;
        }
        buffer[0] = '\0';
    }
    if (length == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        return length;
    }
    if (length + 1 > capacity) {
        return 0;  // like an error text that does not fit: all or nothing
    }
    CopyMemory(buffer, text, static_cast<SIZE_T>(length));
    buffer[length] = '\0';
    return length;
}

void StoreOnThread(const char* text, int kept) {
    ServerMessage* message = ThreadMessage();
    if (message == nullptr) {
        if (kept == 0) {
            return;
        }
        message = g_messages.Get();
        if (message == nullptr) {
            return;  // the text is a courtesy: no memory means no text, not a failure
        }
    }
    CopyMemory(message->text, text, static_cast<SIZE_T>(kept));
    message->text[kept] = '\0';
    message->length = kept;
}

}  // namespace

void StoreServerMessage(ClientSession& session, const char* text, int length) {
    const int kept = length <= 0 ? 0 : (length < kServerMessageLength ? length : kServerMessageLength);
    StoreOnThread(text, kept);
    CopyMemory(session.serverMessage, text, static_cast<SIZE_T>(kept));
    session.serverMessage[kept] = '\0';
    session.serverMessageLength.store(kept, std::memory_order_release);
}

void StoreThreadServerMessage(const char* text, int length) {
    StoreOnThread(text, length <= 0 ? 0 : (length < kServerMessageLength ? length : kServerMessageLength));
}

void ClearServerMessage() {
    if (ServerMessage* message = ThreadMessage()) {
        message->length = 0;
        message->text[0] = '\0';
    }
}

}  // namespace rsh

extern "C" {

INT RSHAPI RshGetServerMessageA(LPSTR lpszMessage, INT nMaxLength) {
    const rsh::ServerMessage* message = rsh::ThreadMessage();
    return rsh::CopyOut(message != nullptr ? message->text : "", message != nullptr ? message->length : 0,
                        lpszMessage, nMaxLength);
}

// The fit is judged in UTF-8 bytes, not in UTF-16 units: a text of 30 bytes that would make 20
// units still gives 0 for a capacity of 25.
INT RSHAPI RshGetServerMessageW(LPWSTR lpszMessage, INT nMaxLength) {
    return rsh::GetTextAsWide(lpszMessage, nMaxLength, [](LPSTR buffer, INT capacity) {
        return RshGetServerMessageA(buffer, capacity);
    });
}

// The session's own text, whichever thread asks: with many sessions
// exchanging on one thread, the thread's text may be another server's.
INT RSHAPI RshGetServerMessageExA(HCLIENT hClient, LPSTR lpszMessage, INT nMaxLength) {
    if (lpszMessage != nullptr && nMaxLength > 0) {
        lpszMessage[0] = '\0';
    }
    const rsh::SessionPin session = rsh::SessionPin::AnyThread(hClient);
    if (!session) {
        return 0;
    }
    const int length = session->serverMessageLength.load(std::memory_order_acquire);
    return rsh::CopyOut(session->serverMessage, length, lpszMessage, nMaxLength);
}

INT RSHAPI RshGetServerMessageExW(HCLIENT hClient, LPWSTR lpszMessage, INT nMaxLength) {
    return rsh::GetTextAsWide(lpszMessage, nMaxLength, [hClient](LPSTR buffer, INT capacity) {
        return RshGetServerMessageExA(hClient, buffer, capacity);
    });
}

}  // extern "C"
