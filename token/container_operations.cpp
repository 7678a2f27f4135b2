// The containers of an application: create, delete, open, close and list, and the virtual
// container that lives in memory only.
#include "apdu/file_container_commands.h"
#include "token/application.h"
#include "token/device.h"
#include "token/exchange_status.h"
#include "token/hand_out.h"

namespace {

constexpr int SW_OK = 0x9000;

// Index-file records of a deleted open container, wiped in this order: (type, selector).
constexpr int kIndexWipes[6][2] = {{1, 1}, {2, 1}, {5, 1}, {1, 0}, {2, 0}, {5, 0}};

// The first 32 bytes of the name (all of it when shorter), zero-padded to 32.
ByteArray ContainerName(const ByteArray& name) {
    if (name.Length() <= NAME_FIELD_SIZE) return PadName(name);
    return ByteArray(name.Data(), NAME_FIELD_SIZE);
}

uint32_t Be32At(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The open entry of a container the token has just created or opened under `app`.
Container& AddEntry(Application& app, uint32_t handle, const ByteArray& padded,
                    const ByteArray& containerId) {
    app.containers.emplace_back();
    ContainerEntry& entry = app.containers.back();
    entry.name = padded;
    Container& container = entry.container;
    container.containerHandle = handle;
    container.SetDeviceOpenInfo(app.openInfo);
    container.name = padded;
    container.ContainerId = containerId;
    container.AppId = app.AppId;
    return container;
}

}  // namespace

InternalStatus Application::CreateContainer(const ByteArray& name, uint32_t* containerHandle) {
    if (loginState != LOGIN_USER) return ST_USER_NOT_LOGGED_IN;
    const ByteArray padded = ContainerName(name);
    uint32_t handle = 0;
    if (!AllocContainerHandle(handle)) return ST_FAILED;   // nothing left orphaned on the token
    ByteArray containerId;
    if (ApduCreateContainer(openInfo, AppId, padded, containerId) != SW_OK) return ST_FAILED;
    AddEntry(*this, handle, padded, containerId).type = CONTAINER_TYPE_NONE;
    *containerHandle = handle;
    return ST_OK;
}

InternalStatus Application::DeleteContainer(const ByteArray& name) {
    if (loginState != LOGIN_USER) return ST_USER_NOT_LOGGED_IN;
    const ByteArray padded = ContainerName(name);
    if (ApduDeleteContainer(openInfo, AppId, padded) != SW_OK) return ST_FAILED;
    for (auto it = containers.begin(); it != containers.end(); ++it) {
        if (it->name != padded) continue;
        // Failures of the wipes are ignored: the container is gone from the token already.
        for (const auto& wipe : kIndexWipes) {
            it->container.RemoveIndexEntry(static_cast<uint32_t>(wipe[0]), wipe[1]);
        }
        containers.erase(it);
        break;
    }
    return ST_OK;
}

InternalStatus Application::OpenContainer(const ByteArray& name, uint32_t* containerHandle) {
    const ByteArray padded = ContainerName(name);
    for (const auto& entry : containers) {
        if (entry.name == padded) {
            *containerHandle = entry.container.containerHandle;
            return ST_OK;
        }
    }
    uint32_t handle = 0;
    if (!AllocContainerHandle(handle)) return ST_FAILED;
    ByteArray containerId;
    if (ApduOpenContainer(openInfo, AppId, padded, containerId) != SW_OK) return ST_FAILED;
    ByteArray info;
    if (ApduGetContainerInfo(openInfo, AppId, padded, info) != SW_OK) return ST_FAILED;
    if (info.Length() < CONTAINER_INFO_MIN) return ST_FAILED;   // no type and key bits in it
    Container& container = AddEntry(*this, handle, padded, containerId);
    container.type = info.Data()[0];
    container.keyBits = Be32At(info.Data() + 1);
    *containerHandle = handle;
    return ST_OK;
}

InternalStatus Application::CloseContainer(uint32_t containerHandle) {
    for (auto it = containers.begin(); it != containers.end(); ++it) {
        if (it->container.containerHandle != containerHandle) continue;
        const int sw = ApduCloseContainer(openInfo, AppId, it->container.ContainerId);
        if (sw == SW_OK) {
            containers.erase(it);
            return ST_OK;
        }
        // A token that can no longer be reached does not keep the container open.
        if (sw == EXCHANGE_FAILED) containers.erase(it);
        return ST_FAILED;
    }
    return ST_OK;
}

InternalStatus Application::EnumContainer(uint8_t* buffer, uint32_t* size) {
    ByteArray answer;
    if (ApduEnumContainer(openInfo, AppId, answer) != SW_OK) return ST_FAILED;
    return HandOut(answer, buffer, size);
}

bool Application::GetVirtualContainer(uint32_t* containerHandle) {
    const ByteArray virtualName(VIRTUAL_CONTAINER_NAME);
    for (const auto& entry : containers) {
        if (entry.name == virtualName) {
            *containerHandle = entry.container.containerHandle;
            return true;
        }
    }
    uint32_t handle = 0;
    if (!AllocContainerHandle(handle)) return false;
    containers.emplace_back();
    ContainerEntry& entry = containers.back();
    entry.name = virtualName;
    entry.container.containerHandle = handle;
    entry.container.SetDeviceOpenInfo(openInfo);
    entry.container.name = virtualName;
    entry.container.type = CONTAINER_TYPE_NONE;
    *containerHandle = handle;
    return true;
}
