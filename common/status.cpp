/*
 * Turns internal status codes into the interface's result codes through one constant table.
 * MapStatusToSar scans the rows from the top and returns the first match, so a second row for the
 * same status would have no effect. A new status stays an unknown error until a row is added.
 */
#include "common/status.h"

namespace {

// The interface's result codes used by the table (values fixed by the smart-key standard).
constexpr uint32_t kSarOk = 0x00000000;
constexpr uint32_t kSarUnknownErr = 0x0A000002;
constexpr uint32_t kSarNotSupportYetErr = 0x0A000003;
constexpr uint32_t kSarInvalidHandleErr = 0x0A000005;
constexpr uint32_t kSarInvalidParamErr = 0x0A000006;
constexpr uint32_t kSarInDataErr = 0x0A000011;
constexpr uint32_t kSarBufferTooSmall = 0x0A000020;
constexpr uint32_t kSarDeviceRemoved = 0x0A000023;
constexpr uint32_t kSarPinIncorrect = 0x0A000024;
constexpr uint32_t kSarPinLocked = 0x0A000025;
constexpr uint32_t kSarPinLenRange = 0x0A000027;
constexpr uint32_t kSarApplicationExists = 0x0A00002C;
constexpr uint32_t kSarUserNotLoggedIn = 0x0A00002D;
constexpr uint32_t kSarFileAlreadyExist = 0x0A00002F;
constexpr uint32_t kSarNoRoom = 0x0A000030;
constexpr uint32_t kSarFileNotExist = 0x0A000031;
constexpr uint32_t kSar0x33 = 0x0A000033;

struct StatusMapping {
    InternalStatus status;
    uint32_t sar;
};

// Codes without a row give kSarUnknownErr.
constexpr StatusMapping kStatusTable[] = {
    {ST_OK, kSarOk},
    {ST_INVALID_PARAM, kSarInvalidParamErr},
    {ST_INVALID_HANDLE, kSarInvalidHandleErr},
    {ST_INVALID_INDATA, kSarInDataErr},
    {ST_NOT_SUPPORTED, kSarNotSupportYetErr},
    {ST_DEVICE_REMOVED, kSarDeviceRemoved},
    {ST_RESERVED_801B, kSar0x33},
    {ST_USER_NOT_LOGGED_IN, kSarUserNotLoggedIn},
    {ST_FILE_ALREADY_EXIST, kSarFileAlreadyExist},
    {ST_FILE_NOT_EXIST, kSarFileNotExist},
    {ST_PIN_LEN_RANGE, kSarPinLenRange},
    {ST_NO_ROOM, kSarNoRoom},
    {ST_APPLICATION_EXISTS, kSarApplicationExists},
    {ST_BUFFER_TOO_SMALL, kSarBufferTooSmall},
    {ST_PIN_LOCKED, kSarPinLocked},
    {ST_PIN_INCORRECT, kSarPinIncorrect},
    {ST_CREATE_APP_DENIED, kSarUserNotLoggedIn},
};

}  // namespace

// 0x8026 finds the row of ST_USER_NOT_LOGGED_IN and gives 0x0A00002D; ST_CREATE_APP_DENIED gives
// the same code, so a result cannot be turned back into one status. ST_KEY_NOT_FOUND has no row
// and ends at 0x0A000002.
uint32_t MapStatusToSar(const CallResult& result) {
    for (const StatusMapping& row : kStatusTable) {
        if (row.status == result.status) return row.sar;
    }
    return kSarUnknownErr;
}
