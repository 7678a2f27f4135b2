// Dispatch functions of the file, container and certificate families.
#include <cstring>
#include <vector>

#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "skf/export_frame.h"
#include "skf/input_bounds.h"
#include "token/application.h"
#include "token/container.h"

namespace {

// Inclusive: a file of 6144 bytes is accepted, one of 6145 gives ST_NO_ROOM.
constexpr uint32_t kFileSizeMax = 6144;

// A closed set of values, not a bit mask: 0x11 is refused although 0x01 and 0x10 are each
// admitted.
bool IsRight(uint32_t rights) {
    return rights == 0x00 || rights == 0x01 || rights == 0x10 || rights == 0xFF;
}

// A file name the token layer may take: at most 32 bytes before its zero.
bool FileNameFits(const char* name) { return TextLength(name, FILE_NAME_FIELD) <= FILE_NAME_FIELD; }

// The name-list fetch: the list's size, then the list, appended whole to `nameList`.
template <typename Enumerate>
InternalStatus FetchNameList(ByteArray& nameList, Enumerate&& enumerate) {
    // Both enumerate calls happen inside one dispatch, under one hold of the token lock, so
    // another dispatch call cannot change the list between the size query and the fetch.
    uint32_t length = 0;
    // A null buffer asks for the size only.
    InternalStatus status = enumerate(nullptr, &length);
    if (status != ST_OK) return status;
    // At least one byte is allocated even for an empty list. An empty vector's data() may be null,
    // which would turn the second call into another size query.
    std::vector<uint8_t> list(length == 0 ? 1 : length, 0);
    // `length` goes in as the buffer's size and may be rewritten; the value after this call is the
    // one appended.
    status = enumerate(list.data(), &length);
    // An empty list skips the append and stays ST_OK with `nameList` unchanged. An append that
    // fails turns the success into ST_FAILED, so a missing list is not reported as an empty one.
    if (status == ST_OK && length != 0 && !nameList.Append(list.data(), length)) {
        status = ST_FAILED;
    }
    return status;
}

// Reads four bytes, most significant first, whatever the host's byte order: 00 00 08 00 gives
// 2048. Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted
// by 24 would not fit a signed int.
uint32_t Be32At(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

CallResult T_CreateFile(uint32_t applicationHandle, const char* name, uint32_t fileSize,
                        uint32_t readRights, uint32_t writeRights) {
    return RunDispatch("T_CreateFile", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // The null test must stay first, as the two tests after it read the text. The empty name
        // is refused in this call alone; the other file calls leave it to the manager.
        if (name == nullptr || !FileNameFits(name) || name[0] == 0) return ST_INVALID_PARAM;
        // Comes before the rights test, so an oversized file with bad rights reports ST_NO_ROOM.
        if (fileSize > kFileSizeMax) return ST_NO_ROOM;
        if (!IsRight(readRights) || !IsRight(writeRights)) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.CreateFile(applicationHandle, ByteArray(name), fileSize, readRights,
                                      writeRights);
        });
    });
}

CallResult T_DeleteFile(uint32_t applicationHandle, const char* name) {
    return RunDispatch("T_DeleteFile", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        if (name == nullptr || !FileNameFits(name)) return ST_INVALID_PARAM;
        // The manager receives a ByteArray made from the zero-terminated text, as in the other
        // calls that take a name.
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DeleteFile(applicationHandle, ByteArray(name));
        });
    });
}

CallResult T_EnumFiles(uint32_t applicationHandle, ByteArray& nameList) {
    return RunDispatch("T_EnumFiles", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // Adapts the manager's call to the buffer-and-size form FetchNameList expects, with
            // the application handle bound in.
            return FetchNameList(nameList, [&](uint8_t* buffer, uint32_t* size) {
                return manager.EnumFiles(applicationHandle, buffer, size);
            });
        });
    });
}

CallResult T_GetFileInfo(uint32_t applicationHandle, const char* name, uint8_t* fileAttribute) {
    return RunDispatch("T_GetFileInfo", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        if (name == nullptr || !FileNameFits(name) || fileAttribute == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The manager writes into this local record, and the caller's buffer is touched only
            // by the copy after success. Passing `fileAttribute` directly would expose it to a
            // call that fails halfway.
            uint8_t record[FILE_ATTRIBUTE_SIZE] = {};
            const InternalStatus status =
                manager.GetFileInfo(applicationHandle, ByteArray(name), record);
            if (status == ST_OK) std::memcpy(fileAttribute, record, FILE_ATTRIBUTE_SIZE);
            return status;
        });
    });
}

