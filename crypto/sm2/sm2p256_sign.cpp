// The signing step of the fixed-width SM2 path: s = (k - r d) (1 + d)^-1 mod n in constant time.
#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_random.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_field.h"

namespace sm2p256 {

namespace {

// Fresh draws of k before signing gives up, as on the generic path.
constexpr int kMaxDraws = 64;

// The refusal of d = 0 or d = n - 1 (mod n) is public by design.
bool KeyUsable(const Elem& d) {
  const Modulus& N = OrderN();
  Elem d1;
  Add(&d1, d, N.one, N);
  uint64_t bad = IsZeroMask(d) | IsZeroMask(d1);
  Declassify(&bad, sizeof(bad));
  return bad == 0;
}

SignOutcome SignStep(const Elem& d, const Elem& inv, const uint8_t e[32], const uint8_t nonce[32],
                     uint8_t signature[64]) {
  const Modulus& N = OrderN();
  Elem k, x1, r, t, s;
  uint8_t kb[32];
  uint8_t xb[32];
  uint8_t yb[32];
  FromBytes(&k, nonce, N);
  ToBytes(kb, k, N);  // k mod n
  uint64_t again = IsZeroMask(k);
  Declassify(&again, sizeof(again));
  SignOutcome out = kDrawAgain;
  if (again == 0 && MulBase(kb, xb, yb) == kPoint) {
    // r = (e + x1) mod n; again when r = 0 or r + k = n.
    FromBytes(&r, e, N);
    FromBytes(&x1, xb, N);
    Add(&r, r, x1, N);
    Add(&t, r, k, N);
    uint64_t retry = IsZeroMask(r) | IsZeroMask(t);
    Declassify(&retry, sizeof(retry));
    if (retry == 0) {
      MulN(&t, r, d);
      Sub(&t, k, t, N);
      MulN(&s, t, inv);
      uint64_t zero = IsZeroMask(s);
      ToBytes(signature, r, N);
      ToBytes(signature + 32, s, N);
      Declassify(&zero, sizeof(zero));
      Declassify(signature, 64);  // the signature is public
      out = zero == 0 ? kSigned : kDrawAgain;
    }
  }
  SecureWipe(&k, sizeof(k));
  SecureWipe(&t, sizeof(t));
  SecureWipe(&s, sizeof(s));
  SecureWipe(kb, sizeof(kb));
  return out;
}

}  // namespace

bool ReduceScalar(uint8_t k[32]) {
  const Modulus& N = OrderN();
  Elem v;
  FromBytes(&v, k, N);
  ToBytes(k, v, N);
  uint64_t zero = IsZeroMask(v);
  SecureWipe(&v, sizeof(v));
  Declassify(&zero, sizeof(zero));
  return zero == 0;
}

SignOutcome SignWithNonce(const uint8_t d[32], const uint8_t e[32], const uint8_t nonce[32],
                          uint8_t signature[64]) {
  const Modulus& N = OrderN();
  Elem dd, inv;
  FromBytes(&dd, d, N);
  SignOutcome out = kBadKey;
  if (KeyUsable(dd)) {
    Add(&inv, dd, N.one, N);
    InvN(&inv, inv);
    out = SignStep(dd, inv, e, nonce, signature);
  }
  SecureWipe(&dd, sizeof(dd));
  SecureWipe(&inv, sizeof(inv));
  return out;
}

int Sign(const uint8_t d[32], const uint8_t e[32], uint8_t signature[64]) {
  const Modulus& N = OrderN();
  Elem dd, inv;
  FromBytes(&dd, d, N);
  int result = 1;
  if (KeyUsable(dd)) {
    Add(&inv, dd, N.one, N);
    InvN(&inv, inv);
    uint8_t nonce[32];
    for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
      if (Sm2DrawNonce(nonce, sizeof(nonce)) != 0) break;
      const SignOutcome step = SignStep(dd, inv, e, nonce, signature);
      if (step == kSigned) {
        result = 0;
        break;
      }
    }
    SecureWipe(nonce, sizeof(nonce));
  }
  SecureWipe(&dd, sizeof(dd));
  SecureWipe(&inv, sizeof(inv));
  return result;
}

}  // namespace sm2p256
