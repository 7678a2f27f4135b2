// Dispatch functions of the SM2 key agreement: the argument checks under the token lock, then
// the manager's forwarding.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"

namespace {

// An inclusive limit in bytes, shared by both parties' identifiers. A length of 32 gives 31 <= 31
// and passes; 33 gives 32 and is refused.
constexpr uint32_t kIdMax = 32;

// 1 to 32 bytes (0 wraps past the limit).
bool IdLengthAdmitted(uint32_t length) { return length - 1 <= kIdMax - 1; }

}  // namespace

// Sponsor's first step. The manager fills `temporaryBlob`, which goes to the other party, and
// `agreementHandle`, which the sponsor keeps for T_GenerateKeyWithECC. `algorithm` is forwarded
// unchecked.
CallResult T_GenerateAgreementDataWithECC(uint32_t containerHandle, uint32_t algorithm,
                                          uint8_t* temporaryBlob, const uint8_t* id,
                                          uint32_t idLength, uint32_t* agreementHandle) {
    return RunDispatch("T_GenerateAgreementDataWithECC", [&] {
        // The handle is tested before the pointers, so a call with both wrong reports
        // ST_INVALID_HANDLE.
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (temporaryBlob == nullptr || id == nullptr || agreementHandle == nullptr)
            return ST_INVALID_PARAM;
        if (!IdLengthAdmitted(idLength)) return ST_INVALID_PARAM;
        // Captures by reference suffice because the result is returned from the call, so the
        // lambda has run before the arguments go out of scope.
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GenerateAgreementDataWithECC(containerHandle, algorithm, temporaryBlob,
                                                        id, idLength, agreementHandle);
        });
    });
}

// Responder's single step. The sponsor's blobs are read, `temporaryBlob` is written, and
// `keyHandle` receives the finished session key, so no agreement handle is kept.
CallResult T_GenerateAgreementDataAndKeyWithECC(uint32_t containerHandle, uint32_t algorithm,
                                                const uint8_t* sponsorKeyBlob,
                                                const uint8_t* sponsorTemporaryBlob,
                                                uint8_t* temporaryBlob, const uint8_t* id,
                                                uint32_t idLength, const uint8_t* sponsorId,
                                                uint32_t sponsorIdLength, uint32_t* keyHandle) {
    return RunDispatch("T_GenerateAgreementDataAndKeyWithECC", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (sponsorKeyBlob == nullptr || sponsorTemporaryBlob == nullptr) return ST_INVALID_PARAM;
        if (temporaryBlob == nullptr) return ST_INVALID_PARAM;
        if (sponsorId == nullptr || id == nullptr || keyHandle == nullptr) return ST_INVALID_PARAM;
        // Both identifiers are held to the same range; one bad length refuses the call even when
        // the other fits.
        if (!IdLengthAdmitted(idLength) || !IdLengthAdmitted(sponsorIdLength))
            return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The manager takes the responder's own identifier before the sponsor's. Both pairs
            // have the same types, so a swap would compile unnoticed.
            return manager.GenerateAgreementDataAndKeyWithECC(
                containerHandle, algorithm, sponsorKeyBlob, sponsorTemporaryBlob, temporaryBlob,
                id, idLength, sponsorId, sponsorIdLength, keyHandle);
        });
    });
}

// Sponsor's last step. It takes no container handle and no algorithm: those were given when the
// agreement handle was made. The sponsor's own identifier is likewise not asked for again.
CallResult T_GenerateKeyWithECC(uint32_t agreementHandle, const uint8_t* responderKeyBlob,
                                const uint8_t* responderTemporaryBlob,
                                const uint8_t* responderId, uint32_t responderIdLength,
                                uint32_t* keyHandle) {
    return RunDispatch("T_GenerateKeyWithECC", [&] {
        if (agreementHandle == 0) return ST_INVALID_HANDLE;
        if (responderKeyBlob == nullptr || responderTemporaryBlob == nullptr)
            return ST_INVALID_PARAM;
        if (responderId == nullptr) return ST_INVALID_PARAM;
        if (keyHandle == nullptr) return ST_INVALID_PARAM;
        // Tested after the pointers; a length of 0 or above 32 stops here, before the manager is
        // given the agreement handle.
        if (!IdLengthAdmitted(responderIdLength)) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GenerateKeyWithECC(agreementHandle, responderKeyBlob,
                                              responderTemporaryBlob, responderId,
                                              responderIdLength, keyHandle);
        });
    });
}
