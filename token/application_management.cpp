// Creating, listing, deleting, opening and closing the applications of a device.
#include <cstring>

#include "apdu/device_commands.h"
#include "token/device.h"
#include "token/exchange_status.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr int SW_SECURITY_NOT_SATISFIED = 0x6982;
constexpr int SW_APPLICATION_EXISTS = 0x6A89;
constexpr int SW_APPLICATION_NOT_FOUND = 0x6A8B;

}  // namespace

// Records on the host an application the token has already opened. The handle is taken first, so
// when none is free the list and *applicationHandle stay untouched.
bool Device::AddApplicationEntry(const ByteArray& paddedName, const ByteArray& appId,
                                 uint32_t* applicationHandle) {
    uint32_t handle = 0;
    if (!AllocApplicationHandle(handle)) return false;
    applications.emplace_back();
    ApplicationEntry& entry = applications.back();
    entry.name = paddedName;
    entry.application.applicationHandle = handle;
    entry.application.SetAppId(appId);
    // The application sends its own commands later, so it needs the open-device record as well as
    // the AppId.
    entry.application.SetDeviceOpenInfo(openInfo);
    *applicationHandle = handle;
    return true;
}

InternalStatus Device::CreateApplication(const ByteArray& name, const ByteArray& adminPin,
                                         uint32_t adminRetries, const ByteArray& userPin,
                                         uint32_t userRetries, uint32_t createFileRights,
                                         uint32_t* applicationHandle) {
    // The creation record has fixed fields: a longer name or PIN is refused, never cut or let
    // shift the fields after it.
    const ByteArray paddedName = PadName(name);
    ByteArray record;
    // A record that cannot be built ends the call before anything is sent to the token.
    if (BuildApplicationRecord(name, adminPin, adminRetries, userPin, userRetries,
                               createFileRights, record) != ST_OK) {
        return ST_INVALID_PARAM;
    }

    const int created = ApduCreateApplication(openInfo, record);
    // The record was built from both PINs, so it is emptied right after the command, ahead of
    // every return below.
    record.Clear();
    if (created == SW_SECURITY_NOT_SATISFIED) return ST_CREATE_APP_DENIED;
    // An application that already exists is no error: the call goes on to open it, and
    // SW_APPLICATION_EXISTS in `created` later keeps the rollback from deleting it.
    if (created != SW_OK && created != SW_APPLICATION_EXISTS) return ST_FAILED;

    ByteArray appId;
    // The entry is added only after the open has supplied the AppId. A failed open and a lack of
    // free handles both fall through to the rollback.
    if (ApduOpenApplication(openInfo, paddedName, appId) == SW_OK &&
        AddApplicationEntry(paddedName, appId, applicationHandle)) {
        return ST_OK;
    }
    // Roll back only what this call created.
    if (created == SW_OK) ApduDeleteApplication(openInfo, paddedName);
    return ST_FAILED;
}

// Asks the token on every call, the size query included, so the size and the later copy come from
// separate answers.
InternalStatus Device::EnumApplication(uint8_t* buffer, uint32_t* length) {
    ByteArray answer;
    if (ApduEnumApplication(openInfo, answer) != SW_OK) return ST_FAILED;
    if (buffer == nullptr) {
        *length = answer.Length();
        return ST_OK;
    }
    if (*length < answer.Length()) return ST_BUFFER_TOO_SMALL;
    // memcpy needs valid pointers even for zero bytes, so an empty answer skips it.
    if (answer.Length() != 0) std::memcpy(buffer, answer.Data(), answer.Length());
    *length = answer.Length();
    return ST_OK;
}

// The token deletes first. The host entry goes only after 9000, so a refused delete leaves an open
// handle usable.
InternalStatus Device::DeleteApplication(const ByteArray& name) {
    const ByteArray paddedName = PadName(name);
    const int sw = ApduDeleteApplication(openInfo, paddedName);
    if (sw == SW_APPLICATION_NOT_FOUND) return ST_APPLICATION_NOT_FOUND;
    if (sw != SW_OK) return ST_FAILED;
    // An application that was not open has no entry here, and the delete still succeeds. Erasing
    // an entry also destroys its containers and cached PIN, and invalidates the iterator, hence
    // the break.
    for (auto it = applications.begin(); it != applications.end(); ++it) {
        if (it->name == paddedName) {
            applications.erase(it);
            break;
        }
    }
    return ST_OK;
}

// An application already open gives its existing handle again without a command. Opens are not
// counted, so a single successful close ends that handle for everyone who received it.
InternalStatus Device::OpenApplication(const ByteArray& name, uint32_t* applicationHandle) {
    const ByteArray paddedName = PadName(name);
    for (const auto& entry : applications) {
        if (entry.name == paddedName) {
            *applicationHandle = entry.application.applicationHandle;
            return ST_OK;
        }
    }
    ByteArray appId;
    const int sw = ApduOpenApplication(openInfo, paddedName, appId);
    if (sw == SW_APPLICATION_NOT_FOUND) return ST_APPLICATION_NOT_FOUND;
    if (sw != SW_OK) return ST_FAILED;
    return AddApplicationEntry(paddedName, appId, applicationHandle) ? ST_OK : ST_FAILED;
}

// The handle must match an entry exactly; otherwise the result is ST_INVALID_PARAM and nothing is
// sent. A status word other than 9000 from a reachable token keeps the entry, so the close can be
// tried again.
InternalStatus Device::CloseApplication(uint32_t applicationHandle) {
    for (auto it = applications.begin(); it != applications.end(); ++it) {
        if (it->application.applicationHandle != applicationHandle) continue;
        const int sw = ApduCloseApplication(openInfo, it->application.AppId);
        if (sw == SW_OK) {
            applications.erase(it);
            return ST_OK;
        }
        // A token that can no longer be reached does not keep the handle open.
        if (sw == EXCHANGE_FAILED) applications.erase(it);
        return ST_FAILED;
    }
    return ST_INVALID_PARAM;
}
