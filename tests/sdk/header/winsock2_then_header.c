/* The socket header first, as Windows programs usually order them. */
#include <winsock2.h>
#include <windows.h>
#include "vmrshv11.h"

int UsesBoth(SOCKET s, HCLIENT h);

int UsesBoth(SOCKET s, HCLIENT h)
{
    return (int)(s != INVALID_SOCKET) + RshIsConnected(h);
}
