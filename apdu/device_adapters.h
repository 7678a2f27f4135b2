#pragma once
// The three calls through which the interface manager enumerates, connects and disconnects
// tokens. They turn the transport's 0-for-success results into true-for-success.
#include <vector>

#include "transport/device_records.h"

// TransportEnumDevices into the list; true when it gives 0.
bool EnumDevicesAdapter(std::vector<EnumeratedDevice>& devices);
// TransportOpen, then (only when the open gave 0) TransportConnect; true when both give 0. When
// the open succeeded and the connect failed, the token is closed again (TransportClose).
bool ConnectDeviceAdapter(const EnumeratedDevice& device, DeviceOpenInfo& info);
// TransportClose; true when it gives 0.
bool DisconnectDeviceAdapter(DeviceOpenInfo& info);
