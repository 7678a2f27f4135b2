// The SM2 cores: encryption, decryption, signing and verification on numbers and points.
#include "crypto/sm2/sm2_core.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2_fast.h"
#include "crypto/sm2/sm2_random.h"
#include "crypto/sm2/sm2_sm3.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"

namespace {

using sm2fast::kFailed;
using sm2fast::kInfinity;
using sm2fast::kPoint;
using sm2fast::Result;

constexpr int kWidth = 32;
// Fresh draws of k before an operation gives up (a working source needs more than one only
// with negligible probability).
constexpr int kMaxDraws = 64;

// One context for the whole operation, released (and its values cleared) at the end.
class OpContext {
 public:
  OpContext() : ctx_(BN_CTX_secure_new()) {
    if (ctx_ != nullptr) BN_CTX_start(ctx_);
  }
  ~OpContext() {
    if (ctx_ != nullptr) {
      BN_CTX_end(ctx_);
      BN_CTX_free(ctx_);
    }
  }
  OpContext(const OpContext&) = delete;
  OpContext& operator=(const OpContext&) = delete;
  BN_CTX* get() const { return ctx_; }
  BIGNUM* Get() { return ctx_ != nullptr ? BN_CTX_get(ctx_) : nullptr; }

 private:
  BN_CTX* ctx_;
};

// Point multiplications of one operation: the fast path on the recommended curve, the generic
// routines on any other.
class CurveOps {
 public:
  CurveOps(const EcCurve* curve, const EcPoint* G, BN_CTX* ctx)
      : curve_(curve), G_(G), ctx_(ctx), fast_(sm2fast::ForCurve(curve, G)) {}

  // (x, y) = [k]G.
  Result MulBase(const BIGNUM* k, BIGNUM* x, BIGNUM* y) {
    if (fast_ != nullptr) return sm2fast::MulBase(fast_, k, x, y, ctx_);
    return Generic(k, G_, nullptr, nullptr, x, y);
  }
  // (x, y) = [k](px, py).
  Result Mul(const BIGNUM* k, const BIGNUM* px, const BIGNUM* py, BIGNUM* x, BIGNUM* y) {
    if (fast_ != nullptr) return sm2fast::Mul(fast_, k, px, py, x, y, ctx_);
    EcPoint* P = Affine(px, py);
    const Result r = P != nullptr ? Generic(k, P, nullptr, nullptr, x, y) : kFailed;
    EcPointFree(P);
    return r;
  }
  // (x, y) = [s]G + [u](px, py).
  Result MulAdd(const BIGNUM* s, const BIGNUM* u, const BIGNUM* px, const BIGNUM* py, BIGNUM* x,
                BIGNUM* y) {
    if (fast_ != nullptr) return sm2fast::MulAdd(fast_, s, u, px, py, x, y, ctx_);
    EcPoint* P = Affine(px, py);
    const Result r = P != nullptr ? Generic(s, G_, u, P, x, y) : kFailed;
    EcPointFree(P);
    return r;
  }
  // [h](px, py) is not the point at infinity (always so with cofactor 1 for a point on the
  // curve of prime order n).
  Result CofactorCheck(const BIGNUM* px, const BIGNUM* py) {
    if (BN_is_one(curve_->h)) return kPoint;
    BN_CTX_start(ctx_);
    BIGNUM* x = BN_CTX_get(ctx_);
    BIGNUM* y = BN_CTX_get(ctx_);
    const Result r = y != nullptr ? Mul(curve_->h, px, py, x, y) : kFailed;
    BN_CTX_end(ctx_);
    return r;
  }
  // A point read from outside: on the curve and of order n.
  bool Valid(const BIGNUM* px, const BIGNUM* py) {
    if (fast_ == nullptr) {
      EcPoint* P = Affine(px, py);
      const bool ok = P != nullptr && EcPointCheck(curve_, P) == 1;
      EcPointFree(P);
      return ok;
    }
    // Cofactor 1 and prime n: every point on the curve but infinity has order n.
    BN_CTX_start(ctx_);
    BIGNUM* lhs = BN_CTX_get(ctx_);
    BIGNUM* rhs = BN_CTX_get(ctx_);
    BIGNUM* t = BN_CTX_get(ctx_);
    const BIGNUM* p = curve_->p;
    bool ok = t != nullptr && BN_mod_sqr(rhs, px, p, ctx_) && BN_mod_mul(rhs, rhs, px, p, ctx_) &&
              BN_mod_mul(t, curve_->a, px, p, ctx_) && BN_mod_add(rhs, rhs, t, p, ctx_) &&
              BN_mod_add(rhs, rhs, curve_->b, p, ctx_) && BN_mod_sqr(lhs, py, p, ctx_) &&
              BN_cmp(lhs, rhs) == 0;
    BN_CTX_end(ctx_);
    return ok;
  }

