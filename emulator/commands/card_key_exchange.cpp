/*
 * Computes the SM2 key exchange for either side and holds a sponsor's unfinished exchanges between
 * its two commands. NewTemporaryKey supplies r and R, IdentityHash the two Z values, and AgreedKey
 * joins them with the long-term key and the peer's points into the session key. The arithmetic
 * keeps no state: each function builds its own group and context, and owning pointers free them on
 * every exit. CardAgreements is the only store, keyed by application and container, and its
 * entries wipe r whenever they are overwritten or destroyed.
 */
#include "emulator/commands/card_key_exchange.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "emulator/commands/card_command.h"

namespace card {
namespace key_exchange {
namespace {

constexpr int kHalfBits = 127;   // w = ceil(ceil(log2 n) / 2) - 1 for the 256-bit order

struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
// Points and numbers here can be secret (d, r, the shared point), so the clearing variants
// overwrite them before the memory is freed.
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct CtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Group Sm2Group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2)); }
Bn NewBn() { return Bn(BN_new()); }
Bn BnOf(const uint8_t* bytes, size_t size) {
    return Bn(BN_bin2bn(bytes, static_cast<int>(size), nullptr));
}

// Null for bytes that do not decode, for infinity and for a point off the curve. The peer's points
// pass through here before a secret scalar multiplies them, since off the curve the result could
// give away parts of that scalar.
Point PointOf(const EC_GROUP* group, const uint8_t point[kPoint], BN_CTX* ctx) {
    Point result(EC_POINT_new(group));
    if (!result || EC_POINT_oct2point(group, result.get(), point, kPoint, ctx) != 1 ||
        EC_POINT_is_at_infinity(group, result.get()) || !EC_POINT_is_on_curve(group, result.get(), ctx)) {
        return nullptr;
    }
    return result;
}

// x̄ of a point given as 04 || X || Y.
Bn XBar(const uint8_t point[kPoint]) {
    // The leading 04 is stepped over, leaving the 32 bytes of X. For x = 2^200 + 5 the mask leaves
    // 5 and the set bit makes 2^127 + 5.
    Bn x = BnOf(point + 1, kScalar);
    if (!x || BN_mask_bits(x.get(), kHalfBits) != 1 || BN_set_bit(x.get(), kHalfBits) != 1)
        return nullptr;
    return x;
}

// Hashes the parts in order as one message. Failures collect in `ok`, so the context is freed at a
// single place; `digest` has 32 bytes even after a failure, so callers must go by the result.
bool Sm3(const std::vector<const Bytes*>& parts, Bytes& digest) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return false;
    digest.assign(32, 0);
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sm3(), nullptr) == 1;
    for (const Bytes* part : parts) ok = ok && EVP_DigestUpdate(ctx, part->data(), part->size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == 32;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Pads on the left to 32 bytes, so that 1 becomes 31 zeros and 01. The hashes need this fixed
// width: dropping a leading zero would shift all that follows and change the digest. Empty when
// the value does not fit.
Bytes Fixed(const BIGNUM* value) {
    Bytes out(kScalar, 0);
    if (BN_bn2binpad(value, out.data(), static_cast<int>(kScalar)) != static_cast<int>(kScalar))
        out.clear();
    return out;
}

}  // namespace

bool OnCurve(const uint8_t point[kPoint]) {
    Group group = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    // A failed allocation gives false too, just like a bad point.
    return group && ctx && PointOf(group.get(), point, ctx.get()) != nullptr;
}

bool NewTemporaryKey(Bytes& forced, Bytes& r, uint8_t point[kPoint]) {
    Group group = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    if (!group || !ctx) return false;
    // The order belongs to the group and must not be freed; it is valid only as long as `group`
    // lives.
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    Bn value = NewBn();
    if (!value) return false;
    // A forced value is used up even when the range check then refuses it. One of another length
    // is ignored, stays where it is, and r is drawn at random.
    if (forced.size() == kScalar) {
        value = BnOf(forced.data(), forced.size());
        WipeBytes(forced);
        forced.clear();
        if (!value || BN_is_zero(value.get()) || BN_cmp(value.get(), order) >= 0) return false;
    } else {
        // BN_priv_rand_range draws from 0 to n-1, so zero is drawn again; it would make R the
        // point at infinity, which has no 65-byte form.
        do {
            if (BN_priv_rand_range(value.get(), order) != 1) return false;
        } while (BN_is_zero(value.get()));
    }
    // The scalar goes into EC_POINT_mul's generator argument and the point argument stays null, so
    // the product is r·G.
    Point temporary(EC_POINT_new(group.get()));
    if (!temporary ||
        EC_POINT_mul(group.get(), temporary.get(), value.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), temporary.get(), POINT_CONVERSION_UNCOMPRESSED, point,
                           kPoint, ctx.get()) != kPoint) {
        return false;
    }
    // Padded to 32 bytes even when r is small, because AgreedKey refuses any other length.
    r = Fixed(value.get());
    return r.size() == kScalar;
}

bool IdentityHash(const Bytes& id, const uint8_t point[kPoint], Bytes& z) {
    // 8191 bytes are 65528 bits, which still fit the 16-bit length; 8192 would wrap to 0.
    if (id.empty() || id.size() > kIdMax) return false;
    Group group = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    Bn p = NewBn(), a = NewBn(), b = NewBn(), gx = NewBn(), gy = NewBn();
    if (!group || !ctx || !p || !a || !b || !gx || !gy ||
        EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                        gx.get(), gy.get(), ctx.get()) != 1) {
        return false;
    }
    // The length is hashed in bits, high byte first: a 16-byte ID gives 00 80.
    const size_t bits = id.size() * 8;
    const Bytes entl{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    const Bytes fa = Fixed(a.get()), fb = Fixed(b.get()), fgx = Fixed(gx.get()),
                fgy = Fixed(gy.get());
    // X lies at bytes 1 to 32 and Y at 33 to 64. They are hashed as given, with no test here that
    // the point is on the curve.
    const Bytes px(point + 1, point + 1 + kScalar), py(point + 1 + kScalar, point + kPoint);
    return Sm3({&entl, &id, &fa, &fb, &fgx, &fgy, &px, &py}, z);
}

