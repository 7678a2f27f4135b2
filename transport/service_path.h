#pragma once
// The service path of the four token operations: open, connect, exchange and close carried out
// by the device service over the library's pipe. TransportOpen/Connect/Exchange/Close call these
// when UseDeviceService() holds and the device is of DEVICE_KIND_SCSI.
#include "common/byte_array.h"
#include "transport/device_records.h"

// Each returns the device service's result, or a transport code (TR_...) of a failed step.
int ServicePathOpen(const EnumeratedDevice& device, DeviceOpenInfo& info);
int ServicePathConnect(DeviceOpenInfo& info);
int ServicePathExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer);
int ServicePathClose(DeviceOpenInfo& info);