 private:
  EcPoint* Affine(const BIGNUM* px, const BIGNUM* py) {
    EcPoint* P = EcPointNew();
    if (P == nullptr) return nullptr;
    if (!BN_copy(P->X, px) || !BN_copy(P->Y, py) || !BN_one(P->Z)) {
      EcPointFree(P);
      return nullptr;
    }
    return P;
  }
  // [k]P (+ [u]Q when Q is given) on the generic routines, affine.
  Result Generic(const BIGNUM* k, const EcPoint* P, const BIGNUM* u, const EcPoint* Q, BIGNUM* x,
                 BIGNUM* y) {
    EcPoint* R = EcPointNew();
    EcPoint* S = EcPointNew();
    Result r = kFailed;
    bool ok = R != nullptr && S != nullptr && EcPointMul(curve_, R, k, P);
    if (ok && Q != nullptr) ok = EcPointMul(curve_, S, u, Q) && EcPointAdd(curve_, R, R, S);
    if (ok) {
      if (EcPointIsInfinity(curve_, R)) {
        r = kInfinity;
      } else if (EcPointToAffine(curve_, R, S) && BN_copy(x, S->X) && BN_copy(y, S->Y)) {
        r = kPoint;
      }
    }
    EcPointFree(R);
    EcPointFree(S);
    return r;
  }

