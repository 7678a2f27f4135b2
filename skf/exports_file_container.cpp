// File, container and certificate functions.
#include <cstring>

#include "common/byte_array.h"
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"
#include "skf/input_bounds.h"

namespace {

// Serves both as the cap given to TextLength and as the limit its answer is compared with, so a
// length of exactly 32 passes. A longer name can be refused only if TextLength answers more than
// its cap, so the two uses must keep the same value.
constexpr uint32_t kNameMax = 32;
// Inclusive limit in SKF_CreateFile: a size of 6144 is accepted, 6145 is not.
constexpr ULONG kFileSizeMax = 6144;

// Compares with whole values and does not mask bits, so rights combined into some value other than
// these four are refused.
bool IsRight(ULONG rights) {
    return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT ||
           rights == SECURE_USER_ACCOUNT || rights == SECURE_ANYONE_ACCOUNT;
}

// Every file function refuses a name longer than a file name field.
bool FileNameFits(const char* name) { return TextLength(name, kNameMax) <= kNameMax; }

// Hands a file or container name list out: size query with a null list, the size needed with
// SAR_BUFFER_TOO_SMALL for a short buffer, otherwise the list copied whole.
ULONG HandOutList(const CallResult& result, const ByteArray& list, LPSTR buffer, ULONG* size) {
    // On failure neither the buffer nor *size is touched, so the caller must look at the status
    // before using the size.
    if (result.status != ST_OK) return ToSar(result);
    const uint32_t length = list.Length();
    // This test must come before the capacity test: in a size query *size need not hold anything
    // meaningful on entry.
    if (buffer == nullptr) {
        *size = length;
        return SAR_OK;
    }
    // *size is the buffer's capacity on entry and the list's length on return. With a list of 12
    // bytes and a capacity of 10, *size becomes 12 and the buffer stays as it was; with a capacity
    // of 100 the list is copied and *size also becomes 12.
    if (*size < length) {
        *size = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    // An empty list is a success with size 0. The guard keeps its data pointer away from memcpy,
    // which demands valid pointers even for zero bytes.
    if (length != 0) std::memcpy(buffer, list.Data(), length);
    *size = length;
    return SAR_OK;
}

}  // namespace

extern "C" {

// The order of the checks decides which error a caller sees when several arguments are bad:
// handle, name, size, then rights. A size of 7000 together with invalid rights therefore gives
// SAR_NO_ROOM.
ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                            ULONG ulReadRights, ULONG ulWriteRights) {
    return RunExport("SKF_CreateFile", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // The null test has to stand first, as the other two read the text. An empty name is
        // refused only here; the other file functions pass it on.
        if (szFileName == nullptr || !FileNameFits(szFileName) || szFileName[0] == 0) {
            return SAR_INVALIDPARAMERR;
        }
        if (ulFileSize > kFileSizeMax) return SAR_NO_ROOM;
        if (!IsRight(ulReadRights) || !IsRight(ulWriteRights)) return SAR_INVALIDPARAMERR;
        return ToSar(T_CreateFile(HandleValue(hApplication), szFileName, ulFileSize, ulReadRights,
                                  ulWriteRights));
    });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    return RunExport("SKF_DeleteFile", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (szFileName == nullptr || !FileNameFits(szFileName)) return SAR_INVALIDPARAMERR;
        return ToSar(T_DeleteFile(HandleValue(hApplication), szFileName));
    });
}

