// The key-pairs section: one group per container that holds a key pair, led by its AppId and
// ContainerId, then the pairs in their saved form (card_key_pairs.h). Read after the containers
// section, so the container is already there; its type and size must be the pairs'.
#include "emulator/commands/card_key_pairs.h"
#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

constexpr size_t kPairsMax = 8192;   // two RSA-2048 pairs take about 2.4 KiB

}  // namespace

bool EncodeKeyPairsSection(CardState& state, StateWriter& out) {
    uint32_t groups = 0;
    for (const CardApplication& app : state.applications) {
        for (const CardContainer& container : app.containers) {
            if (container.keyPairs.type != CARD_KEY_NONE) ++groups;
        }
    }
    out.U32(groups);
    for (const CardApplication& app : state.applications) {
        for (const CardContainer& container : app.containers) {
            if (container.keyPairs.type == CARD_KEY_NONE) continue;
            out.U16(app.appId);
            out.U16(container.id);
            std::vector<uint8_t> pairs = card::SaveKeyPairs(container.keyPairs);
            out.Long(pairs);
            WipeBytes(pairs);
        }
    }
    return true;
}

bool DecodeKeyPairsSection(StateReader& in, CardState& state) {
    uint32_t groups = 0;
    if (!in.U32(groups)) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        uint16_t appId = 0;
        uint16_t containerId = 0;
        std::vector<uint8_t> saved;
        if (!in.U16(appId) || !in.U16(containerId) || !in.Long(kPairsMax, saved, "key pairs size")) {
            return false;
        }
        CardApplication* app = state.FindById(appId);
        CardContainer* container = app ? app->FindContainer(containerId) : nullptr;
        if (container == nullptr) {
            WipeBytes(saved);
            return in.Fail("key pairs of an unknown container");
        }
        if (container->keyPairs.type != CARD_KEY_NONE) {
            WipeBytes(saved);
            return in.Fail("key pairs saved twice");
        }
        CardKeyPairs pairs;
        const bool loaded = card::LoadKeyPairs(saved.data(), saved.size(), pairs);
        WipeBytes(saved);
        if (!loaded || pairs.type == CARD_KEY_NONE) return in.Fail("key pairs unreadable");
        if (pairs.type != container->type || pairs.bits != container->keyBits) {
            return in.Fail("key pairs of another type than their container");
        }
        container->keyPairs = std::move(pairs);
    }
    return true;
}

}  // namespace saved_state
