/*
 * Hands out handles for new containers, finds containers by handle, and clears the id and the PIN
 * cache when the application is destroyed.
 */
#include "token/application.h"

#include "token/handle_layout.h"

Application::~Application() {
    AppId.Clear();
    pinCache.Wipe();
}

bool Application::AllocContainerHandle(uint32_t& handle) const {
    return AllocateHandle(
        containers, [](const ContainerEntry& entry) { return entry.container.containerHandle; },
        kContainerLevel, applicationHandle, handle);
}

// The result points into containers, so it is dead once that entry is removed; an unknown handle
// gives null.
Container* Application::FindContainer(uint32_t handle) {
    for (auto& entry : containers) {
        if (entry.container.containerHandle == handle) return &entry.container;
    }
    return nullptr;
}
