/* The full <windows.h> first: it has brought in the older <winsock.h>,
   which the library's header must leave alone. */
#include <windows.h>
#include "vmrshv11.h"

int Uses(HCLIENT h);

int Uses(HCLIENT h)
{
    return RshIsConnected(h);
}
