// Container commands of the emulated card: create, open, close, list, delete, container
// information, and the two certificates of a container.
//
// Containers belong to an open application (6A88 otherwise). CREATE, DELETE and IMPORT
// CERTIFICATE need the user PIN verified (6982 otherwise). CREATE answers the new container's
// two-byte identifier, never 00 00 and never given twice in one application; 6A89 when the name
// exists. OPEN answers the identifier of an existing container; OPEN, CLOSE, DELETE and the
// certificate commands answer 6A88 for an unknown container, EXPORT CERTIFICATE also when the
// certificate is absent. CREATE answers 6A84 when the list of containers would no longer fit one
// answer (card_command.h). GET CONTAINER INFO answers 17 bytes: the type, BE32 key bits, BE32 1
// when the signing certificate is present, BE32 1 when the encryption certificate is present,
// BE32 0.
#include <string>

#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kAppIdSize = 2;
constexpr size_t kContainerIdSize = 2;

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The open application of the AppId that starts the data; null otherwise.
CardApplication* OpenApp(Context& context, const Command& command) {
    CardApplication* app = AppOf(context.state, command.data);
    return app != nullptr && app->open ? app : nullptr;
}

// AppId then a name of 1 to 32 bytes. 0 with the application and the name's text, else the
// status word.
uint16_t AppAndName(Context& context, const Command& command, CardApplication*& app,
                    std::string& name) {
    const size_t size = command.data.size();
    if (size <= kAppIdSize || size - kAppIdSize > CARD_NAME_MAX) return SW_WRONG_LENGTH;
    app = OpenApp(context, command);
    if (app == nullptr) return SW_REFERENCE_NOT_FOUND;
    name = FieldText(command.data.data() + kAppIdSize, size - kAppIdSize);
    return 0;
}

uint16_t ContainerIdAt(const std::vector<uint8_t>& data, size_t offset) {
    return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
}

// AppId then ContainerId and `extra` bytes at least. 0 with the application and the container,
// else the status word.
uint16_t AppAndContainer(Context& context, const Command& command, size_t extra, bool exact,
                         CardApplication*& app, CardContainer*& container) {
    const size_t fixed = kAppIdSize + kContainerIdSize + extra;
    if (command.data.size() < fixed || (exact && command.data.size() != fixed)) {
        return SW_WRONG_LENGTH;
    }
    app = OpenApp(context, command);
    if (app == nullptr) return SW_REFERENCE_NOT_FOUND;
    container = app->FindContainer(ContainerIdAt(command.data, kAppIdSize));
    return container == nullptr ? SW_REFERENCE_NOT_FOUND : 0;
}

Answer IdAnswer(const CardContainer& container) {
    return WithSw({static_cast<uint8_t>(container.id >> 8), static_cast<uint8_t>(container.id)},
                  SW_OK);
}

Answer Create(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    std::string name;
    const uint16_t sw = AppAndName(context, command, app, name);
    if (sw != 0) return Sw(sw);
    if (!app->verified[CARD_PIN_USER]) return Sw(SW_SECURITY_NOT_SATISFIED);
    if (name.empty()) return Sw(SW_WRONG_DATA);
    if (app->FindContainerByName(name) != nullptr) return Sw(SW_APP_EXISTS);
    if (app->nextContainerId == 0) return Sw(SW_NO_SPACE);   // every identifier given out
    if (!NameListHasRoomFor(app->containers, name)) return Sw(SW_NO_SPACE);
    CardContainer container;
    container.id = app->nextContainerId;
    container.name = name;
    container.open = true;
    app->nextContainerId = static_cast<uint16_t>(app->nextContainerId + 1);
    app->containers.push_back(std::move(container));
    return IdAnswer(app->containers.back());
}

