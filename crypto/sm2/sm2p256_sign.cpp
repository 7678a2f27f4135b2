// The signing step of the fixed-width SM2 path: s = (k - r d) (1 + d)^-1 mod n in constant time.
#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_random.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_field.h"
#include "crypto/sm2/sm2p256_fp.h"
#include "crypto/sm2/sm2p256_point.h"

namespace sm2p256 {

namespace {

// Fresh draws of k before signing gives up, as on the generic path.
constexpr int kMaxDraws = 64;

// One attempt with one nonce: signed, or a new nonce is needed.
enum SignOutcome { kSigned, kDrawAgain };

// The refusal of d = 0 or d = n - 1 (mod n) is public by design.
bool KeyUsable(const Elem& d) {
  const Modulus& N = OrderN();
  Elem d1;
  Add(&d1, d, N.one, N);
  uint64_t bad = IsZeroMask(d) | IsZeroMask(d1);
  Declassify(&bad, sizeof(bad));
  return bad == 0;
}

// [k]G's Z and 1 + d are inverted together, so the key's inverse costs little beside the
// affine conversion that [k]G needs anyway; a new nonce redoes both.
SignOutcome SignStep(const Elem& d, const uint8_t e[32], const uint8_t nonce[32],
                     uint8_t signature[64]) {
  const Modulus& N = OrderN();
  const Modulus& P = FieldP();
  Elem k, x1, r, t, s, inv, zi;
  Jp q;
  uint8_t kb[32];
  uint8_t xb[32];
  FromBytes(&k, nonce, N);
  ToBytes(kb, k, N);  // k mod n
  uint64_t again = IsZeroMask(k);
  Declassify(&again, sizeof(again));
  SignOutcome out = kDrawAgain;
  if (again == 0) {
    MulBaseJacobian(&q, kb);
    Add(&inv, d, N.one, N);
    InvPN(&zi, q.Z, &inv, inv);
    uint64_t infinity = IsZeroMask(q.Z);  // public, as MulBase's outcome
    Declassify(&infinity, sizeof(infinity));
    if (infinity == 0) {
      // x1 = X / Z^2; r = (e + x1) mod n; again when r = 0 or r + k = n.
      fp::SqrP(&zi, zi);
      fp::MulP(&x1, q.X, zi);
      ToBytes(xb, x1, P);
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
  }
  SecureWipe(&k, sizeof(k));
  SecureWipe(&t, sizeof(t));
  SecureWipe(&s, sizeof(s));
  SecureWipe(&inv, sizeof(inv));
  SecureWipe(&zi, sizeof(zi));
  SecureWipe(&q, sizeof(q));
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

int Sign(const uint8_t d[32], const uint8_t e[32], uint8_t signature[64]) {
  const Modulus& N = OrderN();
  Elem dd;
  FromBytes(&dd, d, N);
  int result = 1;
  if (KeyUsable(dd)) {
    uint8_t nonce[32];
    for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
      if (Sm2DrawNonce(nonce, sizeof(nonce)) != 0) break;
      const SignOutcome step = SignStep(dd, e, nonce, signature);
      if (step == kSigned) {
        result = 0;
        break;
      }
    }
    SecureWipe(nonce, sizeof(nonce));
  }
  SecureWipe(&dd, sizeof(dd));
  return result;
}

}  // namespace sm2p256
