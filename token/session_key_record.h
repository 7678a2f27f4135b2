#pragma once
// One session key, agreement or MAC of a container.
#include <cstdint>

#include "common/byte_array.h"

enum class MacHandleState : uint8_t { NeverOut, Out, Closed };

struct SessionKeyRecord {
    uint32_t handle = 0;             // session-key, agreement or MAC handle
    int32_t triple[3] = {1, 0, 0};   // always 1, 0, 0; nothing reads it
    ByteArray KeyReference;          // the token's reference of the key
    ByteArray rawKey;                // the plaintext key, kept only where the key rules say so
    uint32_t algorithm = 0;          // the interface's algorithm identifier

    // The cipher or MAC session running on this key. Kept per key, not per container, so that
    // two keys of one container never mix their pending bytes.
    ByteArray pendingInput;          // bytes held back between update calls (plaintext: wiped)
    uint32_t paddingType = 0;        // as the last start received it (2 after a MAC start)
    // The key's MAC handle (the key's own value): out from MacInit until it is closed. While it
    // is out, closing the value ends the MAC session and keeps the key; once closed, the MAC
    // calls refuse the value until the next MacInit.
    MacHandleState macHandle = MacHandleState::NeverOut;
};
