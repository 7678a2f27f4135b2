#pragma once
// Finding the tokens: the present USB devices whose vendor/product pair is configured, the
// storage function of each, and the first CD-ROM unit below it.
#include <vector>

#include "common/byte_array.h"
#include "transport/device_records.h"

// The configured identifier pairs of BuiltInConfig, lower case, in order.
std::vector<ByteArray> ConfiguredUsbIds();

// Appends one EnumeratedDevice per token found, ordered by configured pair, then by the device
// tree's order. 0, or TR_ENUM_FAILED (nothing appended) when the USB devices cannot be listed.
// A device whose storage function or CD-ROM unit cannot be found is left out.
int EnumTokens(std::vector<EnumeratedDevice>& devices);