CallResult T_ReadFile(uint32_t applicationHandle, const char* name, uint32_t offset,
                      uint32_t count, uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_ReadFile", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // The null test on `name` precedes FileNameFits, which reads it. A `count` of 0 is not
        // refused.
        if (name == nullptr || !FileNameFits(name) || output == nullptr ||
            outputLength == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ReadFile(applicationHandle, ByteArray(name), offset, count, output,
                                    outputLength);
        });
    });
}

CallResult T_WriteFile(uint32_t applicationHandle, const char* name, uint32_t offset,
                       const uint8_t* data, uint32_t length) {
    return RunDispatch("T_WriteFile", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // `data` must not be null even when `length` is 0; the length itself has no test here.
        if (name == nullptr || !FileNameFits(name) || data == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.WriteFile(applicationHandle, ByteArray(name), offset, data, length);
        });
    });
}

CallResult T_CreateContainer(uint32_t applicationHandle, const char* name,
                             uint32_t* containerHandle) {
    return RunDispatch("T_CreateContainer", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // Container names are tested for null only: neither an empty name nor the length is
        // examined at this level, unlike file names in T_CreateFile.
        if (name == nullptr || containerHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.CreateContainer(applicationHandle, ByteArray(name), containerHandle);
        });
    });
}

CallResult T_DeleteContainer(uint32_t applicationHandle, const char* name) {
    return RunDispatch("T_DeleteContainer", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        if (name == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // Deletes by name, not by handle, so whether the container is open at the time is not
            // looked at here.
            return manager.DeleteContainer(applicationHandle, ByteArray(name));
        });
    });
}

CallResult T_OpenContainer(uint32_t applicationHandle, const char* name,
                           uint32_t* containerHandle) {
    return RunDispatch("T_OpenContainer", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        if (name == nullptr || containerHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // Same argument checks as T_CreateContainer; the calls differ only in the manager
            // method they reach.
            return manager.OpenContainer(applicationHandle, ByteArray(name), containerHandle);
        });
    });
}

CallResult T_CloseContainer(uint32_t containerHandle) {
    return RunDispatch("T_CloseContainer", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.CloseContainer(containerHandle);
        });
    });
}

CallResult T_EnumContainer(uint32_t applicationHandle, ByteArray& nameList) {
    return RunDispatch("T_EnumContainer", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // Same two-step fetch as T_EnumFiles, so an application without containers gives ST_OK
            // and appends nothing.
            return FetchNameList(nameList, [&](uint8_t* buffer, uint32_t* size) {
                return manager.EnumContainer(applicationHandle, buffer, size);
            });
        });
    });
}

CallResult T_GetContainerInfo(uint32_t containerHandle, ContainerTypeInfo* info) {
    return RunDispatch("T_GetContainerInfo", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (info == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            Container* container = manager.FindContainer(containerHandle);
            // A non-zero handle that matches no container gives ST_INVALID_PARAM, whereas handle 0
            // gave ST_INVALID_HANDLE above.
            if (container == nullptr) return ST_INVALID_PARAM;
            // Holds the type byte at offset 0 and big-endian words at 1, 5, 9 and 13. The last
            // word ends at offset 16, so the block must have at least 17 bytes.
            uint8_t block[CONTAINER_INFO_SIZE] = {};
            const InternalStatus status = container->GetContainerInfo(block);
            if (status != ST_OK) return status;
            // Filled after the status test, so a failed call leaves `*info` as it was. The fields
            // are set one by one because the words need converting to host order; a plain copy of
            // the block would reverse them on a little-endian host.
            info->type = block[0];
            info->keyBits = Be32At(block + 1);
            info->secondWord = Be32At(block + 5);
            info->thirdWord = Be32At(block + 9);
            info->fourthWord = Be32At(block + 13);
            return ST_OK;
        });
    });
}

CallResult T_ImportCertificate(uint32_t containerHandle, int signFlag, const uint8_t* certificate,
                               uint32_t length) {
    return RunDispatch("T_ImportCertificate", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (certificate == nullptr || length == 0 || length > kMaxCertificateLength) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The certificate is read only for a container that is open.
            if (manager.FindContainer(containerHandle) == nullptr) return ST_INVALID_PARAM;
            const ByteArray bytes(certificate, length);
            if (bytes.Length() != length) return ST_FAILED;
            return manager.ImportCertificate(containerHandle, signFlag, bytes);
        });
    });
}

CallResult T_ExportCertificate(uint32_t containerHandle, int signFlag, uint8_t* certificate,
                               uint32_t* length) {
    return RunDispatch("T_ExportCertificate", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (length == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // A null `certificate` is passed on together with the length pointer; T_ReadFile, by
            // contrast, refuses a null output buffer.
            return manager.ExportCertificate(containerHandle, signFlag, certificate, length);
        });
    });
}
