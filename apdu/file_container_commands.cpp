/*
 * Builds and sends the token's file, container and certificate commands. The AppId travels in P1
 * P2 for creating, deleting, listing and querying files, and at the start of the data field for
 * the other commands, which decides whether it counts toward Lc. Send functions check the data
 * length where there is a data field, build into a local buffer and call ApduExchange. File reads
 * and writes are cut into pieces, each its own exchange at its own 16-bit offset, and stop at the
 * first failure. Certificate export strips a 4-byte prefix from the answer.
 */
#include "apdu/file_container_commands.h"

#include "apdu/framing.h"
#include "apdu/framing_internal.h"
#include "common/status.h"

using apdu_internal::AppendAll;
using apdu_internal::DataLength;
using apdu_internal::SumLengths;

namespace {

// First AppId byte for P1, with Low giving the second for P2: 01 02 becomes P1 = 01 and P2 = 02. A
// missing byte is sent as 00, so a short AppId does not cause a read past its end, and bytes after
// the second are ignored.
uint8_t High(const ByteArray& appId) {
    return appId.Length() > 0 ? appId.Data()[0] : 0x00;
}
uint8_t Low(const ByteArray& appId) {
    return appId.Length() > 1 ? appId.Data()[1] : 0x00;
}

// Header with the AppId as P1 P2, Lc1 and the data fields.
void BuildAppIdHeader(ByteArray& command, uint8_t ins, const ByteArray& appId) {
    // Only the header is written at this point; each caller then appends Lc1 and the name, or a
    // single zero byte when there is no data.
    ApduBeginCommand(command, ins, High(appId), Low(appId));
}

// Header 00 00, Lc1 and the fields.
void BuildLc1Fields(ByteArray& command, uint8_t ins,
                    std::initializer_list<const ByteArray*> fields) {
    ApduBeginCommand(command, ins, 0x00, 0x00);
    // The same list gives both the length and the appended data, so the two cannot drift apart.
    ApduAppendLc1(command, SumLengths(fields, 0));
    AppendAll(command, fields);
}

// The second argument counts the bytes a builder adds besides the listed arrays. It must equal the
// constant in that builder, or the check covers a different length from the one sent.
bool FitsLc1(std::initializer_list<const ByteArray*> fields, uint32_t fixed) {
    uint32_t total = 0;
    return DataLength(fields, fixed, APDU_LC1_MAX, total);
}

bool FitsLc3(std::initializer_list<const ByteArray*> fields, uint32_t fixed) {
    uint32_t total = 0;
    return DataLength(fields, fixed, APDU_LC3_MAX, total);
}

// Every piece's offset must fit the 16-bit field: the transfer starts below 65536 and ends at
// 65536 at most.
bool TransferFits(uint32_t offset, uint32_t count) {
    // The sum is made in 64 bits because a 32-bit one could wrap: offset 16 with count 0xFFFFFFF0
    // would give 0 and pass. Offset 65535 with count 1 is accepted and with count 2 refused;
    // offset 65536 is refused even with count 0.
    return offset < FILE_OFFSET_LIMIT && uint64_t{offset} + count <= FILE_OFFSET_LIMIT;
}

// Reads one piece and adds it to the end of data. The answer is taken in a separate buffer because
// an exchange replaces its output, which would discard the pieces already collected.
int SendReadPiece(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                  uint32_t offset, uint32_t count, ByteArray& data) {
    ByteArray command;
    ByteArray answer;
    BuildReadFileApdu(command, appId, name, offset, count);
    const int result = ApduExchange(info, command, &answer);
    // Bytes that could not be stored turn the token's success into a failure, so the caller does
    // not take incomplete data for a full read.
    if (result == SW_SUCCESS && !data.Append(answer)) return ST_FAILED;
    return result;
}

int SendWritePiece(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                   uint32_t offset, const ByteArray& piece) {
    ByteArray command;
    BuildWriteFileApdu(command, appId, name, offset, piece);
    return ApduExchange(info, command, nullptr);
}

}  // namespace

// Gives the number of full pieces and what is left over: 600 gives 2 and 88, 512 gives 2 and 0.
// Below one full piece both results are 0, so 200 gives 0 and 0, and the caller must then use the
// count itself; the remainder alone would lose those bytes.
void SplitInto256Blocks(uint32_t count, uint32_t& whole, uint32_t& remainder) {
    whole = count / FILE_PIECE_SIZE;
    remainder = whole == 0 ? 0 : count - FILE_PIECE_SIZE * whole;
}

void BuildCreateFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                         uint32_t fileSize, uint32_t readRights, uint32_t writeRights) {
    BuildAppIdHeader(command, INS_CREATE_FILE, appId);
    // The 12 covers the size and the two rights words, 4 bytes each. The AppId is not counted
    // because it is already in P1 P2.
    ApduAppendLc1(command, name.Length() + 12);
    command.Append(name);
    ApduAppendBE32(command, fileSize);
    ApduAppendBE32(command, readRights);
    ApduAppendBE32(command, writeRights);
}

void BuildDeleteFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildAppIdHeader(command, INS_DELETE_FILE, appId);
    ApduAppendLc1(command, name.Length());
    command.Append(name);
}

void BuildEnumFilesApdu(ByteArray& command, const ByteArray& appId) {
    BuildAppIdHeader(command, INS_ENUM_FILES, appId);
    // With no data field, this one zero byte stands where the other commands have Lc1.
    command.AppendByte(0x00);
}

void BuildGetFileInfoApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildAppIdHeader(command, INS_GET_FILE_INFO, appId);
    ApduAppendLc1(command, name.Length());
    command.Append(name);
}

void BuildReadFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                       uint32_t offset, uint32_t count) {
    ApduBeginCommand(command, INS_READ_FILE, 0x00, 0x00);
    // The 6 covers three 2-byte fields: offset, count and name length. With a 2-byte AppId and an
    // 8-byte name, Lc3 is 16.
    ApduAppendLc3(command, SumLengths({&appId, &name}, 6));
    command.Append(appId);
    ApduAppendBE16(command, offset);
    // The count is a 2-byte field, so a full piece of 256 goes out as 01 00.
    ApduAppendBE16(command, count);
    ApduAppendBE16(command, name.Length());
    command.Append(name);
}

void BuildWriteFileApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name,
                        uint32_t offset, const ByteArray& piece) {
    ApduBeginCommand(command, INS_WRITE_FILE, 0x00, 0x00);
    // The 6 covers the offset, the name length and the piece length. Unlike a read, the name comes
    // before the last length field, so that each variable part directly follows its own length.
    ApduAppendLc3(command, SumLengths({&appId, &name, &piece}, 6));
    command.Append(appId);
    ApduAppendBE16(command, offset);
    ApduAppendBE16(command, name.Length());
    command.Append(name);
    ApduAppendBE16(command, piece.Length());
    command.Append(piece);
}

void BuildCreateContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildLc1Fields(command, INS_CREATE_CONTAINER, {&appId, &name});
}

void BuildOpenContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildLc1Fields(command, INS_OPEN_CONTAINER, {&appId, &name});
}

void BuildCloseContainerApdu(ByteArray& command, const ByteArray& appId,
                             const ByteArray& containerId) {
    BuildLc1Fields(command, INS_CLOSE_CONTAINER, {&appId, &containerId});
}

void BuildEnumContainerApdu(ByteArray& command, const ByteArray& appId) {
    // The AppId is sent as data under Lc1, whereas the file listing carries it in P1 P2.
    BuildLc1Fields(command, INS_ENUM_CONTAINER, {&appId});
}

void BuildDeleteContainerApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildLc1Fields(command, INS_DELETE_CONTAINER, {&appId, &name});
}

void BuildGetContainerInfoApdu(ByteArray& command, const ByteArray& appId, const ByteArray& name) {
    BuildLc1Fields(command, INS_GET_CONTAINER_INFO, {&appId, &name});
}

void BuildImportCertificateApdu(ByteArray& command, const ByteArray& appId,
                                const ByteArray& containerId, int signFlag,
                                const ByteArray& certificate) {
    ApduBeginCommand(command, INS_IMPORT_CERTIFICATE, 0x00, 0x00);
    // The 5 covers the flag byte and the 4-byte certificate length.
    ApduAppendLc3(command, SumLengths({&appId, &containerId, &certificate}, 5));
    command.Append(appId);
    command.Append(containerId);
    // Any non-zero flag is sent as 1, so values such as 2 or -1 do not reach the token as other
    // codes.
    command.AppendByte(signFlag != 0 ? 0x01 : 0x00);
    ApduAppendBE32(command, certificate.Length());
    command.Append(certificate);
}

