// The server side of the benchmarks: a loopback listener on its own thread
// that accepts one connection, reads the rexec request (connecting back to
// the port of its first item, when there is one), answers it with 0x00 and
// then hands the connected socket to `serve`, closing it afterwards.
#pragma once

#include <winsock2.h>

#include <functional>
#include <thread>
#include <utility>

class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(SOCKET)> serve) : serve_(std::move(serve)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 1);
        int length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopbackPeer() {
        thread_.join();
        closesocket(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }

private:
    void Run() {
        const SOCKET s = accept(listener_, nullptr, nullptr);
        char byte;
        int backPort = 0;  // the first item: empty, or the second channel's port
        for (int nuls = 0; nuls < 4;) {  // "\0" user "\0" password "\0" command "\0"
            if (recv(s, &byte, 1, 0) <= 0) {
                closesocket(s);
                return;
            }
            if (nuls == 0 && byte >= '0' && byte <= '9') {
                backPort = backPort * 10 + (byte - '0');
            }
            nuls += byte == '\0';
        }
        // As rexecd: connect back from an ordinary port before answering.
        SOCKET back = INVALID_SOCKET;
        if (backPort != 0) {
            back = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<u_short>(backPort));
            connect(back, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        send(s, "", 1, 0);
        serve_(s);
        closesocket(s);
        if (back != INVALID_SOCKET) {
            closesocket(back);
        }
    }

    std::function<void(SOCKET)> serve_;
    SOCKET listener_;
    int port_ = 0;
    std::thread thread_;
};