Answer Open(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    std::string name;
    const uint16_t sw = AppAndName(context, command, app, name);
    if (sw != 0) return Sw(sw);
    CardContainer* container = app->FindContainerByName(name);
    if (container == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    container->open = true;
    return IdAnswer(*container);
}

Answer Close(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    CardContainer* container = nullptr;
    const uint16_t sw = AppAndContainer(context, command, 0, true, app, container);
    if (sw != 0) return Sw(sw);
    container->open = false;
    return Sw(SW_OK);
}

// The names, each followed by 00, then one more 00; no bytes at all when there is none.
Answer Enumerate(Context& context, const Command& command) {
    if (command.data.size() != kAppIdSize) return Sw(SW_WRONG_LENGTH);
    CardApplication* app = OpenApp(context, command);
    if (app == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    std::vector<uint8_t> list;
    for (const CardContainer& container : app->containers) {
        list.insert(list.end(), container.name.begin(), container.name.end());
        list.push_back(0);
    }
    if (!list.empty()) list.push_back(0);
    return WithSw(std::move(list), SW_OK);
}

Answer Delete(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    std::string name;
    const uint16_t sw = AppAndName(context, command, app, name);
    if (sw != 0) return Sw(sw);
    if (!app->verified[CARD_PIN_USER]) return Sw(SW_SECURITY_NOT_SATISFIED);
    for (auto it = app->containers.begin(); it != app->containers.end(); ++it) {
        if (it->name == name) {
            context.state.sessionKeys.ForgetContainer(app->appId, it->id);
            context.state.agreements.Forget(app->appId, it->id);
            app->containers.erase(it);
            return Sw(SW_OK);
        }
    }
    return Sw(SW_REFERENCE_NOT_FOUND);
}

Answer Info(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    std::string name;
    const uint16_t sw = AppAndName(context, command, app, name);
    if (sw != 0) return Sw(sw);
    const CardContainer* container = app->FindContainerByName(name);
    if (container == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    std::vector<uint8_t> info{container->type};
    PutBe32(info, container->keyBits);
    PutBe32(info, container->certificates[CARD_CERT_SIGNING].empty() ? 0 : 1);
    PutBe32(info, container->certificates[CARD_CERT_ENCRYPTION].empty() ? 0 : 1);
    PutBe32(info, 0);
    return WithSw(std::move(info), SW_OK);
}

// AppId, ContainerId, 01 signing / 00 encryption, BE32 length, the certificate.
Answer ImportCertificate(Context& context, const Command& command) {
    CardApplication* app = nullptr;
    CardContainer* container = nullptr;
    const uint16_t sw = AppAndContainer(context, command, 5, false, app, container);
    if (sw != 0) return Sw(sw);
    FieldReader reader(command.data);
    reader.Skip(kAppIdSize + kContainerIdSize);
    uint8_t flag = 0;
    uint32_t length = 0;
    if (!reader.U8(flag) || !reader.U32(length) || reader.Remaining() != length) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (!app->verified[CARD_PIN_USER]) return Sw(SW_SECURITY_NOT_SATISFIED);
    if (flag > 1 || length == 0) return Sw(SW_WRONG_DATA);
    if (length > CARD_CERTIFICATE_MAX) return Sw(SW_NO_SPACE);
    container->certificates[flag == 1 ? CARD_CERT_SIGNING : CARD_CERT_ENCRYPTION].assign(
        reader.Here(), reader.Here() + length);
    return Sw(SW_OK);
}

// P1 01 signing / 00 encryption; AppId, ContainerId. Answers BE32 length, the certificate.
Answer ExportCertificate(Context& context, const Command& command) {
    if (command.p1 > 1 || command.p2 != 0) return Sw(SW_WRONG_P1P2);
    CardApplication* app = nullptr;
    CardContainer* container = nullptr;
    const uint16_t sw = AppAndContainer(context, command, 0, true, app, container);
    if (sw != 0) return Sw(sw);
    const std::vector<uint8_t>& certificate =
        container->certificates[command.p1 == 1 ? CARD_CERT_SIGNING : CARD_CERT_ENCRYPTION];
    if (certificate.empty()) return Sw(SW_REFERENCE_NOT_FOUND);
    std::vector<uint8_t> answer;
    PutBe32(answer, static_cast<uint32_t>(certificate.size()));
    answer.insert(answer.end(), certificate.begin(), certificate.end());
    return WithSw(std::move(answer), SW_OK);
}

}  // namespace

bool HandleContainerCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x40:
            answer = Create(context, command);
            return true;
        case 0x42:
            answer = Open(context, command);
            return true;
        case 0x44:
            answer = Close(context, command);
            return true;
        case 0x46:
            answer = Enumerate(context, command);
            return true;
        case 0x48:
            answer = Delete(context, command);
            return true;
        case 0x4A:
            answer = Info(context, command);
            return true;
        case 0x4C:
            answer = ImportCertificate(context, command);
            return true;
        case 0x4E:
            answer = ExportCertificate(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
