// Scalar multiplication on the recommended SM2 curve: the BIGNUM interface of sm2_fast.h over
// the fixed-width path of sm2p256.h.
#include "crypto/sm2/sm2_fast.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256.h"
#include "platform/fork_guard.h"

namespace sm2fast {

// The recommended curve's parameters, to recognise it.
struct Tables {
  // Null matters here: BN_hex2bn allocates a number when its target is null, and BN_free ignores
  // null, so a half-filled set can still be released.
  BIGNUM* p = nullptr;
  BIGNUM* a = nullptr;
  BIGNUM* b = nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* h = nullptr;
  BIGNUM* gx = nullptr;
  BIGNUM* gy = nullptr;
};

namespace {

// Accepts null, and also a set whose later fields are still null because building stopped midway.
void FreeTables(Tables* t) {
  if (t == nullptr) return;
  for (BIGNUM* v : {t->p, t->a, t->b, t->n, t->h, t->gx, t->gy}) BN_free(v);
  delete t;
}

// BN_hex2bn returns 0 on failure, which ends the chain and leaves the remaining fields null. The
// caller then releases what was built with FreeTables.
bool BuildTables(Tables* t) {
  return BN_hex2bn(&t->p, kSm2CurveP) && BN_hex2bn(&t->a, kSm2CurveA) && BN_hex2bn(&t->b, kSm2CurveB) &&
         BN_hex2bn(&t->n, kSm2CurveN) && BN_hex2bn(&t->h, kSm2CurveH) && BN_hex2bn(&t->gx, kSm2CurveGx) &&
         BN_hex2bn(&t->gy, kSm2CurveGy);
}

std::mutex g_build_mutex;
[[maybe_unused]] const bool g_build_mutex_at_fork = (AddForkLeafMutex(g_build_mutex), true);
// Set once by Recommended and never replaced or freed, so a pointer handed out stays valid for the
// life of the process.
std::atomic<const Tables*> g_tables{nullptr};

// A non-negative value of at most 256 bits into 32 bytes (BN_bn2binpad does not follow the
// value's bits, only its width).
bool Scalar(const BIGNUM* k, uint8_t out[32]) {
  // The sign needs its own test because BN_bn2binpad writes only the magnitude. 2^256 itself has
  // 257 bits and is refused.
  return !BN_is_negative(k) && BN_num_bits(k) <= 256 && BN_bn2binpad(k, out, 32) == 32;
}

// An affine coordinate reduced modulo p into 32 bytes.
bool Coordinate(const Tables* t, const BIGNUM* v, uint8_t out[32], BN_CTX* ctx) {
  BN_CTX_start(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  // BN_nnmod gives a result from 0 to p - 1 for negative input too: -1 becomes p - 1.
  const bool ok = r != nullptr && BN_nnmod(r, v, t->p, ctx) && BN_bn2binpad(r, out, 32) == 32;
  BN_CTX_end(ctx);
  return ok;
}

// The point at infinity has no affine coordinates, so x and y are left untouched unless the
// outcome is kPoint.
Result Output(sm2p256::Outcome o, const uint8_t xb[32], const uint8_t yb[32], BIGNUM* x, BIGNUM* y) {
  if (o != sm2p256::kPoint) return o == sm2p256::kInfinity ? kInfinity : kFailed;
  return BN_bin2bn(xb, 32, x) != nullptr && BN_bin2bn(yb, 32, y) != nullptr ? kPoint : kFailed;
}

}  // namespace

const Tables* Recommended() {
  // Fast path without the lock: the acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the finished numbers.
  const Tables* t = g_tables.load(std::memory_order_acquire);
  if (t != nullptr) return t;
  std::lock_guard<std::mutex> lock(g_build_mutex);
  // Another thread may have built the tables while this one waited for the lock.
  t = g_tables.load(std::memory_order_acquire);
  if (t != nullptr) return t;
  Tables* built = new (std::nothrow) Tables;
  if (built == nullptr || !BuildTables(built)) {
    // Nothing is published on failure, so a later call tries again.
    FreeTables(built);
    return nullptr;
  }
  g_tables.store(built, std::memory_order_release);
  return built;
}

const Tables* ForCurve(const EcCurve* curve, const EcPoint* G) {
  if (curve == nullptr || G == nullptr) return nullptr;
  const Tables* t = Recommended();
  if (t == nullptr) return nullptr;
  // X and Y are compared as affine coordinates, hence the demand that Z is one. The same base
  // point in another projective form gives null.
  if (BN_cmp(curve->p, t->p) != 0 || BN_cmp(curve->a, t->a) != 0 || BN_cmp(curve->b, t->b) != 0 ||
      BN_cmp(curve->n, t->n) != 0 || BN_cmp(curve->h, t->h) != 0 || BN_cmp(G->X, t->gx) != 0 ||
      BN_cmp(G->Y, t->gy) != 0 || !BN_is_one(G->Z))
    return nullptr;
  return t;
}

Result MulBase(const Tables* t, const BIGNUM* k, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  (void)t;
  (void)ctx;
  uint8_t kb[32];
  uint8_t xb[32];
  uint8_t yb[32];
  Result r = kFailed;
  // When Scalar refuses k, r stays kFailed and x and y are not written.
  if (Scalar(k, kb)) r = Output(sm2p256::MulBase(kb, xb, yb), xb, yb, x, y);
  SecureWipe(kb, sizeof(kb));
  return r;
}

Result Mul(const Tables* t, const BIGNUM* k, const BIGNUM* px, const BIGNUM* py, BIGNUM* x,
           BIGNUM* y, BN_CTX* ctx) {
  uint8_t kb[32];
  uint8_t pxb[32];
  uint8_t pyb[32];
  uint8_t xb[32];
  uint8_t yb[32];
  Result r = kFailed;
  if (Scalar(k, kb) && Coordinate(t, px, pxb, ctx) && Coordinate(t, py, pyb, ctx))
    r = Output(sm2p256::Mul(kb, pxb, pyb, xb, yb), xb, yb, x, y);
  SecureWipe(kb, sizeof(kb));
  // The product of a secret scalar can itself be a shared secret, so its bytes are wiped along
  // with the scalar's.
  SecureWipe(xb, sizeof(xb));
  SecureWipe(yb, sizeof(yb));
  return r;
}

Result MulAdd(const Tables* t, const BIGNUM* s, const BIGNUM* u, const BIGNUM* px,
              const BIGNUM* py, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  // Public scalars: wider ones are reduced by the group order first.
  uint8_t sb[32];
  uint8_t ub[32];
  uint8_t pxb[32];
  uint8_t pyb[32];
  uint8_t xb[32];
  uint8_t yb[32];
  BN_CTX_start(ctx);
  BIGNUM* rs = BN_CTX_get(ctx);
  BIGNUM* ru = BN_CTX_get(ctx);
  // Once one BN_CTX_get fails, the later ones return null too, so testing ru also covers rs.
  bool ok = ru != nullptr && !BN_is_negative(s) && !BN_is_negative(u);
  // A scalar of up to 256 bits is copied as it is, even at or above n, since the fixed-width code
  // takes any value below 2^256. Only one of 257 bits or more is reduced.
  ok = ok && (BN_num_bits(s) <= 256 ? BN_copy(rs, s) != nullptr : BN_nnmod(rs, s, t->n, ctx) == 1);
  ok = ok && (BN_num_bits(u) <= 256 ? BN_copy(ru, u) != nullptr : BN_nnmod(ru, u, t->n, ctx) == 1);
  // Must run before BN_CTX_end, which gives rs and ru back to the context.
  ok = ok && Scalar(rs, sb) && Scalar(ru, ub) && Coordinate(t, px, pxb, ctx) && Coordinate(t, py, pyb, ctx);
  BN_CTX_end(ctx);
  if (!ok) return kFailed;
  return Output(sm2p256::MulAdd(sb, ub, pxb, pyb, xb, yb), xb, yb, x, y);
}

}  // namespace sm2fast
