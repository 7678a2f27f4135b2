#pragma once
// File and container commands, and the two certificate commands of a container. Builders clear
// the command and lay it out; send functions return the token's status word (0x9000 for
// success), -1, a transport code, or the code named below. Names arrive padded by the callers
// and are sent as they are.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint8_t INS_CREATE_FILE = 0x30;
constexpr uint8_t INS_DELETE_FILE = 0x32;
constexpr uint8_t INS_ENUM_FILES = 0x34;
constexpr uint8_t INS_GET_FILE_INFO = 0x36;
constexpr uint8_t INS_READ_FILE = 0x38;
constexpr uint8_t INS_WRITE_FILE = 0x3A;
constexpr uint8_t INS_CREATE_CONTAINER = 0x40;
constexpr uint8_t INS_OPEN_CONTAINER = 0x42;
constexpr uint8_t INS_CLOSE_CONTAINER = 0x44;
constexpr uint8_t INS_ENUM_CONTAINER = 0x46;
constexpr uint8_t INS_DELETE_CONTAINER = 0x48;
constexpr uint8_t INS_GET_CONTAINER_INFO = 0x4A;
constexpr uint8_t INS_IMPORT_CERTIFICATE = 0x4C;
constexpr uint8_t INS_EXPORT_CERTIFICATE = 0x4E;

// File data travels in pieces of at most this many bytes.
constexpr uint32_t FILE_PIECE_SIZE = 256;
// Offsets travel as 16 bits: offset + count may not exceed this.
constexpr uint32_t FILE_OFFSET_LIMIT = 65536;
// What a refused read or write returns (the callers map it as the token's "wrong parameters").
constexpr int SW_WRONG_PARAMETERS = 0x6B00;

// 80 30 <AppId> Lc1 name, BE32 size, BE32 read rights, BE32 write rights
void BuildCreateFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                         uint32_t fileSize, uint32_t readRights, uint32_t writeRights);
// 80 32 <AppId> Lc1 name
void BuildDeleteFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 34 <AppId> 00
void BuildEnumFilesApdu(ByteArray& command, const ByteArray& appId);
// 80 36 <AppId> Lc1 name
void BuildGetFileInfoApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 38 00 00 Lc3 AppId, BE16 offset, BE16 count, BE16 name length, name
void BuildReadFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                       uint32_t offset, uint32_t count);
// 80 3A 00 00 Lc3 AppId, BE16 offset, BE16 name length, name, BE16 piece length, piece
void BuildWriteFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                        uint32_t offset, const ByteArray& piece);
// 80 40 00 00 Lc1 AppId, name
void BuildCreateContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 42 00 00 Lc1 AppId, name
void BuildOpenContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 44 00 00 Lc1 AppId, ContainerId
void BuildCloseContainerApdu(ByteArray& command, const ByteArray& appId,
                             const ByteArray& containerId);
// 80 46 00 00 Lc1 AppId
void BuildEnumContainerApdu(ByteArray& command, const ByteArray& appId);
// 80 48 00 00 Lc1 AppId, name
void BuildDeleteContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 4A 00 00 Lc1 AppId, name
void BuildGetContainerInfoApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name);
// 80 4C 00 00 Lc3 AppId, ContainerId, 01 (signing) or 00, BE32 length, certificate
void BuildImportCertificateApdu(ByteArray& command, const ByteArray& appId,
                                const ByteArray& containerId, int signFlag,
                                const ByteArray& certificate);
// 80 4E <01 signing / 00> 00 Lc3 AppId, ContainerId
void BuildExportCertificateApdu(ByteArray& command, const ByteArray& appId,
                                const ByteArray& containerId, int signFlag);

int ApduCreateFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                   uint32_t fileSize, uint32_t readRights, uint32_t writeRights);
int ApduDeleteFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name);
// On 0x9000 `names` receives the name list.
int ApduEnumFiles(const DeviceOpenInfo& info, const ByteArray& appId, ByteArray& names);
// On 0x9000 `answer` receives the answer unchecked (12 bytes expected by the callers).
int ApduGetFileInfo(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                    ByteArray& answer);
// Reads `count` bytes from `offset` in pieces of 256, appending each 0x9000 answer to `data`;
// stops at the first other status word (pieces read before it stay appended). offset + count
// above 65536 gives 0x6B00 and nothing is sent.
int ApduReadFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                 uint32_t offset, uint32_t count, ByteArray& data);
// Writes `data` at `offset` in pieces of 256 (one command with an empty piece for empty data);
// stops at the first status word other than 0x9000. offset + length above 65536 gives 0x6B00
// and nothing is sent.
int ApduWriteFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                  uint32_t offset, const ByteArray& data);
int ApduCreateContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                        ByteArray& containerId);
int ApduOpenContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                      ByteArray& containerId);
int ApduCloseContainer(const DeviceOpenInfo& info, const ByteArray& appId,
                       const ByteArray& containerId);
int ApduEnumContainer(const DeviceOpenInfo& info, const ByteArray& appId, ByteArray& names);
int ApduDeleteContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name);
// On 0x9000 `answer` receives the answer unchecked (type byte, then BE32 words).
int ApduGetContainerInfo(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                         ByteArray& answer);
int ApduImportCertificate(const DeviceOpenInfo& info, const ByteArray& appId,
                          const ByteArray& containerId, int signFlag, const ByteArray& certificate);
// Empties `certificate` first; on 0x9000 appends the answer without its first 4 bytes. A 0x9000
// answer shorter than 4 bytes gives -1 (the output stays empty).
int ApduExportCertificate(ByteArray& certificate, const DeviceOpenInfo& info,
                          const ByteArray& appId, const ByteArray& containerId, int signFlag);

// Pieces of a transfer of `count` bytes: whole = count / 256; remainder = count - 256 * whole
// when whole is at least 1, else 0 (a count below 256 travels in one command).
void SplitInto256Blocks(uint32_t count, uint32_t& whole, uint32_t& remainder);
