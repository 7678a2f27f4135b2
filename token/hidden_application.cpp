// The hidden application of a device, which holds the virtual container for the session keys of
// plaintext keys. It lives in memory only: no command creates, opens or selects it.
#include "token/device.h"

InternalStatus Device::FindOrMakeHiddenApplication(Application** application,
                                                   uint32_t* virtualContainerHandle) {
    const ByteArray hiddenName(HIDDEN_APPLICATION_NAME);
    for (auto& entry : applications) {
        if (entry.name != hiddenName) continue;
        if (!entry.application.GetVirtualContainer(virtualContainerHandle)) return ST_FAILED;
        *application = &entry.application;
        return ST_OK;
    }
    uint32_t handle = 0;
    if (!AllocApplicationHandle(handle)) return ST_FAILED;
    ApplicationEntry entry;
    entry.name = hiddenName;
    entry.application.applicationHandle = handle;
    entry.application.SetDeviceOpenInfo(openInfo);
    entry.application.loginState = LOGIN_NONE;
    if (!entry.application.GetVirtualContainer(virtualContainerHandle)) return ST_FAILED;
    applications.push_back(entry);
    *application = &applications.back().application;
    return ST_OK;
}
