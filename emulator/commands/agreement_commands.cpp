// SM2 key agreement commands of the emulated card, with the container's encryption pair:
//   GEN AGREEMENT DATA (82): the sponsor's first step. A temporary key pair is made and kept in
//     the container, waiting for the final step; a later first step replaces it.
//   GEN AGREEMENT DATA AND KEY (84): the responder's step, whole: its temporary key pair, and
//     the agreed key installed as a session key of the container.
//   GEN KEY WITH ECC (86): the sponsor's final step with the pending first step of the container
//     (6985 without one), which it uses up; the agreed key becomes a session key.
// The agreement answers are BE32 256, X and Y right-aligned in 64 bytes each, then a 2-byte
// reference: of the new session key, or for the first step a reference reserved in the
// session keys' numbering that names no key. GEN KEY WITH ECC answers the new key's reference.
//
// Each names an open container of an open application (6A88 otherwise) and needs the user PIN
// (6982): it works with a private key. An RSA container answers 6985, one without an SM2
// encryption pair 6A95. 6A80 for an algorithm other than ECB or CBC of SM1, SSF33 or SM4, a
// public key not on the curve or not of 256 bits, an ID of 0 or more than 8191 bytes; 6700 for
// data that does not hold its fields exactly. The exchange is the standard one without its
// optional confirmation hashes (card_key_exchange.h); the agreed key is 16 bytes.
#include "emulator/commands/card_command.h"
#include "emulator/commands/card_key_exchange.h"
#include <openssl/core_names.h>

#include <algorithm>

#include "emulator/commands/card_key_material.h"

