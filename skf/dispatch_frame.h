#pragma once
// The frame every dispatch (T_) function shares: trace, the token lock for the whole body, the
// body's own checks and call, the result record. Bodies obtain the manager with WithManager once
// their checks have passed.

#include "common/lock_guard.h"
#include "common/status.h"
#include "common/trace.h"
#include "skf/skf_interface_manager.h"

template <typename Body>
CallResult RunDispatch(const char* name, Body&& body) {
    CallResult result;
    TraceScope trace(name, &result);
    LockGuard lock;
    result.status = body();
    return result;
}

// Runs `call` on the manager (built by the first call of the process, under the token lock);
// ST_FAILED when the manager is not ready.
template <typename Call>
InternalStatus WithManager(Call&& call) {
    CSkfInterfaceManager& manager = CSkfInterfaceManager::GetInstance();
    if (!manager.ready) return ST_FAILED;
    return call(manager);
}

// The same, for bodies that act on a device they look up themselves: ST_INVALID_PARAM when no
// connected device has the handle.
template <typename Call>
InternalStatus WithDevice(uint32_t deviceHandle, Call&& call) {
    return WithManager([&](CSkfInterfaceManager& manager) {
        Device* device = manager.FindDevice(deviceHandle);
        return device ? call(*device) : ST_INVALID_PARAM;
    });
}