  const EcCurve* curve_;
  const EcPoint* G_;
  BN_CTX* ctx_;
  const sm2fast::Tables* fast_;
};

// k in 1 to n - 1 from 32 bytes of the nonce source taken modulo n. 1 drawn, 0 drawn zero
// (draw again), -1 the source or a big-number operation failed.
int DrawScalar(BIGNUM* k, const BIGNUM* n, BN_CTX* ctx) {
  uint8_t bytes[kWidth];
  if (Sm2DrawNonce(bytes, sizeof(bytes)) != 0) return -1;
  const bool ok = BN_bin2bn(bytes, sizeof(bytes), k) != nullptr && BN_nnmod(k, k, n, ctx);
  SecureWipe(bytes, sizeof(bytes));
  if (!ok) return -1;
  return BN_is_zero(k) ? 0 : 1;
}

// A secret scalar of at most 256 bits as 32 bytes for the fixed-width path (BN_bn2binpad
// follows the value's width, not its bits); false for a wider or negative value.
bool SecretBytes(const BIGNUM* v, uint8_t out[kWidth]) {
  return !BN_is_negative(v) && BN_num_bits(v) <= 8 * kWidth && BN_bn2binpad(v, out, kWidth) == kWidth;
}

// Both answers are public (an all-zero key stream or a wrong tag refuses the operation), so
// they are declassified for the constant-time check before anything branches on them.
bool AllZero(const uint8_t* data, uint32_t length) {
  uint8_t acc = 0;
  for (uint32_t i = 0; i < length; ++i) acc |= data[i];
  sm2p256::Declassify(&acc, sizeof(acc));
  return acc == 0;
}

bool EqualConstantTime(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint8_t diff = 0;
  for (uint32_t i = 0; i < length; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  sm2p256::Declassify(&diff, sizeof(diff));
  return diff == 0;
}

// x2 || y2 at 32 bytes each; false when a value is too wide.
bool SharedPoint(const BIGNUM* x2, const BIGNUM* y2, uint8_t out[2 * kWidth]) {
  return BnToFixedBytes(x2, kWidth, out) >= 0 && BnToFixedBytes(y2, kWidth, out + kWidth) >= 0;
}

// C3 / u = SM3(x2 || M || y2).
void Tag(const uint8_t xy[2 * kWidth], const uint8_t* m, uint32_t length, uint8_t out[32]) {
  Sm2Sm3Context ctx;
  Sm2Sm3Init(&ctx);
  Sm2Sm3Update(&ctx, xy, kWidth);
  Sm2Sm3Update(&ctx, m, length);
  Sm2Sm3Update(&ctx, xy + kWidth, kWidth);
  Sm2Sm3Final(&ctx, out);
}

}  // namespace

int Sm2EncryptCore(const EcCurve* curve, const EcPoint* G, const uint8_t* message,
                   uint32_t messageLength, const EcPoint* PB, uint8_t* output) {
  if (curve == nullptr || G == nullptr || PB == nullptr || message == nullptr || output == nullptr ||
      messageLength == 0 || messageLength > kSm2MaxMessageLength)
    return 1;
  OpContext op;
  BIGNUM* k = op.Get();
  BIGNUM* x1 = op.Get();
  BIGNUM* y1 = op.Get();
  BIGNUM* x2 = op.Get();
  BIGNUM* y2 = op.Get();
  BIGNUM* px = op.Get();
  BIGNUM* py = op.Get();
  if (py == nullptr) return 1;
  BN_set_flags(k, BN_FLG_CONSTTIME);
  CurveOps ops(curve, G, op.get());
  if (!BN_nnmod(px, PB->X, curve->p, op.get()) || !BN_nnmod(py, PB->Y, curve->p, op.get()))
    return 1;
  if (ops.CofactorCheck(px, py) != kPoint) return 1;
  uint8_t xy[2 * kWidth];
  uint8_t* c2 = output + 1 + 2 * kWidth;
  int result = 1;
  const bool fast = sm2fast::ForCurve(curve, G) != nullptr;
  uint8_t kb[kWidth];
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    if (fast) {
      // k stays in fixed-width form, reduced and used in constant time.
      uint8_t xb[kWidth], yb[kWidth], pxb[kWidth], pyb[kWidth];
      if (Sm2DrawNonce(kb, sizeof(kb)) != 0) break;
      if (!sm2p256::ReduceScalar(kb)) continue;
      if (sm2p256::MulBase(kb, xb, yb) != sm2p256::kPoint || !BN_bin2bn(xb, kWidth, x1) ||
          !BN_bin2bn(yb, kWidth, y1))
        break;
      if (BN_bn2binpad(px, pxb, kWidth) != kWidth || BN_bn2binpad(py, pyb, kWidth) != kWidth ||
          sm2p256::Mul(kb, pxb, pyb, xb, yb) != sm2p256::kPoint)
        break;
      const bool ok = BN_bin2bn(xb, kWidth, x2) && BN_bin2bn(yb, kWidth, y2);
      SecureWipe(xb, sizeof(xb));
      SecureWipe(yb, sizeof(yb));
      if (!ok) break;
    } else {
      const int drawn = DrawScalar(k, curve->n, op.get());
      if (drawn < 0) break;
      if (drawn == 0) continue;
      if (ops.MulBase(k, x1, y1) != kPoint) break;
      // [k]PB (cofactor 1 on the curves this engine installs; [h] was checked above).
      if (ops.Mul(k, px, py, x2, y2) != kPoint) break;
    }
    if (!SharedPoint(x2, y2, xy)) break;
    if (Sm2Kdf(c2, messageLength, xy, sizeof(xy)) != 0) break;
    if (AllZero(c2, messageLength)) continue;
    output[0] = 0x04;
    if (BnToFixedBytes(x1, kWidth, output + 1) < 0 || BnToFixedBytes(y1, kWidth, output + 1 + kWidth) < 0)
      break;
    Tag(xy, message, messageLength, c2 + messageLength);
    for (uint32_t i = 0; i < messageLength; ++i) c2[i] ^= message[i];
    result = 0;
    break;
  }
  SecureWipe(xy, sizeof(xy));
  SecureWipe(kb, sizeof(kb));
  if (result != 0) SecureWipe(output, static_cast<size_t>(messageLength) + kSm2CiphertextOverhead);
  return result;
}

