// Forwarding of the file, container and certificate families: resolve the handle, call the
// object's operation.
#include "skf/skf_interface_manager.h"
#include "token/handle_layout.h"

// Each method turns a handle into the object it names and returns whatever status that object's
// operation gives. The file calls, and the creating, deleting, opening and listing of containers,
// start from an application handle, while the certificate calls start from a container handle.
// CloseContainer stands between the two: it receives a container handle but needs the application
// that owns the container. A handle that does not resolve gives ST_INVALID_PARAM, and the output
// parameters are then left as the caller set them.
InternalStatus CSkfInterfaceManager::CreateFile(uint32_t applicationHandle, const ByteArray& name,
                                                uint32_t fileSize, uint32_t readRights,
                                                uint32_t writeRights) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->CreateFile(name, fileSize, readRights, writeRights)
                       : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DeleteFile(uint32_t applicationHandle,
                                                const ByteArray& name) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->DeleteFile(name) : ST_INVALID_PARAM;
}

// Both pointers are handed on as received. When the application is not found, *size keeps the
// caller's value, so it means something only together with the returned status.
InternalStatus CSkfInterfaceManager::EnumFiles(uint32_t applicationHandle, uint8_t* buffer,
                                               uint32_t* size) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->EnumFiles(buffer, size) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::GetFileInfo(uint32_t applicationHandle,
                                                 const ByteArray& name, uint8_t* fileAttribute) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->GetFileInfo(name, fileAttribute) : ST_INVALID_PARAM;
}

// Offset, count and pointers pass through unchanged, so a status about the range read can only
// come from the application, while ST_INVALID_PARAM may also mean that the handle was not found.
InternalStatus CSkfInterfaceManager::ReadFile(uint32_t applicationHandle, const ByteArray& name,
                                              uint32_t offset, uint32_t count, uint8_t* buffer,
                                              uint32_t* length) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->ReadFile(name, offset, count, buffer, length)
                       : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::WriteFile(uint32_t applicationHandle, const ByteArray& name,
                                               uint32_t offset, const uint8_t* data,
                                               uint32_t length) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->WriteFile(name, offset, data, length) : ST_INVALID_PARAM;
}

// The new handle is written through containerHandle by the application alone. After a failed
// lookup the variable still holds its old content, so callers must test the status before using
// it.
InternalStatus CSkfInterfaceManager::CreateContainer(uint32_t applicationHandle,
                                                     const ByteArray& name,
                                                     uint32_t* containerHandle) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->CreateContainer(name, containerHandle) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DeleteContainer(uint32_t applicationHandle,
                                                     const ByteArray& name) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->DeleteContainer(name) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::OpenContainer(uint32_t applicationHandle,
                                                   const ByteArray& name,
                                                   uint32_t* containerHandle) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->OpenContainer(name, containerHandle) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::CloseContainer(uint32_t containerHandle) {
    // The device part with bits 28..30 kept, as every container lookup does.
    Device* device = FindDevice(containerHandle & DEVICE_PART_MASK);
    // The same handle is cut down twice, first to find the device and then, with the wider
    // application mask, to find the application within that device. A missing device skips the
    // second lookup, so both failures end in the one null test below.
    Application* application =
        device ? device->FindApplication(containerHandle & APPLICATION_HANDLE_MASK) : nullptr;
    // The whole handle is passed here, not a masked one, because the application still has to tell
    // which of its containers to close.
    return application ? application->CloseContainer(containerHandle) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::EnumContainer(uint32_t applicationHandle, uint8_t* buffer,
                                                   uint32_t* size) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->EnumContainer(buffer, size) : ST_INVALID_PARAM;
}

// The container's operation takes the certificate before the flag, the reverse of this method's
// parameters. Keep the swap when changing either signature.
InternalStatus CSkfInterfaceManager::ImportCertificate(uint32_t containerHandle, int signFlag,
                                                       const ByteArray& certificate) {
    Container* container = FindContainer(containerHandle);
    return container ? container->ImportCertificate(certificate, signFlag) : ST_INVALID_PARAM;
}

// Unlike the import, the flag stays in front here. The length pointer goes to the container as
// given, and neither it nor the buffer is touched if the container is not found.
InternalStatus CSkfInterfaceManager::ExportCertificate(uint32_t containerHandle, int signFlag,
                                                       uint8_t* certificate, uint32_t* length) {
    Container* container = FindContainer(containerHandle);
    return container ? container->ExportCertificate(signFlag, certificate, length)
                     : ST_INVALID_PARAM;
}
