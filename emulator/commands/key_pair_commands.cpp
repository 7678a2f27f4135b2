// Key-pair commands of the emulated card: generate the signing pair (RSA or SM2), import the
// encryption pair, export a public key, sign with the signing pair.
//
// Each names a container of an open application (AppId, ContainerId; 6A88 otherwise). Generation,
// import and signing need the user PIN verified (6982). A container holds one key type: a command
// of the other type answers 6985. 6A95 when the pair asked for is absent; 6A80 for a key block or
// signing input the card refuses; 6700 for data too short to hold the identifiers.
#include "emulator/commands/card_command.h"
#include "emulator/commands/card_key_pairs.h"

namespace card {
namespace {

constexpr size_t kAppIdSize = 2;
constexpr size_t kContainerIdSize = 2;
constexpr size_t kHeadSize = kAppIdSize + kContainerIdSize;

// The container the data starts with and, when `login` is set, the user's verification.
// 0 with the container, else the status word.
uint16_t ContainerOf(Context& context, const Command& command, bool login,
                     CardContainer*& container) {
    if (command.data.size() < kHeadSize) return SW_WRONG_LENGTH;
    CardApplication* app = AppOf(context.state, command.data);
    if (app == nullptr || !app->open) return SW_REFERENCE_NOT_FOUND;
    const uint16_t id =
        static_cast<uint16_t>((command.data[kAppIdSize] << 8) | command.data[kAppIdSize + 1]);
    container = app->FindContainer(id);
    if (container == nullptr) return SW_REFERENCE_NOT_FOUND;
    if (login && !app->verified[CARD_PIN_USER]) return SW_SECURITY_NOT_SATISFIED;
    return 0;
}

// The container's type and key length as GET CONTAINER INFO reports them.
void Publish(CardContainer& container) {
    container.type = container.keyPairs.type;
    container.keyBits = container.keyPairs.bits;
}

const uint8_t* Rest(const Command& command) { return command.data.data() + kHeadSize; }
size_t RestSize(const Command& command) { return command.data.size() - kHeadSize; }

Answer Generate(Context& context, const Command& command) {
    CardContainer* container = nullptr;
    const uint16_t found = ContainerOf(context, command, true, container);
    if (found != 0) return Sw(found);
    uint16_t sw = SW_WRONG_LENGTH;
    if (command.ins == 0x54 && RestSize(command) == 2) {
        const uint32_t bits = (uint32_t{Rest(command)[0]} << 8) | Rest(command)[1];
        sw = GenerateRsaSigningPair(container->keyPairs, bits);
    } else if (command.ins == 0x70 && RestSize(command) == 4) {
        FieldReader reader(Rest(command), RestSize(command));
        uint32_t bits = 0;
        reader.U32(bits);
        sw = bits == 256 ? GenerateSm2SigningPair(container->keyPairs) : SW_WRONG_DATA;
    }
    if (sw == SW_OK) Publish(*container);
    return Sw(sw);
}

Answer Import(Context& context, const Command& command) {
    CardContainer* container = nullptr;
    const uint16_t found = ContainerOf(context, command, true, container);
    if (found != 0) return Sw(found);
    const uint16_t sw =
        command.ins == 0x56
            ? ImportRsaEncryptionPair(container->keyPairs, Rest(command), RestSize(command))
            : ImportSm2EncryptionPair(container->keyPairs, Rest(command), RestSize(command));
    return Sw(sw);
}

Answer Export(Context& context, const Command& command) {
    if (command.p1 > 1 || command.p2 != 0) return Sw(SW_WRONG_P1P2);
    CardContainer* container = nullptr;
    const uint16_t found = ContainerOf(context, command, false, container);
    if (found != 0) return Sw(found);
    if (RestSize(command) != 0) return Sw(SW_WRONG_LENGTH);
    Answer answer;
    const uint16_t sw = ExportPublicKey(container->keyPairs, command.p1 == 0, answer);
    return sw == SW_OK ? WithSw(std::move(answer), SW_OK) : Sw(sw);
}

Answer Sign(Context& context, const Command& command) {
    if (command.p1 != 0x02) return Sw(SW_WRONG_P1P2);
    CardContainer* container = nullptr;
    const uint16_t found = ContainerOf(context, command, true, container);
    if (found != 0) return Sw(found);
    Answer answer;
    const uint16_t sw =
        command.ins == 0x58
            ? RsaSign(container->keyPairs, command.p2, Rest(command), RestSize(command), answer)
            : (command.p2 == 0 ? Sm2SignDigest(container->keyPairs, Rest(command),
                                               RestSize(command), answer)
                               : SW_WRONG_P1P2);
    return sw == SW_OK ? WithSw(std::move(answer), SW_OK) : Sw(sw);
}

}  // namespace

bool HandleKeyPairCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x54:
        case 0x70:
            answer = Generate(context, command);
            return true;
        case 0x56:
        case 0x72:
            answer = Import(context, command);
            return true;
        case 0x58:
        case 0x74:
            answer = Sign(context, command);
            return true;
        case 0x88:
            answer = Export(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
