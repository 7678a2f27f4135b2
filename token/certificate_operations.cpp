// The certificates of a container and its information record.
#include <cstring>

#include "apdu/file_container_commands.h"
#include "token/container.h"
#include "token/hand_out.h"

namespace {
constexpr int SW_OK = 0x9000;
}  // namespace

InternalStatus Container::ImportCertificate(const ByteArray& certificate, int signFlag) {
    return ApduImportCertificate(openInfo, AppId, ContainerId, signFlag, certificate) == SW_OK
               ? ST_OK
               : ST_FAILED;
}

// The whole certificate is read from the token first; HandOut then applies the caller's buffer and
// length to it.
InternalStatus Container::ExportCertificate(int signFlag, uint8_t* certificate,
                                            uint32_t* length) {
    ByteArray read;
    if (ApduExportCertificate(read, openInfo, AppId, ContainerId, signFlag) != SW_OK) {
        return ST_FAILED;
    }
    return HandOut(read, certificate, length);
}

// The command finds the container by its name, not by its ContainerId.
InternalStatus Container::GetContainerInfo(uint8_t* info) {
    // Zeroed before the command, so the caller's record holds zeros on failure and beyond the end
    // of a short answer.
    std::memset(info, 0, CONTAINER_INFO_SIZE);
    ByteArray answer;
    if (ApduGetContainerInfo(openInfo, AppId, name, answer) != SW_OK) return ST_FAILED;
    if (answer.Length() < CONTAINER_INFO_MIN) return ST_FAILED;
    // A 5-byte answer fills type and key bits and leaves 12 zero bytes; a 20-byte answer is cut to
    // 17.
    const uint32_t n = answer.Length() < CONTAINER_INFO_SIZE ? answer.Length() : CONTAINER_INFO_SIZE;
    std::memcpy(info, answer.Data(), n);
    return ST_OK;
}
