// File commands of the emulated card: create, delete, list, information, read and write.
//
// Files belong to an open application (6A88 otherwise). CREATE and DELETE need the application's
// file-creation right, READ and WRITE the file's read or write right (6982 when the verified PINs
// do not meet it). Other answers: 6A92 the file exists, 6A93 no such file, 6B00 a transfer past
// the end of the file, 6A84 no room left on the token or in the list of files (its answer must
// fit the link, card_command.h), 6700 a piece over 256 bytes or a malformed command, 6A80 an
// empty name or rights above 0xFF.
#include <algorithm>
#include <string>

#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kPieceMax = 256;
constexpr size_t kFileInfoFields = 12;   // BE32 size, read rights, write rights

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The application named by P1 P2; null unless it exists and is open.
CardApplication* AppOfHeader(Context& context, const Command& command) {
    CardApplication* app =
        context.state.FindById(static_cast<uint16_t>((command.p1 << 8) | command.p2));
    return app != nullptr && app->open ? app : nullptr;
}

// A name field of 1 to 32 bytes; its text before the first zero.
bool NameField(const uint8_t* field, size_t size, std::string& name) {
    if (size == 0 || size > CARD_NAME_MAX) return false;
    name = FieldText(field, size);
    return true;
}

Answer Create(Context& context, const Command& command) {
    CardApplication* app = AppOfHeader(context, command);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    if (command.data.size() < kFileInfoFields + 1) return Sw(SW_WRONG_LENGTH);
    const size_t nameSize = command.data.size() - kFileInfoFields;
    std::string name;
    if (!NameField(command.data.data(), nameSize, name)) return Sw(SW_WRONG_LENGTH);
    FieldReader reader(command.data.data() + nameSize, kFileInfoFields);
    uint32_t size = 0, readRights = 0, writeRights = 0;
    if (!reader.U32(size) || !reader.U32(readRights) || !reader.U32(writeRights)) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (!app->RightsMet(app->fileRights)) return Sw(SW_SECURITY_NOT_SATISFIED);
    if (name.empty() || readRights > 0xFF || writeRights > 0xFF) return Sw(SW_WRONG_DATA);
    if (app->FindFile(name) != nullptr) return Sw(SW_FILE_EXISTS);
    const size_t used = context.state.UsedFileSpace();
    const size_t total = context.state.defaults.totalSpace;
    if (size > CARD_FILE_SIZE_MAX || used > total || size > total - used ||
        !NameListHasRoomFor(app->files, name)) {
        return Sw(SW_NO_SPACE);
    }
    CardFile file;
    file.name = name;
    file.content.assign(size, 0);
    file.readRights = readRights;
    file.writeRights = writeRights;
    app->files.push_back(std::move(file));
    return Sw(SW_OK);
}

Answer Delete(Context& context, const Command& command) {
    CardApplication* app = AppOfHeader(context, command);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    std::string name;
    if (!NameField(command.data.data(), command.data.size(), name)) return Sw(SW_WRONG_LENGTH);
    if (!app->RightsMet(app->fileRights)) return Sw(SW_SECURITY_NOT_SATISFIED);
    for (auto it = app->files.begin(); it != app->files.end(); ++it) {
        if (it->name == name) {
            WipeBytes(it->content);
            app->files.erase(it);
            return Sw(SW_OK);
        }
    }
    return Sw(SW_FILE_NOT_FOUND);
}

// The names, each followed by 00, then one more 00; no bytes at all when there is no file.
Answer Enumerate(Context& context, const Command& command) {
    CardApplication* app = AppOfHeader(context, command);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    if (!command.data.empty()) return Sw(SW_WRONG_LENGTH);
    std::vector<uint8_t> list;
    for (const CardFile& file : app->files) {
        list.insert(list.end(), file.name.begin(), file.name.end());
        list.push_back(0);
    }
    if (!list.empty()) list.push_back(0);
    return WithSw(std::move(list), SW_OK);
}

