#pragma once
// The emulated card's SM2 key exchange (sponsor A, responder B) without the optional
// confirmation hashes, and the first steps it waits on. The sponsor's first step leaves its
// temporary key pending in its container until the final step uses it; the responder runs its
// whole step in one command.
//
// Both sides compute, with their own private key d, temporary key r and R = r·G, and the peer's
// public key P and temporary key R':
//   x̄ = 2^127 + (x mod 2^127) of a point's x coordinate,
//   (x, y) = [(d + x̄(R)·r) mod n](P + x̄(R')·R')   (the cofactor is 1),
//   K = KDF(x || y || Z_A || Z_B, 128 bits),  Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP)
// with the SM3 counter KDF. OpenSSL's EC_POINT arithmetic on the SM2 group and EVP SM3 only.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace card {
namespace key_exchange {

using Bytes = std::vector<uint8_t>;

constexpr size_t kScalar = 32;
constexpr size_t kPoint = 65;        // 04 || X || Y
constexpr size_t kAgreedKey = 16;    // klen 128
constexpr size_t kIdMax = 8191;      // ENTL, the ID's bit length, travels in 16 bits

// 04 || X || Y of a point on the SM2 curve (not the point at infinity).
bool OnCurve(const uint8_t point[kPoint]);
// A temporary key: r in 1..n-1 and R = r·G. `forced`, when it holds 32 bytes, is taken as r
// (and wiped); otherwise r is random.
bool NewTemporaryKey(Bytes& forced, Bytes& r, uint8_t point[kPoint]);
// Z of an ID and a public key.
bool IdentityHash(const Bytes& id, const uint8_t point[kPoint], Bytes& z);
// K of one side: its private key d, temporary r and R, the peer's P and R', and Z_A, Z_B in
// that order whichever side computes.
bool AgreedKey(const Bytes& d, const Bytes& r, const uint8_t ownTemporary[kPoint],
               const uint8_t peerKey[kPoint], const uint8_t peerTemporary[kPoint],
               const Bytes& zSponsor, const Bytes& zResponder, Bytes& key);

}  // namespace key_exchange
}  // namespace card

// A sponsor's first step, waiting for the final step of its container.
struct CardPendingAgreement {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    std::vector<uint8_t> temporaryPrivate;   // r (wiped)
    uint8_t temporaryPoint[65] = {};         // R
    std::vector<uint8_t> id;                 // the sponsor's ID

    CardPendingAgreement() = default;
    CardPendingAgreement(const CardPendingAgreement&) = delete;
    CardPendingAgreement& operator=(const CardPendingAgreement&) = delete;
    CardPendingAgreement(CardPendingAgreement&& other) noexcept = default;
    CardPendingAgreement& operator=(CardPendingAgreement&& other) noexcept;   // wipes r first
    ~CardPendingAgreement();
};

// The pending first steps, one per container: a later first step replaces an earlier one (the
// final step's command names no agreement, only its container). Volatile, like session keys.
class CardAgreements {
public:
    void Put(CardPendingAgreement agreement);
    CardPendingAgreement* Find(uint16_t appId, uint16_t containerId);
    void Forget(uint16_t appId, uint16_t containerId);
    void ForgetApplication(uint16_t appId);
    void Clear();

    // Test seam: 32 bytes here are the temporary private key of the next agreement step (used
    // once, then wiped), so that a test can compute the exchange on its own.
    std::vector<uint8_t> nextTemporaryKeyForTest;

private:
    std::vector<CardPendingAgreement> pending_;
};
