/*
 * Keeps one refusal text per thread in a LocalAlloc record reached through a TLS slot, and hands
 * it out through the exported queries. The slot must exist before a text can be stored. The record
 * is allocated for a thread's first non-empty text, reused by later ones and freed by
 * ReleaseThreadServerMessage.
 */
#include "frame/server_message.h"
#include "frame/wide_text.h"

#include <atomic>

#include "frame/library_state.h"
#include "vmrshv11.h"

namespace rsh {
namespace {

struct ServerMessage {
    int length;
    char text[kServerMessageLength + 1];
};

std::atomic<DWORD> g_messageSlot{kNoTlsSlot};

// TlsGetValue clears the thread's system error code; the caller's last
// error must survive a query.
ServerMessage* ThreadMessage() {
    const DWORD slot = g_messageSlot.load();
    if (slot == kNoTlsSlot) {
        return nullptr;
    }
    const DWORD systemError = GetLastError();
    auto* message = static_cast<ServerMessage*>(TlsGetValue(slot));
    SetLastError(systemError);
    return message;
}

}  // namespace

void AttachServerMessages() { g_messageSlot.store(TlsAlloc()); }

void DetachServerMessages() {
    // Must run before the slot is given up, since the record is found through g_messageSlot.
    ReleaseThreadServerMessage();
    const DWORD slot = g_messageSlot.exchange(kNoTlsSlot);
    if (slot != kNoTlsSlot) {
        TlsFree(slot);
    }
}

void ReleaseThreadServerMessage() {
    ServerMessage* message = ThreadMessage();
    if (message != nullptr) {
        TlsSetValue(g_messageSlot.load(), nullptr);
        LocalFree(message);
    }
}

void StoreServerMessage(const char* text, int length) {
    // A negative length counts as 0 and 200 becomes 127, which leaves the last of the 128 bytes
    // for the terminator.
    const int kept = length <= 0 ? 0 : (length < kServerMessageLength ? length : kServerMessageLength);
    ServerMessage* message = ThreadMessage();
    if (message == nullptr) {
        if (kept == 0) {
            return;
        }
        const DWORD slot = g_messageSlot.load();
        const DWORD systemError = GetLastError();
        message = static_cast<ServerMessage*>(LocalAlloc(LPTR, sizeof(ServerMessage)));
        // TlsSetValue also fails when there is no slot; the record is then freed, because nothing
        // would point to it.
        if (message != nullptr && !TlsSetValue(slot, message)) {
            LocalFree(message);
            message = nullptr;
        }
        SetLastError(systemError);
        if (message == nullptr) {
            return;  // the text is a courtesy: no memory means no text, not a failure
        }
    }
    CopyMemory(message->text, text, static_cast<SIZE_T>(kept));
    message->text[kept] = '\0';
    message->length = kept;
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
    if (lpszMessage != nullptr) {
        if (nMaxLength <= 0) {
            return 0;
        }
        lpszMessage[0] = '\0';
    }
    const rsh::ServerMessage* message = rsh::ThreadMessage();
    if (message == nullptr || message->length == 0) {
        return 0;
    }
    if (lpszMessage == nullptr) {
        return message->length;
    }
    // The terminator has to fit too: a text of 20 bytes needs nMaxLength 21, and with 20 the
    // caller gets 0 and an empty string.
    if (message->length + 1 > nMaxLength) {
        return 0;  // like an error text that does not fit: all or nothing
    }
    CopyMemory(lpszMessage, message->text, static_cast<SIZE_T>(message->length) + 1);
    return message->length;
}

// The fit is judged in UTF-8 bytes, not in UTF-16 units: a text of 30 bytes that would make 20
// units still gives 0 for a capacity of 25.
INT RSHAPI RshGetServerMessageW(LPWSTR lpszMessage, INT nMaxLength) {
    return rsh::GetTextAsWide(lpszMessage, nMaxLength, [](LPSTR buffer, INT capacity) {
        return RshGetServerMessageA(buffer, capacity);
    });
}

}  // extern "C"
