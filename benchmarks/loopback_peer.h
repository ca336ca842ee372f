// The server side of the benchmarks: a loopback listener on its own thread
// that accepts one connection, reads the rexec request, answers it with 0x00
// and then hands the connected socket to `serve`, closing it afterwards.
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
        for (int nuls = 0; nuls < 4;) {  // "\0" user "\0" password "\0" command "\0"
            if (recv(s, &byte, 1, 0) <= 0) {
                closesocket(s);
                return;
            }
            nuls += byte == '\0';
        }
        send(s, "", 1, 0);
        serve_(s);
        closesocket(s);
    }

    std::function<void(SOCKET)> serve_;
    SOCKET listener_;
    int port_ = 0;
    std::thread thread_;
};