int Sm2EncryptCoreRecommended(const uint8_t* message, uint32_t messageLength,
                              const uint8_t publicKey[64], uint8_t* output) {
  if (publicKey == nullptr || message == nullptr || output == nullptr || messageLength == 0 ||
      messageLength > kSm2MaxMessageLength)
    return 1;
  const uint8_t* px = publicKey;
  const uint8_t* py = publicKey + kWidth;
  uint8_t xy[2 * kWidth];
  uint8_t kb[kWidth];
  uint8_t* c2 = output + 1 + 2 * kWidth;
  int result = 1;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    // k stays in fixed-width form, reduced and used in constant time. C1 = [k]G is written in
    // place; Mul refuses a key off the curve (coordinates taken modulo p, as the generic path
    // does), and with cofactor 1 every other point but infinity has order n.
    if (Sm2DrawNonce(kb, sizeof(kb)) != 0) break;
    if (!sm2p256::ReduceScalar(kb)) continue;
    if (sm2p256::MulBase(kb, output + 1, output + 1 + kWidth) != sm2p256::kPoint) break;
    if (sm2p256::Mul(kb, px, py, xy, xy + kWidth) != sm2p256::kPoint) break;
    if (Sm2Kdf(c2, messageLength, xy, sizeof(xy)) != 0) break;
    if (AllZero(c2, messageLength)) continue;
    output[0] = 0x04;
    Tag(xy, message, messageLength, c2 + messageLength);
    for (uint32_t i = 0; i < messageLength; ++i) c2[i] ^= message[i];
    result = 0;
    break;
  }
  SecureWipe(xy, sizeof(xy));
  SecureWipe(kb, sizeof(kb));
  if (result != 0) SecureWipe(output, static_cast<size_t>(messageLength) + kSm2CiphertextOverhead);
  return result;
}

namespace {

// Plaintext from the shared point x2 || y2: KDF, C2 and the tag C3 compared in constant time.
int DecryptWithShared(const uint8_t xy[2 * kWidth], const uint8_t* ciphertext, uint32_t klen,
                      uint8_t* output) {
  const uint8_t* c2 = ciphertext + 1 + 2 * kWidth;
  const uint8_t* c3 = c2 + klen;
  uint8_t u[32];
  uint8_t* plain = new (std::nothrow) uint8_t[klen];
  int result = 1;
  if (plain != nullptr && Sm2Kdf(plain, klen, xy, 2 * kWidth) == 0 && !AllZero(plain, klen)) {
    for (uint32_t i = 0; i < klen; ++i) plain[i] ^= c2[i];
    Tag(xy, plain, klen, u);
    if (EqualConstantTime(u, c3, sizeof(u))) {
      std::memmove(output, plain, klen);
      result = 0;
    }
  }
  SecureWipe(u, sizeof(u));
  if (plain != nullptr) {
    SecureWipe(plain, klen);
    delete[] plain;
  }
  return result;
}

}  // namespace

int Sm2DecryptCoreRecommended(const uint8_t* ciphertext, uint32_t ciphertextLength,
                              const uint8_t d[32], uint8_t* output) {
  if (ciphertext == nullptr || d == nullptr || output == nullptr ||
      ciphertextLength <= static_cast<uint32_t>(kSm2CiphertextOverhead) || ciphertext[0] != 0x04)
    return 1;
  // [d]C1 in constant time on the key's bytes. Mul refuses a C1 off the curve (coordinates taken
  // modulo p, as the generic check does); with cofactor 1 every other point but infinity has
  // order n, so d needs no reduction.
  uint8_t xy[2 * kWidth];
  int result = 1;
  if (sm2p256::Mul(d, ciphertext + 1, ciphertext + 1 + kWidth, xy, xy + kWidth) == sm2p256::kPoint)
    result = DecryptWithShared(xy, ciphertext, ciphertextLength - kSm2CiphertextOverhead, output);
  SecureWipe(xy, sizeof(xy));
  return result;
}