// szFileList may be null to ask for the size. The whole list is fetched on each call, so the query
// and the later copy are separate calls to T_EnumFiles, and a list that has grown between them
// ends in SAR_BUFFER_TOO_SMALL.
ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    return RunExport("SKF_EnumFiles", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        ByteArray list;
        const CallResult result = T_EnumFiles(HandleValue(hApplication), list);
        return HandOutList(result, list, szFileList, pulSize);
    });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                             FILEATTRIBUTE* pFileInfo) {
    return RunExport("SKF_GetFileInfo", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (szFileName == nullptr || !FileNameFits(szFileName) || pFileInfo == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The callee gets the caller's FILEATTRIBUTE as plain bytes, so it depends on the layout
        // of that structure.
        return ToSar(T_GetFileInfo(HandleValue(hApplication), szFileName,
                                   reinterpret_cast<uint8_t*>(pFileInfo)));
    });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                          ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
    return RunExport("SKF_ReadFile", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // Unlike the list functions, this one offers no size query: a null pbOutData is an error.
        // ulOffset and ulSize are handed on unchecked.
        if (szFileName == nullptr || !FileNameFits(szFileName) || pbOutData == nullptr ||
            pulOutLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ReadFile(HandleValue(hApplication), szFileName, ulOffset, ulSize,
                                pbOutData, pulOutLen));
    });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                           BYTE* pbData, ULONG ulSize) {
    return RunExport("SKF_WriteFile", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // Only the pointers and the name are checked here. A ulSize of 0 is passed on, and
        // kFileSizeMax is not applied to the offset and size.
        if (szFileName == nullptr || !FileNameFits(szFileName) || pbData == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_WriteFile(HandleValue(hApplication), szFileName, ulOffset, pbData, ulSize));
    });
}

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                 HCONTAINER* phContainer) {
    return RunExport("SKF_CreateContainer", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // Container names are tested for null only; FileNameFits belongs to the file functions.
        if (szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t handle = 0;
        const CallResult result =
            T_CreateContainer(HandleValue(hApplication), szContainerName, &handle);
        // *phContainer is written only on success, so a failed call cannot overwrite a handle the
        // caller already keeps there.
        if (result.status == ST_OK) *phContainer = HandlePointer(handle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    return RunExport("SKF_DeleteContainer", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (szContainerName == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_DeleteContainer(HandleValue(hApplication), szContainerName));
    });
}

// Takes the same path as SKF_CreateContainer, with T_OpenContainer in place of T_CreateContainer.
// The handle it gives is the one SKF_CloseContainer and the certificate functions take.
ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                               HCONTAINER* phContainer) {
    return RunExport("SKF_OpenContainer", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t handle = 0;
        const CallResult result =
            T_OpenContainer(HandleValue(hApplication), szContainerName, &handle);
        if (result.status == ST_OK) *phContainer = HandlePointer(handle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    return RunExport("SKF_CloseContainer", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        return ToSar(T_CloseContainer(HandleValue(hContainer)));
    });
}

// szContainerName is an output here: it receives the whole list of names under the same size rules
// as SKF_EnumFiles, and may be null for a size query.
ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    return RunExport("SKF_EnumContainer", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        ByteArray list;
        const CallResult result = T_EnumContainer(HandleValue(hApplication), list);
        return HandOutList(result, list, szContainerName, pulSize);
    });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return RunExport("SKF_GetContainerType", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
        ContainerTypeInfo info;
        const CallResult result = T_GetContainerInfo(HandleValue(hContainer), &info);
        // info is read only after ST_OK, since nothing here shows it to be filled on failure;
        // *pulContainerType then keeps its old value.
        if (result.status == ST_OK) *pulContainerType = info.type;
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG ulCertLen) {
    return RunExport("SKF_ImportCertificate", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // The length is bounded before the call, so T_ImportCertificate sees only lengths from 1
        // to kMaxCertificateLength.
        if (pbCert == nullptr || ulCertLen == 0 || ulCertLen > kMaxCertificateLength) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ImportCertificate(HandleValue(hContainer), bSignFlag, pbCert, ulCertLen));
    });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG* pulCertLen) {
    return RunExport("SKF_ExportCertificate", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // Only the length pointer is required. A null pbCert goes on to T_ExportCertificate
        // together with pulCertLen.
        if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_ExportCertificate(HandleValue(hContainer), bSignFlag, pbCert, pulCertLen));
    });
}

}  // extern "C"