Answer Info(Context& context, const Command& command) {
    CardApplication* app = AppOfHeader(context, command);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    std::string name;
    if (!NameField(command.data.data(), command.data.size(), name)) return Sw(SW_WRONG_LENGTH);
    const CardFile* file = app->FindFile(name);
    if (file == nullptr) return Sw(SW_FILE_NOT_FOUND);
    std::vector<uint8_t> info;
    PutBe32(info, static_cast<uint32_t>(file->content.size()));
    PutBe32(info, file->readRights);
    PutBe32(info, file->writeRights);
    return WithSw(std::move(info), SW_OK);
}

// What READ and WRITE share: AppId, BE16 offset, then their own fields.
struct Transfer {
    CardApplication* app = nullptr;
    CardFile* file = nullptr;
    uint16_t offset = 0;
};

// Reads the AppId, offset and (for a read, before the name) the count, then the name; finds the
// open application and the file. 0 when found, else the status word.
uint16_t OpenTransfer(Context& context, FieldReader& reader, bool withCount, uint16_t& count,
                      Transfer& transfer) {
    uint16_t appId = 0, nameLength = 0;
    if (!reader.U16(appId) || !reader.U16(transfer.offset)) return SW_WRONG_LENGTH;
    if (withCount && !reader.U16(count)) return SW_WRONG_LENGTH;
    if (!reader.U16(nameLength)) return SW_WRONG_LENGTH;
    const uint8_t* nameField = reader.Here();
    std::string name;
    if (!reader.Skip(nameLength) || !NameField(nameField, nameLength, name)) {
        return SW_WRONG_LENGTH;
    }
    transfer.app = context.state.FindById(appId);
    if (transfer.app == nullptr || !transfer.app->open) return SW_REFERENCE_NOT_FOUND;
    transfer.file = transfer.app->FindFile(name);
    return transfer.file == nullptr ? SW_FILE_NOT_FOUND : 0;
}

bool InsideFile(const CardFile& file, size_t offset, size_t count) {
    return offset <= file.content.size() && count <= file.content.size() - offset;
}

Answer Read(Context& context, const Command& command) {
    FieldReader reader(command.data);
    Transfer transfer;
    uint16_t count = 0;
    const uint16_t sw = OpenTransfer(context, reader, true, count, transfer);
    if (sw != 0) return Sw(sw);
    if (reader.Remaining() != 0 || count > kPieceMax) return Sw(SW_WRONG_LENGTH);
    if (!transfer.app->RightsMet(transfer.file->readRights)) return Sw(SW_SECURITY_NOT_SATISFIED);
    if (!InsideFile(*transfer.file, transfer.offset, count)) return Sw(SW_WRONG_PARAMETERS);
    const auto begin = transfer.file->content.begin() + transfer.offset;
    return WithSw(std::vector<uint8_t>(begin, begin + count), SW_OK);
}

Answer Write(Context& context, const Command& command) {
    FieldReader reader(command.data);
    Transfer transfer;
    uint16_t unused = 0;
    const uint16_t sw = OpenTransfer(context, reader, false, unused, transfer);
    if (sw != 0) return Sw(sw);
    uint16_t pieceLength = 0;
    if (!reader.U16(pieceLength) || reader.Remaining() != pieceLength ||
        pieceLength > kPieceMax) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (!transfer.app->RightsMet(transfer.file->writeRights)) return Sw(SW_SECURITY_NOT_SATISFIED);
    if (!InsideFile(*transfer.file, transfer.offset, pieceLength)) return Sw(SW_WRONG_PARAMETERS);
    std::copy(reader.Here(), reader.Here() + pieceLength,
              transfer.file->content.begin() + transfer.offset);
    return Sw(SW_OK);
}

}  // namespace

void AddIndexFile(CardApplication& app) {
    CardFile index;
    index.name = kIndexFileName;
    index.content.assign(kIndexFileSize, 0);
    index.readRights = CARD_RIGHT_ANYONE;
    index.writeRights = CARD_RIGHT_USER;
    app.files.push_back(std::move(index));
}

bool HandleFileCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x30:
            answer = Create(context, command);
            return true;
        case 0x32:
            answer = Delete(context, command);
            return true;
        case 0x34:
            answer = Enumerate(context, command);
            return true;
        case 0x36:
            answer = Info(context, command);
            return true;
        case 0x38:
            answer = Read(context, command);
            return true;
        case 0x3A:
            answer = Write(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