int Sm2DecryptCore(const EcCurve* curve, const EcPoint* G, const uint8_t* ciphertext,
                   uint32_t ciphertextLength, const BIGNUM* d, uint8_t* output) {
  if (curve == nullptr || G == nullptr || ciphertext == nullptr || d == nullptr || output == nullptr ||
      ciphertextLength <= static_cast<uint32_t>(kSm2CiphertextOverhead) || ciphertext[0] != 0x04)
    return 1;
  const uint32_t klen = ciphertextLength - kSm2CiphertextOverhead;
  OpContext op;
  BIGNUM* dd = op.Get();
  BIGNUM* x1 = op.Get();
  BIGNUM* y1 = op.Get();
  BIGNUM* x2 = op.Get();
  BIGNUM* y2 = op.Get();
  if (y2 == nullptr) return 1;
  BN_set_flags(dd, BN_FLG_CONSTTIME);
  CurveOps ops(curve, G, op.get());
  if (!BN_bin2bn(ciphertext + 1, kWidth, x1) || !BN_bin2bn(ciphertext + 1 + kWidth, kWidth, y1))
    return 1;
  if (!ops.Valid(x1, y1) || ops.CofactorCheck(x1, y1) != kPoint) return 1;
  uint8_t db[kWidth];
  if (sm2fast::ForCurve(curve, G) != nullptr && SecretBytes(d, db)) {
    // [d]C1 in constant time; C1 has order n, so d needs no reduction.
    uint8_t xb[kWidth], yb[kWidth];
    const bool ok = sm2p256::Mul(db, ciphertext + 1, ciphertext + 1 + kWidth, xb, yb) == sm2p256::kPoint &&
                    BN_bin2bn(xb, kWidth, x2) && BN_bin2bn(yb, kWidth, y2);
    SecureWipe(db, sizeof(db));
    SecureWipe(xb, sizeof(xb));
    SecureWipe(yb, sizeof(yb));
    if (!ok) return 1;
  } else {
    if (!BN_nnmod(dd, d, curve->n, op.get())) return 1;
    if (ops.Mul(dd, x1, y1, x2, y2) != kPoint) return 1;
  }
  uint8_t xy[2 * kWidth];
  const int result = SharedPoint(x2, y2, xy) ? DecryptWithShared(xy, ciphertext, klen, output) : 1;
  SecureWipe(xy, sizeof(xy));
  return result;
}

int Sm2SignCore(const EcCurve* curve, const EcPoint* G, const uint8_t e[32], const BIGNUM* d,
                uint8_t output[64]) {
  if (curve == nullptr || G == nullptr || e == nullptr || d == nullptr || output == nullptr) return 1;
  uint8_t db[kWidth];
  if (sm2fast::ForCurve(curve, G) != nullptr && SecretBytes(d, db)) {
    const int rc = sm2p256::Sign(db, e, output);
    SecureWipe(db, sizeof(db));
    return rc;
  }
  OpContext op;
  BIGNUM* dd = op.Get();
  BIGNUM* inv = op.Get();  // (1 + d)^-1 mod n
  BIGNUM* k = op.Get();
  BIGNUM* E = op.Get();
  BIGNUM* x1 = op.Get();
  BIGNUM* y1 = op.Get();
  BIGNUM* r = op.Get();
  BIGNUM* s = op.Get();
  BIGNUM* t = op.Get();
  if (t == nullptr) return 1;
  BN_CTX* ctx = op.get();
  const BIGNUM* n = curve->n;
  for (BIGNUM* v : {dd, inv, k, s, t}) BN_set_flags(v, BN_FLG_CONSTTIME);
  if (!BN_nnmod(dd, d, n, ctx) || !BN_bin2bn(e, kWidth, E)) return 1;
  // d = 0 has no public key; d = n - 1 makes 1 + d non-invertible (s = 0 for every k).
  if (BN_is_zero(dd) || !BN_add(t, dd, BN_value_one()) || BN_cmp(t, n) == 0) return 1;
  if (BN_mod_inverse(inv, t, n, ctx) == nullptr) return 1;
  CurveOps ops(curve, G, ctx);
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    const int drawn = DrawScalar(k, n, ctx);
    if (drawn < 0) return 1;
    if (drawn == 0) continue;
    const Result kg = ops.MulBase(k, x1, y1);
    if (kg == kFailed) return 1;
    if (kg == kInfinity) continue;
    // r = (e + x1) mod n; again when r = 0 or r + k = n.
    if (!BN_mod_add(r, E, x1, n, ctx)) return 1;
    if (BN_is_zero(r)) continue;
    if (!BN_add(t, r, k)) return 1;
    if (BN_cmp(t, n) == 0) continue;
    // s = (k - r d) (1 + d)^-1 mod n; again when s = 0.
    if (!BN_mod_mul(t, r, dd, n, ctx) || !BN_mod_sub(t, k, t, n, ctx) || !BN_mod_mul(s, t, inv, n, ctx))
      return 1;
    if (BN_is_zero(s)) continue;
    if (BnToFixedBytes(r, kWidth, output) < 0 || BnToFixedBytes(s, kWidth, output + kWidth) < 0)
      return 1;
    return 0;
  }
  return 1;
}