void BuildExportCertificateApdu(ByteArray& command, const ByteArray& appId,
                                const ByteArray& containerId, int signFlag) {
    // For export the flag goes in P1; import puts it in the data field after the container id.
    ApduBeginCommand(command, INS_EXPORT_CERTIFICATE, signFlag != 0 ? 0x01 : 0x00, 0x00);
    ApduAppendLc3(command, SumLengths({&appId, &containerId}, 0));
    command.Append(appId);
    command.Append(containerId);
}

int ApduCreateFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                   uint32_t fileSize, uint32_t readRights, uint32_t writeRights) {
    // Uses the same 12 as the builder and leaves the AppId out, since it does not take up data
    // bytes.
    if (!FitsLc1({&name}, 12)) return ST_FAILED;
    ByteArray command;
    BuildCreateFileApdu(command, appId, name, fileSize, readRights, writeRights);
    return ApduExchange(info, command, nullptr);
}

int ApduDeleteFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name) {
    if (!FitsLc1({&name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildDeleteFileApdu(command, appId, name);
    return ApduExchange(info, command, nullptr);
}

int ApduEnumFiles(const DeviceOpenInfo& info, const ByteArray& appId, ByteArray& names) {
    ByteArray command;
    BuildEnumFilesApdu(command, appId);
    return ApduExchange(info, command, &names);
}

int ApduGetFileInfo(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                    ByteArray& answer) {
    if (!FitsLc1({&name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildGetFileInfoApdu(command, appId, name);
    return ApduExchange(info, command, &answer);
}

// Reads a range in pieces and appends them to data, which is not cleared first: existing content
// stays in front. If a later piece fails, the earlier ones remain in data and the failing result
// is returned, so the caller should use data only after success.
int ApduReadFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                 uint32_t offset, uint32_t count, ByteArray& data) {
    // This status word is produced locally and nothing is sent; the caller cannot tell it from the
    // same answer given by the token.
    if (!TransferFits(offset, count)) return SW_WRONG_PARAMETERS;
    // One check serves all pieces, because the request holds only the count and not the data, so
    // its length does not change.
    if (!FitsLc3({&appId, &name}, 6)) return ST_FAILED;
    uint32_t whole = 0;
    uint32_t remainder = 0;
    SplitInto256Blocks(count, whole, remainder);
    // Handles everything shorter than a full piece with the original count, as the remainder is 0
    // in this case. A count of 0 still makes one exchange.
    if (whole == 0) return SendReadPiece(info, appId, name, offset, count, data);
    int result = SW_SUCCESS;
    for (uint32_t i = 0; i < whole; ++i) {
        // Each piece starts one piece size further on. Offset 100 with count 600 reads 256 bytes
        // at 100, 256 at 356 and then 88 at 612.
        result =
            SendReadPiece(info, appId, name, offset + FILE_PIECE_SIZE * i, FILE_PIECE_SIZE, data);
        if (result != SW_SUCCESS) return result;
    }
    // An exact multiple of the piece size ends here without an extra empty request.
    if (remainder > 0)
        result =
            SendReadPiece(info, appId, name, offset + FILE_PIECE_SIZE * whole, remainder, data);
    return result;
}

// Writes data in pieces, in rising order of offset. Nothing here undoes a partial write: when a
// piece fails, those before it have already been accepted by the token.
int ApduWriteFile(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                  uint32_t offset, const ByteArray& data) {
    const uint32_t n = data.Length();
    if (!TransferFits(offset, n)) return SW_WRONG_PARAMETERS;
    // Reserves room for a full piece even when the data is shorter, so this single test holds for
    // every command sent below. The AppId and name must leave that much space.
    if (!FitsLc3({&appId, &name}, 6 + FILE_PIECE_SIZE)) return ST_FAILED;
    uint32_t whole = 0;
    uint32_t remainder = 0;
    SplitInto256Blocks(n, whole, remainder);
    // Less than a full piece is sent as it is, without a copy; empty data still sends one command
    // with a piece length of 0.
    if (whole == 0) return SendWritePiece(info, appId, name, offset, data);
    int result = SW_SUCCESS;
    for (uint32_t i = 0; i < whole; ++i) {
        const ByteArray piece = data.Mid(FILE_PIECE_SIZE * i, FILE_PIECE_SIZE);
        // A slice of the wrong size means the copy failed; stopping here keeps a short piece from
        // being written and leaving a gap before the next offset.
        if (piece.Length() != FILE_PIECE_SIZE) return ST_FAILED;
        result = SendWritePiece(info, appId, name, offset + FILE_PIECE_SIZE * i, piece);
        if (result != SW_SUCCESS) return result;
    }
    if (remainder > 0) {
        const ByteArray piece = data.Mid(FILE_PIECE_SIZE * whole, remainder);
        // The same test for the last slice, whose expected size is the remainder and not the full
        // piece size.
        if (piece.Length() != remainder) return ST_FAILED;
        result = SendWritePiece(info, appId, name, offset + FILE_PIECE_SIZE * whole, piece);
    }
    return result;
}

int ApduCreateContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                        ByteArray& containerId) {
    // Here the AppId is part of the data field, so it counts toward Lc1 along with the name.
    if (!FitsLc1({&appId, &name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildCreateContainerApdu(command, appId, name);
    return ApduExchange(info, command, &containerId);
}

int ApduOpenContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                      ByteArray& containerId) {
    if (!FitsLc1({&appId, &name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildOpenContainerApdu(command, appId, name);
    return ApduExchange(info, command, &containerId);
}

int ApduCloseContainer(const DeviceOpenInfo& info, const ByteArray& appId,
                       const ByteArray& containerId) {
    if (!FitsLc1({&appId, &containerId}, 0)) return ST_FAILED;
    ByteArray command;
    BuildCloseContainerApdu(command, appId, containerId);
    return ApduExchange(info, command, nullptr);
}

int ApduEnumContainer(const DeviceOpenInfo& info, const ByteArray& appId, ByteArray& names) {
    if (!FitsLc1({&appId}, 0)) return ST_FAILED;
    ByteArray command;
    BuildEnumContainerApdu(command, appId);
    return ApduExchange(info, command, &names);
}

int ApduDeleteContainer(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name) {
    if (!FitsLc1({&appId, &name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildDeleteContainerApdu(command, appId, name);
    return ApduExchange(info, command, nullptr);
}

int ApduGetContainerInfo(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& name,
                         ByteArray& answer) {
    if (!FitsLc1({&appId, &name}, 0)) return ST_FAILED;
    ByteArray command;
    BuildGetContainerInfoApdu(command, appId, name);
    return ApduExchange(info, command, &answer);
}

int ApduImportCertificate(const DeviceOpenInfo& info, const ByteArray& appId,
                          const ByteArray& containerId, int signFlag,
                          const ByteArray& certificate) {
    // The whole certificate goes in one command, not in pieces, so its length plus the ids and 5
    // fixed bytes must fit Lc3.
    if (!FitsLc3({&appId, &containerId, &certificate}, 5)) return ST_FAILED;
    ByteArray command;
    BuildImportCertificateApdu(command, appId, containerId, signFlag, certificate);
    return ApduExchange(info, command, nullptr);
}

int ApduExportCertificate(ByteArray& certificate, const DeviceOpenInfo& info,
                          const ByteArray& appId, const ByteArray& containerId, int signFlag) {
    // Cleared before the first check, so every failure returns with an empty certificate and not
    // with one from an earlier call.
    certificate.Clear();
    if (!FitsLc3({&appId, &containerId}, 0)) return ST_FAILED;
    ByteArray command;
    ByteArray answer;
    BuildExportCertificateApdu(command, appId, containerId, signFlag);
    const int result = ApduExchange(info, command, &answer);
    if (result != SW_SUCCESS) return result;
    // The answer starts with four bytes that are not part of the certificate; a shorter one cannot
    // be split, and the subtraction below would wrap.
    if (answer.Length() < 4) return ST_FAILED;
    // An answer of 1004 bytes yields a 1000-byte certificate. Exactly four bytes is accepted as
    // success with an empty certificate, and the append is then skipped.
    if (answer.Length() > 4 && !certificate.Append(answer.Data() + 4, answer.Length() - 4)) {
        certificate.Clear();
        return ST_FAILED;
    }
    return result;
}
