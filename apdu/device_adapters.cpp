#include "apdu/device_adapters.h"

#include "transport/transport.h"

bool EnumDevicesAdapter(std::vector<EnumeratedDevice>& devices) {
    return TransportEnumDevices(devices) == 0;
}

bool ConnectDeviceAdapter(const EnumeratedDevice& device, DeviceOpenInfo& info) {
    if (TransportOpen(device, info) != 0) return false;
    if (TransportConnect(info) != 0) {
        // Do not leave a half-connected token open behind a failed connect.
        TransportClose(info);
        return false;
    }
    return true;
}

bool DisconnectDeviceAdapter(DeviceOpenInfo& info) {
    return TransportClose(info) == 0;
}
