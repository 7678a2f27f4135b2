/*
 * Finds a container's record in the hidden index file and blanks it. A lookup reads the whole
 * table of one record type from the token, compares keys on the host and returns the file offset
 * just past the first matching key. WipeIndexRecord picks the lookup by type, steps back over the
 * key and writes zeros across the full record; RemoveIndexEntry does this for a container's own
 * ids. Tables are not cached, so each lookup sees the token's present content.
 */
#include "token/index_file.h"

#include <cstring>

#include "apdu/file_container_commands.h"
#include "token/container.h"
#include "token/device.h"
#include "transport/built_in_config.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kKeySize = 4;
constexpr uint32_t kNamedKeySize = 36;   // type 4: ContainerId, 2 bytes, 32-byte name
constexpr uint32_t kNamedType = 4;

struct IndexTable {
    uint32_t type;
    uint32_t offset;
    uint32_t records;
    uint32_t recordSize;
};

// Stored in the order 1, 2, 5, 4, 3, covering bytes 0 to 3989.
constexpr IndexTable kTables[] = {
    {1, 0, 6, 140}, {2, 840, 6, 180}, {5, 1920, 6, 180}, {4, 3000, 3, 110}, {3, 3330, 6, 110},
};

const IndexTable* TableOf(uint32_t type) {
    for (const IndexTable& table : kTables) {
        if (table.type == type) return &table;
    }
    return nullptr;
}

// The whole table, or false.
bool ReadTable(const DeviceOpenInfo& request, const ByteArray& appId, const IndexTable& table,
               ByteArray& data) {
    return ApduReadFile(request, appId, IndexFileName(), table.offset,
                        table.records * table.recordSize, data) == SW_OK;
}

}  // namespace

ByteArray IndexFileName() {
    return ByteArray(BuiltInConfig.hiddenIndexFileName);
}

int32_t FindIndexRecord(const DeviceOpenInfo& request, uint32_t recordType,
                        const ByteArray& appId, const ByteArray& containerId,
                        const ByteArray& tag) {
    const IndexTable* table = TableOf(recordType);
    // Type 4 has a longer key that includes a name, so it is left to FindIndexRecordByName.
    if (table == nullptr || recordType == kNamedType) return -1;
    if (containerId.Length() < 2 || tag.Length() < 2) return -1;
    ByteArray data;
    if (!ReadTable(request, appId, *table, data)) return -1;
    const uint8_t key[kKeySize] = {containerId.Data()[0], containerId.Data()[1], tag.Data()[0],
                                   tag.Data()[1]};
    for (uint32_t i = 0; i < table->records; ++i) {
        const uint32_t start = i * table->recordSize;
        // After a short read the later records lie further out still, so the search ends here.
        if (start + kKeySize > data.Length()) return -1;
        if (std::memcmp(data.Data() + start, key, kKeySize) == 0) {
            // Counting from 0, record 2 of type 2 starts at 2 * 180 = 360 in its table, giving 840
            // + 360 + 4 = 1204.
            return static_cast<int32_t>(table->offset + start + kKeySize);
        }
    }
    return -1;
}

int32_t FindIndexRecordByName(const DeviceOpenInfo& request, const ByteArray& appId,
                              const ByteArray& containerId, const ByteArray& name) {
    // Type 4 is present in kTables, so the pointer is not null.
    const IndexTable& table = *TableOf(kNamedType);
    ByteArray data;
    if (!ReadTable(request, appId, table, data)) return -1;
    if (containerId.Length() != 2) return -1;
    const ByteArray padded = PadName(name);
    if (padded.Length() != NAME_FIELD_SIZE) return -1;
    for (uint32_t i = 0; i < table.records; ++i) {
        const uint32_t start = i * table.recordSize;
        if (start + table.recordSize > data.Length()) return -1;
        const uint8_t* record = data.Data() + start;
        // Bytes 2 and 3 of the record are not compared. The name starts at byte 4, which kKeySize
        // stands for here.
        if (std::memcmp(record, containerId.Data(), 2) == 0 &&
            std::memcmp(record + kKeySize, padded.Data(), NAME_FIELD_SIZE) == 0) {
            return static_cast<int32_t>(table.offset + start + kNamedKeySize);
        }
    }
    return -1;
}

IndexWipeResult WipeIndexRecord(uint32_t recordType, const DeviceOpenInfo& request,
                                const ByteArray& appId, const ByteArray& containerId,
                                const ByteArray& tag, const ByteArray& name) {
    const IndexTable* table = TableOf(recordType);
    if (table == nullptr) return {ST_INVALID_INDATA, 0};
    const int32_t found =
        recordType == kNamedType
            ? FindIndexRecordByName(request, appId, containerId, name)
            : FindIndexRecord(request, recordType, appId, containerId, tag);
    // Tested while still signed, since -1 would become a huge offset after the cast below.
    if (found < 0) return {ST_INVALID_INDATA, 0};
    const uint32_t keySize = recordType == kNamedType ? kNamedKeySize : kKeySize;
    // Takes off the key size the lookup added: 1204 - 4 = 1200 for record 2 of type 2, and 3146 -
    // 36 = 3110 for record 1 of type 4.
    const uint32_t start = static_cast<uint32_t>(found) - keySize;
    const int sw = ApduWriteFile(request, appId, IndexFileName(), start,
                                 ByteArray(table->recordSize, 0));
    if (sw != SW_OK) return {ST_INDEX_WRITE_FAILED, sw};
    return {ST_OK, 0};
}

int Container::RemoveIndexEntry(uint32_t recordType, int selector) {
    // A nonzero selector gives the tag 00 01, zero gives 00 02.
    const uint8_t tagBytes[2] = {0x00, static_cast<uint8_t>(selector != 0 ? 0x01 : 0x02)};
    const DeviceOpenInfo request(openInfo);
    const IndexWipeResult result =
        WipeIndexRecord(recordType, request, AppId, ContainerId, ByteArray(tagBytes, 2));
    // A missing record and a failed write both become -1; the status word is not passed on.
    return result.status == ST_OK ? 0 : -1;
}