// Both sides reach the same point because each one's t is the scalar behind the other's sum. With
// toy numbers d=2, r=3, x̄=5, one side has t = 17; the peer's d=1, r=4, x̄=6 make the sum 25·G, so
// shared is 425·G. The peer multiplies 17·G by 25 and gets the same.
bool AgreedKey(const Bytes& d, const Bytes& r, const uint8_t ownTemporary[kPoint],
               const uint8_t peerKey[kPoint], const uint8_t peerTemporary[kPoint],
               const Bytes& zSponsor, const Bytes& zResponder, Bytes& key) {
    Group group = Sm2Group();
    BnCtx ctx(BN_CTX_new());
    if (!group || !ctx || d.size() != kScalar || r.size() != kScalar) return false;
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    Point peer = PointOf(group.get(), peerKey, ctx.get());
    Point peerTemp = PointOf(group.get(), peerTemporary, ctx.get());
    // Each temporary point gives its own x̄: ours weights r inside t, the peer's weights R' inside
    // the sum. Swapping them would give a different key from the peer's.
    Bn ownBar = XBar(ownTemporary), peerBar = XBar(peerTemporary);
    Bn dValue = BnOf(d.data(), d.size()), rValue = BnOf(r.data(), r.size());
    Bn t = NewBn();
    Point sum(EC_POINT_new(group.get())), shared(EC_POINT_new(group.get()));
    Bn x = NewBn(), y = NewBn();
    // t = (d + x̄·r) mod n; shared = [t](P + [x̄']R').
    if (!peer || !peerTemp || !ownBar || !peerBar || !dValue || !rValue || !t || !sum ||
        !shared || !x || !y ||
        BN_mod_mul(t.get(), ownBar.get(), rValue.get(), order, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), dValue.get(), order, ctx.get()) != 1 ||
        EC_POINT_mul(group.get(), sum.get(), nullptr, peerTemp.get(), peerBar.get(), ctx.get()) != 1 ||
        EC_POINT_add(group.get(), sum.get(), sum.get(), peer.get(), ctx.get()) != 1 ||
        EC_POINT_mul(group.get(), shared.get(), nullptr, sum.get(), t.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), shared.get()) ||
        EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), y.get(), ctx.get()) != 1) {
        return false;
    }
    Bytes fx = Fixed(x.get()), fy = Fixed(y.get());
    const Bytes counter{0, 0, 0, 1};   // one SM3 block covers the 16 bytes asked
    Bytes block;
    const bool ok = fx.size() == kScalar && fy.size() == kScalar &&
                    Sm3({&fx, &fy, &zSponsor, &zResponder, &counter}, block);
    WipeBytes(fx);
    WipeBytes(fy);
    if (!ok) return false;
    // Only the first 16 of the 32 digest bytes become the key; the block is wiped as a whole
    // because it contains a copy of them.
    key.assign(block.begin(), block.begin() + kAgreedKey);
    WipeBytes(block);
    return true;
}

}  // namespace key_exchange
}  // namespace card

// The old r is wiped before the move, which would otherwise release its storage unwiped. The
// self-check matters for the same reason: without it, assigning an entry to itself would erase its
// own r.
CardPendingAgreement& CardPendingAgreement::operator=(CardPendingAgreement&& other) noexcept {
    if (this != &other) {
        card::WipeBytes(temporaryPrivate);
        appId = other.appId;
        containerId = other.containerId;
        temporaryPrivate = std::move(other.temporaryPrivate);
        std::copy(other.temporaryPoint, other.temporaryPoint + 65, temporaryPoint);
        id = std::move(other.id);
        other.temporaryPrivate.clear();
    }
    return *this;
}

CardPendingAgreement::~CardPendingAgreement() { card::WipeBytes(temporaryPrivate); }

void CardAgreements::Put(CardPendingAgreement agreement) {
    // Dropping the earlier entry first keeps at most one per container, so Find's first match is
    // the only one.
    Forget(agreement.appId, agreement.containerId);
    pending_.push_back(std::move(agreement));
}

// The pointer leads into the vector, so it holds only until the next Put, Forget,
// ForgetApplication or Clear. Null when the container has nothing pending.
CardPendingAgreement* CardAgreements::Find(uint16_t appId, uint16_t containerId) {
    for (CardPendingAgreement& agreement : pending_) {
        if (agreement.appId == appId && agreement.containerId == containerId) return &agreement;
    }
    return nullptr;
}

void CardAgreements::Forget(uint16_t appId, uint16_t containerId) {
    // remove_if moves the survivors forward by move assignment and erase destroys the tail; both
    // wipe the r they replace or drop.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const CardPendingAgreement& a) {
                                      return a.appId == appId && a.containerId == containerId;
                                  }),
                   pending_.end());
}

// Run when an application is deleted, so that a later one given the same id cannot find its
// entries.
void CardAgreements::ForgetApplication(uint16_t appId) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const CardPendingAgreement& a) { return a.appId == appId; }),
                   pending_.end());
}

void CardAgreements::Clear() {
    // Each entry's destructor wipes its r; the test key sits outside the list and needs its own
    // wipe.
    pending_.clear();
    card::WipeBytes(nextTemporaryKeyForTest);
    nextTemporaryKeyForTest.clear();
}
