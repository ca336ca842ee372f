/* The library's header first, the socket header after it. */
#include "vmrshv11.h"
#include <winsock2.h>
#include <ws2tcpip.h>

int UsesBoth(SOCKET s, HCLIENT h);

int UsesBoth(SOCKET s, HCLIENT h)
{
    return (int)(s != INVALID_SOCKET) + RshIsConnected(h);
}
