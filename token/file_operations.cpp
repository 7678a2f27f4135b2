// The files of an application: create, delete, list (without the hidden index file), attributes,
// read and write.
#include <cstring>

#include "apdu/file_container_commands.h"
#include "token/application.h"
#include "token/device.h"
#include "token/hand_out.h"
#include "token/index_file.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr int SW_SECURITY_NOT_SATISFIED = 0x6982;
constexpr int SW_FILE_EXISTS = 0x6A92;
constexpr int SW_FILE_NOT_FOUND = 0x6A93;
constexpr uint32_t kFileInfoAnswer = 12;   // BE32 size, read rights, write rights

uint32_t Be32At(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
    // sign of an int; 00 00 01 00 gives 256.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// What a read or write's status word means.
InternalStatus MapTransfer(int sw, InternalStatus wrongParameters) {
    if (sw == SW_OK) return ST_OK;
    if (sw == SW_SECURITY_NOT_SATISFIED) return ST_USER_NOT_LOGGED_IN;
    if (sw == SW_FILE_NOT_FOUND) return ST_FILE_NOT_EXIST;
    // The one case where reading and writing report different codes, so the calling method
    // supplies it.
    if (sw == SW_WRONG_PARAMETERS) return wrongParameters;
    return ST_FAILED;
}

}  // namespace

InternalStatus Application::CreateFile(const ByteArray& name, uint32_t fileSize,
                                       uint32_t readRights, uint32_t writeRights) {
    const int sw = ApduCreateFile(openInfo, AppId, PadName(name), fileSize, readRights, writeRights);
    if (sw == SW_OK) return ST_OK;
    if (sw == SW_SECURITY_NOT_SATISFIED) return ST_USER_NOT_LOGGED_IN;
    if (sw == SW_FILE_EXISTS) return ST_FILE_ALREADY_EXIST;
    return ST_FAILED;
}

InternalStatus Application::DeleteFile(const ByteArray& name) {
    const int sw = ApduDeleteFile(openInfo, AppId, PadName(name));
    if (sw == SW_OK) return ST_OK;
    if (sw == SW_SECURITY_NOT_SATISFIED) return ST_USER_NOT_LOGGED_IN;
    if (sw == SW_FILE_NOT_FOUND) return ST_FILE_NOT_EXIST;
    return ST_FAILED;
}

InternalStatus Application::EnumFiles(uint8_t* buffer, uint32_t* size) {
    ByteArray answer;
    // The token is asked even for a size query, since the size is known only after the hidden name
    // has been filtered out.
    if (ApduEnumFiles(openInfo, AppId, answer) != SW_OK) return ST_FAILED;
    const ByteArray indexName = IndexFileName();
    ByteArray list;
    const uint8_t* data = answer.Data();
    const uint32_t length = answer.Length();
    uint32_t position = 0;
    // Zero-terminated names up to the first empty one; an unterminated last name ends at the end
    // of the answer.
    while (position < length && data[position] != 0) {
        uint32_t end = position;
        while (end < length && data[end] != 0) ++end;
        const uint32_t nameLength = end - position;
        // Lengths are compared first, so memcmp stays inside both names and a name that merely
        // begins like the index file's is still listed.
        const bool hidden = nameLength == indexName.Length() &&
                            std::memcmp(data + position, indexName.Data(), nameLength) == 0;
        if (!hidden) {
            if (!list.Append(data + position, nameLength) || !list.AppendByte(0)) return ST_FAILED;
        }
        // After an unterminated last name this is length + 1, which the loop test rejects before
        // data is read.
        position = end + 1;
    }
    // A non-empty list ends with a second zero: names A and B with the index file between them
    // come out as A 0 B 0 0, five bytes. With nothing to list the result has length 0 and no
    // terminator.
    if (list.Length() != 0 && !list.AppendByte(0)) return ST_FAILED;
    return HandOut(list, buffer, size);
}

InternalStatus Application::GetFileInfo(const ByteArray& name, uint8_t* fileAttribute) {
    ByteArray answer;
    const int sw = ApduGetFileInfo(openInfo, AppId, PadName(name), answer);
    if (sw == SW_FILE_NOT_FOUND) return ST_FILE_NOT_EXIST;
    // The exact length keeps the three words read below inside the answer, and fileAttribute is
    // not written before this check passes.
    if (sw != SW_OK || answer.Length() != kFileInfoAnswer) return ST_FAILED;
    // A longer name is cut to the field; behind a shorter one the field's remaining bytes keep the
    // caller's values.
    const uint32_t nameLength = name.Length() < FILE_NAME_FIELD ? name.Length() : FILE_NAME_FIELD;
    if (nameLength != 0) std::memcpy(fileAttribute, name.Data(), nameLength);
    const uint32_t words[3] = {Be32At(answer.Data()), Be32At(answer.Data() + 4),
                               Be32At(answer.Data() + 8)};
    std::memcpy(fileAttribute + FILE_NAME_FIELD, words, sizeof(words));   // host order
    return ST_OK;
}

InternalStatus Application::ReadFile(const ByteArray& name, uint32_t offset, uint32_t count,
                                     uint8_t* buffer, uint32_t* length) {
    ByteArray data;
    const int sw = ApduReadFile(openInfo, AppId, PadName(name), offset, count, data);
    if (sw != SW_OK) return MapTransfer(sw, ST_READ_WRONG_PARAM);
    // On entry *length is the room, on return the bytes read. The token has already been read
    // here, so a short buffer costs a full read; the buffer stays untouched and the needed size is
    // reported.
    const uint32_t read = data.Length();
    if (*length < read) {
        *length = read;
        return ST_NO_ROOM;
    }
    if (read != 0) std::memcpy(buffer, data.Data(), read);
    *length = read;
    return ST_OK;
}

InternalStatus Application::WriteFile(const ByteArray& name, uint32_t offset, const uint8_t* data,
                                      uint32_t length) {
    // Refused before the data is even copied: no piece's offset would fit the 16-bit field.
    if (offset >= FILE_OFFSET_LIMIT || length > FILE_OFFSET_LIMIT - offset) {
        // Testing offset first keeps the subtraction from wrapping. A test on offset + length
        // could wrap: 1 + 0xFFFFFFFF gives 0 and would pass.
        return ST_WRITE_WRONG_PARAM;
    }
    const ByteArray content(data, length);
    // A copy that could not be made shows up as a different length.
    if (content.Length() != length) return ST_FAILED;
    return MapTransfer(ApduWriteFile(openInfo, AppId, PadName(name), offset, content),
                       ST_WRITE_WRONG_PARAM);
}
