// The device's digest sessions, computed on the host: one digest object per DigestInit, named
// by its own hash handle.
#include <cstring>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "token/device.h"
#include "token/handle_layout.h"

namespace {

// The finished digest into the caller's buffer, which has room for it (checked before).
// ST_FAILED when the object stored no digest of its length.
InternalStatus Deliver(int stored, const ByteArrayBuffer& result, uint32_t digestLength,
                       uint8_t* output, uint32_t* outputLength) {
    if (stored == 0 || result.Length() != digestLength) return ST_FAILED;
    std::memcpy(output, result.Data(), digestLength);
    *outputLength = digestLength;
    return ST_OK;
}

// Finishes the digest into the caller's buffer (room checked before); a digest delivered ends
// the session.
InternalStatus Finish(DigestSessions& sessions, uint32_t hashHandle, CObjHashBase& digest,
                      uint32_t digestLength, uint8_t* output, uint32_t* outputLength) {
    ByteArrayBuffer result;
    const int stored = digest.Final(&result);
    const InternalStatus status = Deliver(stored, result, digestLength, output, outputLength);
    if (status == ST_OK) sessions.End(hashHandle);
    return status;
}

// A copy of the caller's data for the digest object, wiped when it goes (built in place where
// it is passed on); `complete` is false when no room could be had for it.
ByteArray CopyOf(const uint8_t* data, uint32_t length, bool& complete) {
    ByteArray copy(data, length);
    complete = copy.Length() == length;
    return copy;
}

}  // namespace

bool Device::IsDigestAlgorithm(uint32_t algorithmId) {
    switch (algorithmId) {
        case kHashAlgSm3:
        case kHashAlgSha1:
        case kHashAlgSha256:
        case kHashAlgSha384:
        case kHashAlgSha512:
        case kHashAlgMd5:
            return true;
        default:
            return false;
    }
}

InternalStatus Device::DigestInit(uint32_t algorithmId, const uint8_t* publicKeyBlob,
                                  const uint8_t* id, uint32_t idLength, uint32_t* hashHandleOut) {
    if (!IsDigestAlgorithm(algorithmId) || hashHandleOut == nullptr) return ST_INVALID_PARAM;
    std::unique_ptr<CObjHashBase> created = CreateHashObject(algorithmId);
    if (created == nullptr) return ST_FAILED;
    const bool sm3 = algorithmId == kHashAlgSm3;
    if (created->Init(sm3 ? publicKeyBlob : nullptr, sm3 ? id : nullptr, sm3 ? idLength : 0) != 0) {
        // Only the Z value can fail: an ID whose bit length does not fit its 16-bit field.
        return sm3 ? ST_INVALID_PARAM : ST_FAILED;
    }
    uint32_t handle = 0;
    if (!digests.Open(deviceHandle, std::move(created), handle)) return ST_FAILED;
    *hashHandleOut = handle;
    return ST_OK;
}

InternalStatus Device::Digest(uint32_t hashHandle, const uint8_t* data, uint32_t length,
                              uint8_t* output, uint32_t* outputLength) {
    CObjHashBase* digest = digests.Find(hashHandle);
    if (digest == nullptr) return ST_INVALID_HANDLE;
    if (outputLength == nullptr) return ST_INVALID_PARAM;
    if (data == nullptr && length != 0) return ST_INVALID_PARAM;
    const uint32_t digestLength = digest->GetDigestLength();
    if (output == nullptr) {
        *outputLength = digestLength;
        return ST_OK;
    }
    if (*outputLength < digestLength) return ST_BUFFER_TOO_SMALL;
    // Update, then Final: what the object's Digest does, with the copy checked in between.
    bool complete = false;
    digest->Update(CopyOf(data, length, complete));
    if (!complete) return ST_FAILED;   // nothing absorbed, the session as it was
    return Finish(digests, hashHandle, *digest, digestLength, output, outputLength);
}

InternalStatus Device::DigestUpdate(uint32_t hashHandle, const uint8_t* data, uint32_t length) {
    CObjHashBase* digest = digests.Find(hashHandle);
    if (digest == nullptr) return ST_INVALID_HANDLE;
    if (data == nullptr && length != 0) return ST_INVALID_PARAM;
    bool complete = false;
    digest->Update(CopyOf(data, length, complete));
    return complete ? ST_OK : ST_FAILED;   // an empty copy absorbs nothing
}

InternalStatus Device::DigestFinal(uint32_t hashHandle, uint8_t* output, uint32_t* outputLength) {
    CObjHashBase* digest = digests.Find(hashHandle);
    if (digest == nullptr) return ST_INVALID_HANDLE;
    if (outputLength == nullptr) return ST_INVALID_PARAM;
    const uint32_t digestLength = digest->GetDigestLength();
    if (output == nullptr) {
        *outputLength = digestLength;
        return ST_OK;
    }
    if (*outputLength < digestLength) return ST_BUFFER_TOO_SMALL;
    return Finish(digests, hashHandle, *digest, digestLength, output, outputLength);
}

bool Device::ReleaseHashHandle(uint32_t hashHandle) { return digests.End(hashHandle); }
