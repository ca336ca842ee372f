#include "net_test_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "frame/library_state.h"
#include "vmrshv11.h"

namespace rshtest {

// ASSERT_TRUE returns from the lambda, not from this function, and call_once takes that as a
// normal finish. A failed start is therefore reported once and not tried again by later callers.
void InitializeLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        rsh::ProcessAttach(GetModuleHandleA(nullptr));
        ASSERT_TRUE(RshInitializeA(nullptr, 0));
    });
}

// Works on a copy, so the table passed in keeps its entry.
rsh::SocketApi WithoutPton(const rsh::SocketApi& real) {
    rsh::SocketApi api = real;
    api.inet_pton = nullptr;
    return api;
}

rsh::SocketApi WithoutPtonAndNtop(const rsh::SocketApi& real) {
    rsh::SocketApi api = WithoutPton(real);
    api.inet_ntop = nullptr;
    return api;
}

rsh::SocketApi WithoutIdn(const rsh::SocketApi& real) {
    rsh::SocketApi api = real;
    api.IdnToAscii = nullptr;
    api.IdnToNameprepUnicode = nullptr;
    return api;
}

// A failed load is a non-fatal failure, so the caller still gets the null handle. The module is
// not freed here.
HMODULE LoadStandIn(const char* name) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name << " error " << GetLastError();
    return module;
}

std::string BesideProgram(const char* name) {
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string folder(path, length < sizeof(path) ? length : 0);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

// The table starts with null entries, so one that binding does not fill stays null.
rsh::SocketApi FallbackApi() {
    rsh::SocketApi api{};
    rsh::BindSocketEntries(api, LoadStandIn("standin_ws2_nogai.dll"));
    return api;
}

// ---- recording hooks ------------------------------------------------------

std::vector<HookCall>& RecordedHooks() {
    static std::vector<HookCall> calls;
    return calls;
}

// Gives text such as "closesocket(0, 5)", with the call's result ahead of its arguments.
std::string ToString(const HookCall& call) {
    std::string text = call.hook + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(call.args[i]);
    }
    return text + ")";
}

namespace {

// Keeps the order given: args[0] is the call's result, the call's own arguments follow from
// args[1].
template <typename... Args>
void Record(const char* hook, Args... args) {
    RecordedHooks().push_back(HookCall{hook, {Arg(args)...}});
}

void WINAPI OnBind(int r, SOCKET s, const sockaddr* a, int n) { Record("bind", r, s, a, n); }
void WINAPI OnClose(int r, SOCKET s) { Record("closesocket", r, s); }
void WINAPI OnConnect(int r, SOCKET s, const sockaddr* a, int n) { Record("connect", r, s, a, n); }
void WINAPI OnResolve(int r, const char* host, const char* service, const ADDRINFOA* hints, ADDRINFOA** list) {
    Record("resolve", r, host, service, hints, list);
}
void WINAPI OnGetSockOpt(int r, SOCKET s, int level, int option, char* value, int* length) {
    Record("getsockopt", r, s, level, option, value, length);
}
void WINAPI OnIoctl(int r, SOCKET s, long command, u_long* argument) { Record("ioctlsocket", r, s, command, argument); }
void WINAPI OnRecv(int r, SOCKET s, char* buffer, int length, int flags) {
    Record("recv", r, s, buffer, length, flags);
}
void WINAPI OnSelect(int r, int count, fd_set* rs, fd_set* ws, fd_set* es, const timeval* timeout) {
    Record("select", r, count, rs, ws, es, timeout);
}
void WINAPI OnSend(int r, SOCKET s, const char* buffer, int length, int flags) {
    Record("send", r, s, buffer, length, flags);
}
void WINAPI OnSetSockOpt(int r, SOCKET s, int level, int option, const char* value, int length) {
    Record("setsockopt", r, s, level, option, value, length);
}
void WINAPI OnSocket(SOCKET r, int family, int type, int protocol) { Record("socket", r, family, type, protocol); }
void WINAPI OnAsyncSelect(int r, SOCKET s, HWND window, UINT message, long mask) {
    Record("WSAAsyncSelect", r, s, window, message, mask);
}

}  // namespace

// The hooks in force are saved before anything is replaced, and the list is emptied so that a test
// sees its own calls. Hooks not assigned below stay null.
RecordingHooks::RecordingHooks() : saved_(rsh::g_traceApi) {
    RecordedHooks().clear();
    rsh::TraceApi hooks{};
    hooks.bind = OnBind;
    hooks.closesocket = OnClose;
    hooks.connect = OnConnect;
    hooks.resolve = OnResolve;
    hooks.getsockopt = OnGetSockOpt;
    hooks.ioctlsocket = OnIoctl;
    hooks.recv = OnRecv;
    hooks.select = OnSelect;
    hooks.send = OnSend;
    hooks.setsockopt = OnSetSockOpt;
    hooks.socket = OnSocket;
    hooks.WSAAsyncSelect = OnAsyncSelect;
    rsh::g_traceApi = hooks;
}

// Puts the earlier hooks back. With nested recorders the outer one records again, but the list is
// shared and its earlier calls are gone.
RecordingHooks::~RecordingHooks() {
    rsh::g_traceApi = saved_;
    RecordedHooks().clear();
}

// ---- loopback -------------------------------------------------------------

void OwnedSocket::reset(SOCKET s) {
    if (s_ != INVALID_SOCKET) {
        closesocket(s_);
    }
    s_ = s;
}

// Port 0 lets the system pick a free port, which getsockname then reads back. port_ is assigned
// after every step has succeeded.
LoopbackListener::LoopbackListener() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in local = address();
    local.sin_port = 0;
    int length = sizeof(local);
    if (socket_.get() == INVALID_SOCKET || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return;
    }
    port_ = ntohs(local.sin_port);
}

sockaddr_in LoopbackListener::address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Waiting first bounds the accept by timeoutMs. A time-out and a failed select both come back as
// INVALID_SOCKET.
SOCKET LoopbackListener::Accept(int timeoutMs) {
    if (WaitReadable(socket_.get(), timeoutMs) != 1) {
        return INVALID_SOCKET;
    }
    return ::accept(socket_.get(), nullptr, nullptr);
}

// Returns 1 when readable, 0 on time-out and SOCKET_ERROR on failure. For a listening socket,
// readable means a connection is waiting.
int WaitReadable(SOCKET s, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int result = ::select(0, &set, nullptr, nullptr, &timeout);
    return result > 0 ? 1 : result;
}

// One thread can play both ends, because the system completes the connection into the listen queue
// before Accept is called. If the connect fails, `accepted` keeps what it held; otherwise its old
// socket is closed.
bool ConnectClient(LoopbackListener& listener, SOCKET client, OwnedSocket& accepted) {
    const sockaddr_in remote = listener.address();
    if (::connect(client, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        return false;
    }
    accepted.reset(listener.Accept());
    return accepted.get() != INVALID_SOCKET;
}

}  // namespace rshtest