namespace card {
namespace {

using key_exchange::Bytes;
using key_exchange::kPoint;
using key_exchange::kScalar;

constexpr size_t kEccField = 64;
constexpr uint32_t kSm2Bits = 256;

struct Location {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    CardContainer* container = nullptr;
};

// The head of every agreement command: AppId, ContainerId, BE32 algorithm. 0 with the location,
// else the status word.
uint16_t ReadHead(Context& context, FieldReader& reader, Location& location,
                  uint32_t& algorithm) {
    if (!reader.U16(location.appId) || !reader.U16(location.containerId) ||
        !reader.U32(algorithm)) {
        return SW_WRONG_LENGTH;
    }
    CardApplication* app = context.state.FindById(location.appId);
    if (app == nullptr || !app->open) return SW_REFERENCE_NOT_FOUND;
    location.container = app->FindContainer(location.containerId);
    if (location.container == nullptr || !location.container->open) return SW_REFERENCE_NOT_FOUND;
    if (!app->verified[CARD_PIN_USER]) return SW_SECURITY_NOT_SATISFIED;
    const CardKeyPairs& pairs = location.container->keyPairs;
    if (pairs.type == CARD_KEY_RSA) return SW_CONDITIONS_NOT_SATISFIED;
    if (pairs.type != CARD_KEY_SM2 || !pairs.encryption) return CARD_SW_KEY_NOT_FOUND;
    if (!IsCardBlockCipher(algorithm)) return SW_WRONG_DATA;
    return 0;
}

// BE32 256, X and Y fields (values in their last halves): 04 || X || Y on the curve.
uint16_t ReadPoint(FieldReader& reader, uint8_t point[kPoint]) {
    uint32_t bits = 0;
    if (!reader.U32(bits) || reader.Remaining() < 2 * kEccField) return SW_WRONG_LENGTH;
    const uint8_t* fields = reader.Here();
    reader.Skip(2 * kEccField);
    if (bits != kSm2Bits) return SW_WRONG_DATA;
    point[0] = 0x04;
    std::copy(fields + kScalar, fields + kEccField, point + 1);
    std::copy(fields + kEccField + kScalar, fields + 2 * kEccField, point + 1 + kScalar);
    return key_exchange::OnCurve(point) ? 0 : SW_WRONG_DATA;
}

uint16_t ReadId(FieldReader& reader, Bytes& id) {
    uint32_t length = 0;
    if (!reader.U32(length) || reader.Remaining() < length) return SW_WRONG_LENGTH;
    if (length == 0 || length > key_exchange::kIdMax) return SW_WRONG_DATA;
    id.assign(reader.Here(), reader.Here() + length);
    reader.Skip(length);
    return 0;
}

struct OwnKeys {
    key_material::Secret d;
    uint8_t point[kPoint] = {};
};

bool ReadOwnKeys(const CardContainer& container, OwnKeys& keys) {
    const CardKey& pair = container.keyPairs.encryption;
    return key_material::KeyNumber(pair, OSSL_PKEY_PARAM_PRIV_KEY, kScalar, keys.d.bytes) &&
           key_material::Sm2PublicPoint(pair, keys.point);
}

Answer AgreementAnswer(const uint8_t temporary[kPoint], uint16_t reference) {
    Answer answer{0x00, 0x00, 0x01, 0x00};
    answer.resize(4 + 2 * kEccField, 0);
    std::copy(temporary + 1, temporary + 1 + kScalar, answer.begin() + 4 + kScalar);
    std::copy(temporary + 1 + kScalar, temporary + kPoint, answer.begin() + 4 + kEccField + kScalar);
    answer.push_back(static_cast<uint8_t>(reference >> 8));
    answer.push_back(static_cast<uint8_t>(reference & 0xFF));
    return WithSw(std::move(answer), SW_OK);
}

Answer ReferenceAnswer(uint16_t reference) {
    return WithSw({static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference & 0xFF)},
                  SW_OK);
}

Answer GenAgreementData(Context& context, const Command& command) {
    FieldReader reader(command.data);
    Location at;
    uint32_t algorithm = 0;
    uint16_t sw = ReadHead(context, reader, at, algorithm);
    CardPendingAgreement pending;
    if (sw == 0) sw = ReadId(reader, pending.id);
    if (sw == 0 && reader.Remaining() != 0) sw = SW_WRONG_LENGTH;
    if (sw != 0) return Sw(sw);
    CardAgreements& agreements = context.state.agreements;
    if (!key_exchange::NewTemporaryKey(agreements.nextTemporaryKeyForTest,
                                       pending.temporaryPrivate, pending.temporaryPoint)) {
        return Sw(SW_WRONG_DATA);
    }
    pending.appId = at.appId;
    pending.containerId = at.containerId;
    const uint16_t reference = context.state.sessionKeys.ReserveReference();
    Answer answer = AgreementAnswer(pending.temporaryPoint, reference);
    agreements.Put(std::move(pending));
    return answer;
}

Answer GenAgreementDataAndKey(Context& context, const Command& command) {
    FieldReader reader(command.data);
    Location at;
    uint32_t algorithm = 0;
    uint8_t sponsorKey[kPoint], sponsorTemporary[kPoint];
    Bytes sponsorId, ownId;
    uint16_t sw = ReadHead(context, reader, at, algorithm);
    if (sw == 0) sw = ReadPoint(reader, sponsorKey);
    if (sw == 0) sw = ReadPoint(reader, sponsorTemporary);
    if (sw == 0) sw = ReadId(reader, sponsorId);
    if (sw == 0) sw = ReadId(reader, ownId);
    if (sw == 0 && reader.Remaining() != 0) sw = SW_WRONG_LENGTH;
    if (sw != 0) return Sw(sw);

    OwnKeys own;
    key_material::Secret r, key;
    uint8_t temporary[kPoint];
    Bytes zSponsor, zResponder;
    if (!ReadOwnKeys(*at.container, own) ||
        !key_exchange::NewTemporaryKey(context.state.agreements.nextTemporaryKeyForTest, r.bytes,
                                       temporary) ||
        !key_exchange::IdentityHash(sponsorId, sponsorKey, zSponsor) ||
        !key_exchange::IdentityHash(ownId, own.point, zResponder) ||
        !key_exchange::AgreedKey(own.d.bytes, r.bytes, temporary, sponsorKey, sponsorTemporary,
                                 zSponsor, zResponder, key.bytes)) {
        return Sw(SW_WRONG_DATA);
    }
    const uint16_t reference =
        context.state.sessionKeys.Add(at.appId, at.containerId, algorithm, key.bytes);
    return AgreementAnswer(temporary, reference);
}

Answer GenKeyWithEcc(Context& context, const Command& command) {
    FieldReader reader(command.data);
    Location at;
    uint32_t algorithm = 0;
    uint8_t responderKey[kPoint], responderTemporary[kPoint];
    Bytes responderId;
    uint16_t sw = ReadHead(context, reader, at, algorithm);
    if (sw == 0) sw = ReadPoint(reader, responderKey);
    if (sw == 0) sw = ReadPoint(reader, responderTemporary);
    if (sw == 0) sw = ReadId(reader, responderId);
    if (sw == 0 && reader.Remaining() != 0) sw = SW_WRONG_LENGTH;
    if (sw != 0) return Sw(sw);
    CardPendingAgreement* pending = context.state.agreements.Find(at.appId, at.containerId);
    if (pending == nullptr) return Sw(SW_CONDITIONS_NOT_SATISFIED);

    OwnKeys own;
    key_material::Secret key;
    Bytes zSponsor, zResponder;
    if (!ReadOwnKeys(*at.container, own) ||
        !key_exchange::IdentityHash(pending->id, own.point, zSponsor) ||
        !key_exchange::IdentityHash(responderId, responderKey, zResponder) ||
        !key_exchange::AgreedKey(own.d.bytes, pending->temporaryPrivate, pending->temporaryPoint,
                                 responderKey, responderTemporary, zSponsor, zResponder,
                                 key.bytes)) {
        return Sw(SW_WRONG_DATA);
    }
    context.state.agreements.Forget(at.appId, at.containerId);
    return ReferenceAnswer(
        context.state.sessionKeys.Add(at.appId, at.containerId, algorithm, key.bytes));
}

}  // namespace

bool HandleAgreementCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x82:
            answer = GenAgreementData(context, command);
            return true;
        case 0x84:
            answer = GenAgreementDataAndKey(context, command);
            return true;
        case 0x86:
            answer = GenKeyWithEcc(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
