// Readable forms of the values socket calls take: addresses, families,
// option names, ioctl commands, event masks and descriptor sets. Written
// here rather than borrowed from the socket library, which this library
// must not depend on.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

namespace vmtrc {

// "127.0.0.1:514", "[::1]:514", "[fe80::1%4]:513"; "null" for no address;
// a note with family and length when the bytes do not hold a whole address.
void AppendSocketAddress(std::string& out, const sockaddr* address, int length);

// The address text alone, without port (used for resolver results).
void AppendHostAddress(std::string& out, const sockaddr* address, size_t length);

void AppendSocket(std::string& out, SOCKET s);
void AppendFamily(std::string& out, int family);
void AppendSocketType(std::string& out, int type);
void AppendProtocol(std::string& out, int protocol);
void AppendOptionLevel(std::string& out, int level);
void AppendOptionName(std::string& out, int level, int option);
void AppendIoctlCommand(std::string& out, long command);
void AppendEventMask(std::string& out, long mask);
// SD_RECEIVE, SD_SEND, SD_BOTH, or the number.
void AppendShutdownHow(std::string& out, int how);
// "{304, 308}", or null.
void AppendDescriptorSet(std::string& out, const fd_set* set);
// "5.000000s", or null.
void AppendTimeout(std::string& out, const timeval* timeout);

}  // namespace vmtrc
