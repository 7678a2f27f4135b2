#pragma once
// The hidden index file of an application: five tables of fixed-size records about the
// application's containers. The library never creates or fills it; it finds a container's
// records and overwrites them with zero bytes when the container is deleted.
#include <cstdint>

#include "common/byte_array.h"
#include "common/status.h"
#include "transport/device_records.h"

struct IndexWipeResult {
    InternalStatus status;   // ST_OK, ST_INVALID_INDATA (not found) or ST_INDEX_WRITE_FAILED
    int statusWord;          // of the failed write, else 0
};

// The name the index-file commands carry, unpadded.
ByteArray IndexFileName();

// File offset just past the 4-byte key of the first record of table `recordType` (1, 2, 3 or 5)
// keyed by the ContainerId's first two bytes and `tag`; -1 when none is found, the table cannot
// be read, or a record's key does not lie wholly in what was read.
int32_t FindIndexRecord(const DeviceOpenInfo& request, uint32_t recordType,
                        const ByteArray& appId, const ByteArray& containerId,
                        const ByteArray& tag);
// File offset just past the 36-byte key of the type-4 record of the 2-byte ContainerId and the
// name (zero-padded to 32); -1 when none is found or a record is not wholly in what was read.
int32_t FindIndexRecordByName(const DeviceOpenInfo& request, const ByteArray& appId,
                              const ByteArray& containerId, const ByteArray& name);
// Overwrites the record found with zero bytes (the name is the key of type 4 only).
IndexWipeResult WipeIndexRecord(uint32_t recordType, const DeviceOpenInfo& request,
                                const ByteArray& appId, const ByteArray& containerId,
                                const ByteArray& tag, const ByteArray& name = ByteArray());
