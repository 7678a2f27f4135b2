/* A client as command-line tools are written: it is given a token's name and connects to it at
 * once, with no enumeration in its process. Exit status 0 when connect, a call and disconnect all
 * succeed. */
#include <stdio.h>

#include "skf.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <device name>\n", argv[0]);
        return 2;
    }
    DEVHANDLE device = NULL;
    ULONG result = SKF_ConnectDev(argv[1], &device);
    if (result != SAR_OK) {
        fprintf(stderr, "SKF_ConnectDev(%s): 0x%08X\n", argv[1], (unsigned)result);
        return 1;
    }
    BYTE random[16];
    result = SKF_GenRandom(device, random, sizeof(random));
    if (result != SAR_OK) {
        fprintf(stderr, "SKF_GenRandom: 0x%08X\n", (unsigned)result);
        return 1;
    }
    result = SKF_DisConnectDev(device);
    if (result != SAR_OK) {
        fprintf(stderr, "SKF_DisConnectDev: 0x%08X\n", (unsigned)result);
        return 1;
    }
    return 0;
}
