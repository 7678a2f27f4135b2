#include "skf/device_events.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/byte_array.h"
#include "platform/fork_guard.h"
#include "skf.h"
#include "skf/dispatch.h"

namespace {

std::condition_variable& WaitSignal();

// A child of fork() has none of the parent's waiting threads: its signal starts afresh (one
// that still counted them could block the child's first notify).
void RenewWaitSignalInChild() { new (&WaitSignal()) std::condition_variable(); }

std::mutex& WaitMutex() {
    static std::mutex mutex;
    [[maybe_unused]] static const bool atFork = [] {
        AddForkLeafMutex(mutex);
        AddForkHandlers(nullptr, nullptr, RenewWaitSignalInChild);
        return true;
    }();
    return mutex;
}
std::condition_variable& WaitSignal() {
    static std::condition_variable signal;
    return signal;
}
uint64_t g_cancelGeneration = 0;   // guarded by WaitMutex()

// The names of a name list, up to its first empty name or its end.
std::vector<std::string> SplitNames(const ByteArray& list) {
    std::vector<std::string> names;
    const uint8_t* data = list.Data();
    const uint32_t length = list.Length();
    uint32_t position = 0;
    while (position < length) {
        uint32_t end = position;
        while (end < length && data[end] != 0) ++end;
        if (end == position) break;   // empty name: the list's end
        names.emplace_back(reinterpret_cast<const char*>(data + position), end - position);
        position = end + 1;
    }
    return names;
}

// `needed` is the room required, `reported` the length given back on success. The name "AB" has
// length 2, needs 3 for its zero byte and reports 2; with a capacity of 2 the caller gets 3 and
// SAR_BUFFER_TOO_SMALL, and nothing is copied.
uint32_t Deliver(const uint8_t* bytes, uint32_t length, uint32_t needed, uint32_t reported,
                 char* name, uint32_t* nameLength) {
    const uint32_t capacity = *nameLength;
    if (needed > capacity) {
        *nameLength = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, bytes, length);
    if (needed > length) name[length] = 0;
    *nameLength = reported;
    return SAR_OK;
}

}  // namespace

void CancelDevEventWaits() {
    {
        std::lock_guard<std::mutex> hold(WaitMutex());
        // Raised under the mutex, so a waiter cannot miss it between testing the counter and going
        // to sleep.
        ++g_cancelGeneration;
    }
    WaitSignal().notify_all();
}

uint32_t WaitForDevEvent(char* name, uint32_t* nameLength, uint32_t* event) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(WaitMutex());
        // Read before the first enumeration, so a cancel that arrives while devices are being
        // listed is still noticed at the first wait.
        generation = g_cancelGeneration;
    }
    ByteArray first;
    ByteArray latest;
    T_EnumDev(first);
    T_EnumDev(latest);
    while (first.Length() == latest.Length()) {
        {
            std::unique_lock<std::mutex> hold(WaitMutex());
            // Sleeps for one poll interval unless cancelled; the predicate absorbs spurious
            // wake-ups.
            WaitSignal().wait_for(hold, std::chrono::milliseconds(DEV_EVENT_POLL_MS),
                                  [&] { return g_cancelGeneration != generation; });
            if (g_cancelGeneration != generation) {
                *event = 0;
                *nameLength = 0;
                return SAR_OK;
            }
        }
        latest.Clear();
        T_EnumDev(latest);
    }

    const bool removed = first.Length() > latest.Length();
    *event = removed ? DEV_EVENT_REMOVED : DEV_EVENT_INSERTED;
    const ByteArray& longer = removed ? first : latest;
    const ByteArray& shorter = removed ? latest : first;

    if (shorter.Length() == 0) {
        // The whole list; it ends with its two zero bytes.
        return Deliver(longer.Data(), longer.Length(), longer.Length(), longer.Length(), name,
                       nameLength);
    }

    const std::vector<std::string> longerNames = SplitNames(longer);
    const std::vector<std::string> shorterNames = SplitNames(shorter);
    // Walks both lists forward together, which relies on shared names standing in the same order.
    // With A, B, C against A, C, the name A matches at once, then B runs `q` to the end and is
    // reported.
    size_t q = 0;
    for (const std::string& candidate : longerNames) {
        while (q < shorterNames.size() && shorterNames[q] != candidate) ++q;
        if (q == shorterNames.size()) {
            const uint32_t length = static_cast<uint32_t>(candidate.size());
            return Deliver(reinterpret_cast<const uint8_t*>(candidate.data()), length, length + 1,
                           length, name, nameLength);
        }
    }
    return SAR_OK;   // every name matched: the buffer and its length stay as they were
}
