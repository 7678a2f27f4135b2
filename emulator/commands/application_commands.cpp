// Application commands of the emulated card: create (80-byte record), enumerate, open (answers
// the AppId), close, delete, and clearing an application's security state. Create and delete
// need device authentication (6982 otherwise): deleting takes the application's files,
// containers and keys with it.
#include <string>

#include "emulator/commands/card_command.h"

namespace card {
namespace {

// Record layout by offset: name 0 (32 bytes), admin PIN 32 (16), admin retries 48 (4), user PIN 52
// (16), user retries 68 (4), file rights 72 (4), which adds up to 80.
constexpr size_t kRecordSize = 80;
constexpr uint8_t kMaxRetries = 15;  // the counter travels in the low four bits of 63Cx

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would run
// into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A name field: 1 to 32 bytes, its text before the first zero.
bool NameOf(const Command& command, std::string& name) {
    // The limit applies to the field, not its text: a field starting with zero passes and yields
    // an empty name, which Create refuses to store.
    if (command.data.empty() || command.data.size() > CARD_NAME_MAX) return false;
    name = FieldText(command.data.data(), command.data.size());
    return true;
}

Answer Create(Context& context, const Command& command) {
    CardState& state = context.state;
    if (command.data.size() != kRecordSize) return Sw(SW_WRONG_LENGTH);
    if (!state.deviceAuthenticated) return Sw(SW_SECURITY_NOT_SATISFIED);
    const uint8_t* r = command.data.data();
    const std::string name = FieldText(r, 32);
    std::string adminPin = FieldText(r + 32, 16);
    const uint32_t adminRetries = Be32(r + 48);
    std::string userPin = FieldText(r + 52, 16);
    const uint32_t userRetries = Be32(r + 68);
    const uint32_t fileRights = Be32(r + 72);
    // A count of 0 would start the PIN blocked, and 16 would show as 63C0, because WrongPin masks
    // the counter to four bits.
    const bool valid = !name.empty() && !adminPin.empty() && !userPin.empty() &&
                       adminRetries >= 1 && adminRetries <= kMaxRetries && userRetries >= 1 &&
                       userRetries <= kMaxRetries;
    // From here each outcome goes through `answer` to the single return, so both PIN texts are
    // wiped on refusals too.
    Answer answer;
    if (!valid) {
        answer = Sw(SW_WRONG_DATA);
    } else if (state.FindByName(name) != nullptr) {
        // With 32-byte names the list takes 33 bytes each plus a final 00: 61 names need 2014
        // bytes and fit 2037, a 62nd would need 2047.
        answer = Sw(SW_APP_EXISTS);
    } else if (state.applications.size() >= state.defaults.maxApplications ||
               !NameListHasRoomFor(state.applications, name)) {
        answer = Sw(SW_NO_SPACE);
    } else {
        // Skips 0 and IDs still in use, since commands find an application by its ID alone.
        while (state.nextAppId == 0 || state.FindById(state.nextAppId) != nullptr)
            ++state.nextAppId;
        state.applications.emplace_back();
        // The reference holds only while nothing else is added to the vector, which may move its
        // elements.
        CardApplication& app = state.applications.back();
        app.name = name;
        // Stepping past the ID keeps it from being handed out again right after a deletion.
        app.appId = state.nextAppId++;
        app.fileRights = fileRights;
        std::vector<uint8_t> pinBytes(adminPin.begin(), adminPin.end());
        app.pins[CARD_PIN_ADMIN].Set(pinBytes);
        // Wiped before reuse, because the later assign may switch to a larger buffer and release
        // this one with the PIN still in it.
        WipeBytes(pinBytes);
        app.pins[CARD_PIN_ADMIN].maxRetries = app.pins[CARD_PIN_ADMIN].remaining =
            static_cast<uint8_t>(adminRetries);
        pinBytes.assign(userPin.begin(), userPin.end());
        app.pins[CARD_PIN_USER].Set(pinBytes);
        WipeBytes(pinBytes);
        app.pins[CARD_PIN_USER].maxRetries = app.pins[CARD_PIN_USER].remaining =
            static_cast<uint8_t>(userRetries);
        // Adds the file directly, without the rights and space checks of the file creation
        // command.
        AddIndexFile(app);
        answer = Sw(SW_OK);
    }
    WipeString(adminPin);
    WipeString(userPin);
    return answer;
}

// Names AB and C give 41 42 00 43 00 00.
Answer Enumerate(Context& context, const Command& command) {
    if (!command.data.empty()) return Sw(SW_WRONG_LENGTH);
    std::vector<uint8_t> list;
    for (const CardApplication& app : context.state.applications) {
        list.insert(list.end(), app.name.begin(), app.name.end());
        list.push_back(0);
    }
    if (list.empty()) list.push_back(0);  // the empty list is 00 00
    list.push_back(0);
    return WithSw(std::move(list), SW_OK);
}

Answer Open(Context& context, const Command& command) {
    std::string name;
    if (!NameOf(command, name)) return Sw(SW_WRONG_LENGTH);
    CardApplication* app = context.state.FindByName(name);
    if (app == nullptr) return Sw(SW_APP_NOT_FOUND);
    // Sets only the flag; PIN verifications are left as they are.
    app->open = true;
    // Eight zero bytes, then the AppId big-endian: 0x0102 ends the answer in 01 02.
    std::vector<uint8_t> answer(10, 0);
    answer[8] = static_cast<uint8_t>(app->appId >> 8);
    answer[9] = static_cast<uint8_t>(app->appId & 0xFF);
    return WithSw(std::move(answer), SW_OK);
}

Answer Close(Context& context, const Command& command) {
    if (command.data.size() != 2) return Sw(SW_WRONG_LENGTH);
    // Unlike ClearSecureState, this accepts an application that is already closed and answers
    // 9000.
    CardApplication* app = AppOf(context.state, command.data);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    app->open = false;
    // Without this, reopening would restore the PIN rights with no new VERIFY.
    app->verified[0] = app->verified[1] = false;
    return Sw(SW_OK);
}

Answer Delete(Context& context, const Command& command) {
    std::string name;
    if (!NameOf(command, name)) return Sw(SW_WRONG_LENGTH);
    CardState& state = context.state;
    if (!state.deviceAuthenticated) return Sw(SW_SECURITY_NOT_SATISFIED);
    for (auto it = state.applications.begin(); it != state.applications.end(); ++it) {
        if (it->name == name) {
            // Session keys and pending agreements are held outside the application under its
            // AppId, so they go first, while the ID can still be read; left behind, they could be
            // matched to a later application given the same ID.
            state.sessionKeys.ForgetApplication(it->appId);
            state.agreements.ForgetApplication(it->appId);
            state.applications.erase(it);
            return Sw(SW_OK);
        }
    }
    return Sw(SW_APP_NOT_FOUND);
}

Answer ClearSecureState(Context& context, const Command& command) {
    if (command.data.size() != 2) return Sw(SW_WRONG_LENGTH);
    CardApplication* app = AppOf(context.state, command.data);
    if (app == nullptr || !app->open) return Sw(SW_REFERENCE_NOT_FOUND);
    // The application stays open, but commands that need a PIN answer 6982 until the next VERIFY.
    app->verified[0] = app->verified[1] = false;
    return Sw(SW_OK);
}

}  // namespace

// On false, `answer` is untouched and the instruction is left for another family's handler.
bool HandleApplicationCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x20:
            answer = Create(context, command);
            return true;
        case 0x22:
            answer = Enumerate(context, command);
            return true;
        case 0x24:
            answer = Delete(context, command);
            return true;
        case 0x26:
            answer = Open(context, command);
            return true;
        case 0x28:
            answer = Close(context, command);
            return true;
        case 0x1C:
            answer = ClearSecureState(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
