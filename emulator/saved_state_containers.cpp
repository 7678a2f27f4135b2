// The containers section: per application its AppId, the next ContainerId to hand out and its
// containers, each with identifier, name, key type and size and both certificates. Which
// containers are open is volatile. The key pairs of a container go in a section of their own.
#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

constexpr uint32_t kTypeMax = 2;  // 0 no key pair, 1 RSA, 2 SM2

}  // namespace

bool EncodeContainersSection(CardState& state, StateWriter& out) {
    out.U16(static_cast<uint16_t>(state.applications.size()));
    for (const CardApplication& app : state.applications) {
        out.U16(app.appId);
        out.U16(app.nextContainerId);
        out.U16(static_cast<uint16_t>(app.containers.size()));
        for (const CardContainer& container : app.containers) {
            out.U16(container.id);
            out.Text(container.name);
            out.U8(container.type);
            out.U32(container.keyBits);
            out.Long(container.certificates[CARD_CERT_ENCRYPTION]);
            out.Long(container.certificates[CARD_CERT_SIGNING]);
        }
    }
    return true;
}

bool DecodeContainersSection(StateReader& in, CardState& state) {
    uint16_t groups = 0;
    if (!in.U16(groups)) return false;
    std::vector<uint16_t> seen;
    for (uint16_t g = 0; g < groups; ++g) {
        uint16_t appId = 0;
        uint16_t nextId = 0;
        uint16_t count = 0;
        if (!in.U16(appId) || !in.U16(nextId) || !in.U16(count)) return false;
        CardApplication* app = state.FindById(appId);
        if (app == nullptr) return in.Fail("containers of an unknown application");
        for (uint16_t other : seen) {
            if (other == appId) return in.Fail("containers of an application saved twice");
        }
        seen.push_back(appId);
        app->nextContainerId = nextId;
        for (uint16_t n = 0; n < count; ++n) {
            CardContainer container;
            // Identifiers are never 00 00 and lie below the next one to give (0 when all are
            // given), so that none is given twice.
            const uint32_t idMax = nextId == 0 ? 0xFFFF : nextId - 1u;
            if (!in.U16(container.id) || !in.InRange(container.id, 1, idMax, "ContainerId") ||
                !in.Text(1, CARD_NAME_MAX, container.name, "container name length") ||
                !in.U8(container.type) ||
                !in.InRange(container.type, 0, kTypeMax, "container type") ||
                !in.U32(container.keyBits) ||
                !in.Long(CARD_CERTIFICATE_MAX, container.certificates[CARD_CERT_ENCRYPTION],
                         "certificate size") ||
                !in.Long(CARD_CERTIFICATE_MAX, container.certificates[CARD_CERT_SIGNING],
                         "certificate size"))
                return false;
            if (app->FindContainer(container.id) != nullptr)
                return in.Fail("ContainerId saved twice");
            if (app->FindContainerByName(container.name) != nullptr)
                return in.Fail("container name saved twice");
            app->containers.push_back(std::move(container));
        }
    }
    return true;
}

void KeepContainersVolatile(const CardState& from, CardState& to) {
    for (CardApplication& app : to.applications) {
        for (const CardApplication& old : from.applications) {
            if (old.appId != app.appId) continue;
            for (CardContainer& container : app.containers) {
                for (const CardContainer& was : old.containers) {
                    if (was.id == container.id) container.open = was.open;
                }
            }
        }
    }
}

}  // namespace saved_state
