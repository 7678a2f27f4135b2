// Dispatch functions of the device family.
#include "skf/dispatch.h"

#include <cstring>

#include "skf/dispatch_frame.h"
#include "token/device.h"

namespace {
// Counts the label's bytes without its terminating zero.
constexpr uint32_t kLabelMax = 32;
// One length for both the authentication data and the new authentication key.
constexpr uint32_t kDevAuthLength = 16;
}  // namespace

CallResult T_EnumDev(ByteArray& nameList) {
    return RunDispatch("T_EnumDev", [&] {
        return WithManager([&](CSkfInterfaceManager& manager) {
            // No result of EnumDev is looked at, so at this level an empty device list is a
            // success that leaves nothing to report but the list itself.
            manager.EnumDev(nameList);
            return ST_OK;
        });
    });
}

CallResult T_ConnectDev(const char* name, uint32_t* deviceHandle) {
    return RunDispatch("T_ConnectDev", [&] {
        // Must come before the ByteArray is built from `name` below, since that takes the text
        // behind the pointer.
        if (name == nullptr || deviceHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ConnectDev(deviceHandle, ByteArray(name));
        });
    });
}

CallResult T_DisConnectDev(uint32_t deviceHandle) {
    return RunDispatch("T_DisConnectDev", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The manager answers with a bool; false becomes ST_INVALID_HANDLE, the same code as
            // for handle 0 above.
            return manager.DisConnectDev(deviceHandle) ? ST_OK : ST_INVALID_HANDLE;
        });
    });
}

CallResult T_GetDevState(const char* name, uint32_t* state) {
    return RunDispatch("T_GetDevState", [&] {
        if (name == nullptr || state == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // ST_OK here means that the question was put to the manager. What it found is in
            // `*state`.
            manager.GetDevState(ByteArray(name), state);
            return ST_OK;
        });
    });
}

CallResult T_SetLabel(uint32_t deviceHandle, const char* label) {
    return RunDispatch("T_SetLabel", [&] {
        if (deviceHandle == 0 || label == nullptr) return ST_INVALID_PARAM;
        // Looks at no more than 33 bytes, so a label without a zero is not read further. A 32-byte
        // label gives 32 and passes; one of 40 bytes gives 33 and is refused below.
        const size_t length = strnlen(label, kLabelMax + 1);
        if (length > kLabelMax || length == 0) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The measured length is passed explicitly; it leaves out the terminating zero.
            return manager.SetLabel(deviceHandle, ByteArray(label, static_cast<uint32_t>(length)));
        });
    });
}

CallResult T_GetDevInfo(uint32_t deviceHandle, uint8_t* devInfo) {
    return RunDispatch("T_GetDevInfo", [&] {
        // Handle 0 is reported as ST_INVALID_PARAM here and in T_SetLabel, while T_DevAuth and
        // T_GenRandom give ST_INVALID_HANDLE for it.
        if (deviceHandle == 0 || devInfo == nullptr) return ST_INVALID_PARAM;
        return WithDevice(deviceHandle, [&](Device& device) { return device.GetDevInfo(devInfo); });
    });
}

CallResult T_DevAuth(uint32_t deviceHandle, const uint8_t* authData, uint32_t length) {
    return RunDispatch("T_DevAuth", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // Has to precede the copy below, which takes a fixed 16 bytes whatever `length` says.
        if (authData == nullptr || length == 0 || length != kDevAuthLength) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DevAuth(deviceHandle, ByteArray(authData, kDevAuthLength));
        });
    });
}

CallResult T_ChangeDevAuthKey(uint32_t deviceHandle, const uint8_t* newKey, uint32_t length) {
    return RunDispatch("T_ChangeDevAuthKey", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        if (newKey == nullptr || length == 0 || length != kDevAuthLength) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The copy's size is the constant, equal to `length` once the test above has passed.
            return manager.ChangeDevAuthKey(deviceHandle, ByteArray(newKey, kDevAuthLength));
        });
    });
}

CallResult T_GenRandom(uint32_t deviceHandle, uint8_t* buffer, uint32_t count) {
    return RunDispatch("T_GenRandom", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        if (buffer == nullptr) return ST_INVALID_PARAM;
        // `count` has no upper or lower limit here; the manager gets it as given.
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GenRandom(deviceHandle, buffer, count);
        });
    });
}

CallResult T_Transmit(uint32_t deviceHandle, const uint8_t* command, uint32_t commandLength,
                      uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_Transmit", [&] {
        if (command == nullptr || outputLength == nullptr) return ST_INVALID_PARAM;
        // Handle 0 has no test of its own in this function; finding the device is left to
        // WithDevice. `commandLength` and a null `output` go through unchecked.
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.Transmit(command, commandLength, output, outputLength);
        });
    });
}
