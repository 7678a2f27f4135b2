#pragma once
// Device insertion and removal events: the wait polls the device list on the caller's thread
// every 200 ms (holding the token lock only inside each enumeration, never while it sleeps) and
// ends when the list length changes or when CancelDevEventWaits is called.
#include <cstdint>

constexpr uint32_t DEV_EVENT_INSERTED = 1;
constexpr uint32_t DEV_EVENT_REMOVED = 2;
constexpr uint32_t DEV_EVENT_POLL_MS = 200;

// `*nameLength` on entry is the size of `name`. On an event: the event code, and in `name` the
// device list (when one list was empty) or the one device that came or went, zero-terminated;
// `*nameLength` is the list length or the name's length. A buffer that cannot hold it gives
// SAR_BUFFER_TOO_SMALL with the size it needs. A cancelled wait gives SAR_OK with event 0 and
// length 0.
uint32_t WaitForDevEvent(char* name, uint32_t* nameLength, uint32_t* event);

// Ends every wait in progress.
void CancelDevEventWaits();
