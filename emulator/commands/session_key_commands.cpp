// SET SYMM KEY of the emulated card: a plaintext key becomes a session key of a location and the
// card answers its 2-byte KeyReference.
//
// SM1 and SSF33 have no public definition: their keys are taken and run as SM4 keys (16 bytes).
// Token-wide keys (AppId 00 00, ContainerId 00 00) need no login; a container's keys need its
// application and the container open (6A88 otherwise). Deleting a container or its application
// forgets its keys.
#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kFixedBytes = 10;   // AppId 2, ContainerId 2, algorithm 4, key length 2
constexpr size_t kKeyLength = 16;

uint16_t Be16At(const std::vector<uint8_t>& data, size_t offset) {
    return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
}

// Token-wide, or an open container of an open application.
bool LocationOpen(CardState& state, uint16_t appId, uint16_t containerId) {
    if (appId == 0 && containerId == 0) return true;
    CardApplication* app = state.FindById(appId);
    if (app == nullptr || !app->open) return false;
    const CardContainer* container = app->FindContainer(containerId);
    return container != nullptr && container->open;
}

Answer SetSymmKey(Context& context, const Command& command) {
    const std::vector<uint8_t>& data = command.data;
    if (data.size() < kFixedBytes) return Sw(SW_WRONG_LENGTH);
    const uint16_t appId = Be16At(data, 0);
    const uint16_t containerId = Be16At(data, 2);
    const uint32_t algorithm = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
                               (uint32_t{data[6]} << 8) | data[7];
    const size_t keyLength = Be16At(data, 8);
    if (data.size() != kFixedBytes + keyLength) return Sw(SW_WRONG_LENGTH);
    if (!LocationOpen(context.state, appId, containerId)) return Sw(SW_REFERENCE_NOT_FOUND);
    if (!IsCardBlockCipher(algorithm) || keyLength != kKeyLength) return Sw(SW_WRONG_DATA);
    std::vector<uint8_t> key(data.begin() + kFixedBytes, data.end());
    const uint16_t reference = context.state.sessionKeys.Add(appId, containerId, algorithm, key);
    WipeBytes(key);
    return WithSw({static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference & 0xFF)},
                  SW_OK);
}

}  // namespace

bool IsCardBlockCipher(uint32_t algorithm) {
    const uint32_t cipher = algorithm & ~0xFFu;
    const uint32_t mode = algorithm & 0xFFu;
    return (cipher == 0x100 || cipher == 0x200 || cipher == 0x400) && (mode == 1 || mode == 2);
}

bool HandleSessionKeyCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0xA2:
            answer = SetSymmKey(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