int Sm2VerifyCore(const EcCurve* curve, const EcPoint* G, const uint8_t e[32],
                  const uint8_t signature[64], const EcPoint* PA) {
  if (curve == nullptr || G == nullptr || e == nullptr || signature == nullptr || PA == nullptr) return 1;
  OpContext op;
  BIGNUM* r = op.Get();
  BIGNUM* s = op.Get();
  BIGNUM* t = op.Get();
  BIGNUM* E = op.Get();
  BIGNUM* x1 = op.Get();
  BIGNUM* y1 = op.Get();
  BIGNUM* px = op.Get();
  BIGNUM* py = op.Get();
  if (py == nullptr) return 1;
  BN_CTX* ctx = op.get();
  const BIGNUM* n = curve->n;
  if (!BN_bin2bn(signature, kWidth, r) || !BN_bin2bn(signature + kWidth, kWidth, s) ||
      !BN_bin2bn(e, kWidth, E))
    return 1;
  if (BN_is_zero(r) || BN_cmp(r, n) >= 0 || BN_is_zero(s) || BN_cmp(s, n) >= 0) return 1;
  if (!BN_mod_add(t, r, s, n, ctx) || BN_is_zero(t)) return 1;
  if (!BN_nnmod(px, PA->X, curve->p, ctx) || !BN_nnmod(py, PA->Y, curve->p, ctx)) return 1;
  if (sm2fast::ForCurve(curve, G) != nullptr) {
    // x1 + e = r (mod n) with x1 below p < 2n: x1 is r - e mod n, or that plus n when below p.
    uint8_t sb[kWidth], tb[kWidth], pxb[kWidth], pyb[kWidth], cand[2][kWidth];
    if (!BN_mod_sub(x1, r, E, n, ctx) || BN_bn2binpad(s, sb, kWidth) != kWidth ||
        BN_bn2binpad(t, tb, kWidth) != kWidth || BN_bn2binpad(px, pxb, kWidth) != kWidth ||
        BN_bn2binpad(py, pyb, kWidth) != kWidth || BN_bn2binpad(x1, cand[0], kWidth) != kWidth ||
        !BN_add(y1, x1, n))
      return 1;
    int count = 1;
    if (BN_cmp(y1, curve->p) < 0) {
      if (BN_bn2binpad(y1, cand[1], kWidth) != kWidth) return 1;
      count = 2;
    }
    return sm2p256::MulAddHasX(sb, tb, pxb, pyb, cand, count) ? 0 : 1;
  }
  CurveOps ops(curve, G, ctx);
  // [s]G + [t]PA at infinity has no x coordinate: the signature is invalid.
  if (ops.MulAdd(s, t, px, py, x1, y1) != kPoint) return 1;
  if (!BN_mod_add(t, E, x1, n, ctx)) return 1;
  return BN_cmp(t, r) == 0 ? 0 : 1;
}
