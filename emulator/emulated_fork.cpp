#include "emulator/emulated_fork.h"

#include <atomic>
#include <mutex>
#include <set>

#include "emulator/emulated_device_set.h"
#include "emulator/emulated_token.h"
#include "platform/fork_guard.h"

namespace {

// Two lists, each under its own lock: a set makes a token (and enters it in the token list)
// while it holds its own lock, so the token list's lock comes after the sets' locks.
template <typename T>
struct LiveList {
    std::mutex mutex;
    std::set<T*> members;
};

struct Live {
    LiveList<EmulatedDeviceSet> sets;
    LiveList<EmulatedToken> tokens;
};

// Created once, never destroyed (a fork may come while static objects go). The handlers see it
// only once it is whole.
std::atomic<Live*> g_live{nullptr};

void Prepare() {
    Live* live = g_live.load();
    if (live == nullptr) return;
    live->sets.mutex.lock();
    for (EmulatedDeviceSet* set : live->sets.members) set->LockForFork();
    live->tokens.mutex.lock();
    for (EmulatedToken* token : live->tokens.members) token->LockForFork();
}

void After() {
    Live* live = g_live.load();
    if (live == nullptr) return;
    for (EmulatedToken* token : live->tokens.members) token->UnlockAfterFork();
    live->tokens.mutex.unlock();
    for (EmulatedDeviceSet* set : live->sets.members) set->UnlockAfterFork();
    live->sets.mutex.unlock();
}

Live& TheLive() {
    static Live* live = [] {
        auto* created = new Live;
        g_live.store(created);
        AddForkHandlers(Prepare, After, After);
        return created;
    }();
    return *live;
}

template <typename T>
void Enter(LiveList<T>& list, T* member) {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.members.insert(member);
}

template <typename T>
void Leave(LiveList<T>& list, T* member) {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.members.erase(member);
}

}  // namespace

void EnterEmulatedDeviceSet(EmulatedDeviceSet* set) { Enter(TheLive().sets, set); }
void LeaveEmulatedDeviceSet(EmulatedDeviceSet* set) { Leave(TheLive().sets, set); }
void EnterEmulatedToken(EmulatedToken* token) { Enter(TheLive().tokens, token); }
void LeaveEmulatedToken(EmulatedToken* token) { Leave(TheLive().tokens, token); }
