// Inversion modulo p and n by a fixed number of divsteps, in batches of 59 on the low bits.
//
// A divstep maps (delta, f, g), f odd, to (1 - delta, g, (g - f) / 2) when delta > 0 and g is
// odd, and to (1 + delta, f, (g + (g mod 2) f) / 2) otherwise. Started from (1/2, m, x) with
// 0 <= x < m < 2^256, g reaches 0 and f = +-gcd(m, x) within 590 steps: that is the worst case
// for 256-bit inputs found by the exhaustive convex-hull search over divstep matrices of the
// published bound analysis for this start (from delta = 1 the analytic bound is 742). So 10
// batches of 59 suffice for every input. Alongside, d and e with f = d x and g = e x (mod m)
// follow the same steps, so at the end d = +-x^-1.
//
// Every step and every batch runs on masks; the count is fixed, so no branch and no memory
// index depends on the value.
#include "crypto/sm2/sm2p256_field.h"
#include "crypto/sm2/sm2p256_fp.h"
#include "crypto/sm2/sm2p256_point.h"  // HasAvx2

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SM2P256_PAIR_AVX2 1
#endif

namespace sm2p256 {

namespace {

using i128 = __int128;
constexpr uint64_t kMask62 = (1ull << 62) - 1;
constexpr int kBatches = 10;
constexpr int kSteps = 59;  // per batch
static_assert(kBatches * kSteps >= 590 && kSteps <= 62, "too few steps, or more than a limb");

// A signed value as five 62-bit limbs, least significant first: the low four in [0, 2^62), the
// top one signed.
struct Signed62 {
  int64_t v[5];
};

// The 2^62-scaled transition matrix of a batch: 2^62 (f', g') = (u f + v g, q f + r g), with
// |u| + |v| <= 2^62 and |q| + |r| <= 2^62.
struct Matrix {
  int64_t u, v, q, r;
};

struct InvModulus {
  Signed62 m;
  uint64_t minv;  // m^-1 mod 2^62
  Elem r3;        // R^3 mod m, taking x^-1 for x = a R to a^-1 R by one Montgomery product
};

Signed62 To62(const Elem& a) {
  return Signed62{{static_cast<int64_t>(a.v[0] & kMask62),
                   static_cast<int64_t>(((a.v[0] >> 62) | (a.v[1] << 2)) & kMask62),
                   static_cast<int64_t>(((a.v[1] >> 60) | (a.v[2] << 4)) & kMask62),
                   static_cast<int64_t>(((a.v[2] >> 58) | (a.v[3] << 6)) & kMask62),
                   static_cast<int64_t>(a.v[3] >> 56)}};
}

// For a value in [0, 2^256) with normalised limbs.
Elem From62(const Signed62& a) {
  const uint64_t l0 = static_cast<uint64_t>(a.v[0]), l1 = static_cast<uint64_t>(a.v[1]),
                 l2 = static_cast<uint64_t>(a.v[2]), l3 = static_cast<uint64_t>(a.v[3]),
                 l4 = static_cast<uint64_t>(a.v[4]);
  return Elem{{l0 | (l1 << 62), (l1 >> 2) | (l2 << 60), (l2 >> 4) | (l3 << 58), (l3 >> 6) | (l4 << 56)}};
}

InvModulus MakeInvModulus(const Modulus& M) {
  InvModulus r{};
  r.m = To62(Elem{{M.m[0], M.m[1], M.m[2], M.m[3]}});
  uint64_t x = M.m[0];  // correct to 3 bits for odd m; each Newton round doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - M.m[0] * x;
  r.minv = x & kMask62;
  Mul(&r.r3, M.rr, M.rr, M);
  return r;
}

const InvModulus& InvP256() {
  static const InvModulus m = MakeInvModulus(FieldP());
  return m;
}
const InvModulus& InvN256() {
  static const InvModulus m = MakeInvModulus(OrderN());
  return m;
}

// kSteps divsteps on the low bits of f and g (enough to decide each step), with zeta =
// -(delta + 1/2): delta > 0 is the sign bit, 1 - delta becomes -zeta - 2 and 1 + delta zeta - 1.
// The matrix rows follow f and g scaled by 2^i after i steps: halving g leaves its row, keeping
// f doubles its; they start at 2^(62 - kSteps), so the result is scaled by 2^62 with entries
// within 2^62 in magnitude. Unsigned arithmetic throughout, wrapping where only the low bits
// matter. h is 2 g before the halving, so the next parity comes straight from bit 1 of h.
__attribute__((always_inline)) inline uint64_t DivstepBatch(uint64_t zeta, uint64_t f, uint64_t g,
                                                            Matrix* t) {
  constexpr int64_t kOne = int64_t{1} << (62 - kSteps);
#if defined(__SSE2__)
  // The rows as (u, v) and (q, r) in vector registers, off the integer units that carry f, g.
  __m128i uv = _mm_set_epi64x(0, kOne), qr = _mm_set_epi64x(kOne, 0);
#else
  uint64_t u = kOne, v = 0, q = 0, r = kOne;
#endif
  uint64_t h = g << 1;
  for (int i = 0; i < kSteps; ++i) {
    g = h >> 1;
    const uint64_t odd = static_cast<uint64_t>(static_cast<int64_t>(h << 62) >> 63);
    const uint64_t swap = static_cast<uint64_t>(static_cast<int64_t>(zeta) >> 63) & odd;
    zeta = (zeta ^ swap) - 1;
    // g to g + f when odd, g - f on a swap (g + f - 2 f); f to g on a swap
    h = g + (f & odd) - ((f << 1) & swap);
    f ^= (f ^ g) & swap;
#if defined(__SSE2__)
    const __m128i vodd = _mm_set1_epi64x(static_cast<int64_t>(odd));
    const __m128i vswap = _mm_set1_epi64x(static_cast<int64_t>(swap));
    const __m128i qr1 = _mm_sub_epi64(_mm_add_epi64(qr, _mm_and_si128(uv, vodd)),
                                      _mm_and_si128(_mm_slli_epi64(uv, 1), vswap));
    uv = _mm_slli_epi64(_mm_xor_si128(uv, _mm_and_si128(_mm_xor_si128(uv, qr), vswap)), 1);
    qr = qr1;
#else
    const uint64_t q1 = q + (u & odd) - ((u << 1) & swap);
    const uint64_t r1 = r + (v & odd) - ((v << 1) & swap);
    u = (u ^ ((u ^ q) & swap)) << 1;
    v = (v ^ ((v ^ r) & swap)) << 1;
    q = q1;
    r = r1;
#endif
  }
#if defined(__SSE2__)
  alignas(16) int64_t rows[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), uv);
  _mm_store_si128(reinterpret_cast<__m128i*>(rows + 2), qr);
  *t = Matrix{rows[0], rows[1], rows[2], rows[3]};
#else
  *t = Matrix{static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
              static_cast<int64_t>(r)};
#endif
  return zeta;
}

// (f, g) = t (f, g) / 2^62, exact by the choice of t. |f|, |g| stay below 2^256.
__attribute__((always_inline)) inline void UpdateFG(Signed62* f, Signed62* g, const Matrix& t) {
  i128 cf = static_cast<i128>(t.u) * f->v[0] + static_cast<i128>(t.v) * g->v[0];
  i128 cg = static_cast<i128>(t.q) * f->v[0] + static_cast<i128>(t.r) * g->v[0];
  cf >>= 62;  // the low 62 bits are zero
  cg >>= 62;
  #pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) {
    cf += static_cast<i128>(t.u) * f->v[i] + static_cast<i128>(t.v) * g->v[i];
    cg += static_cast<i128>(t.q) * f->v[i] + static_cast<i128>(t.r) * g->v[i];
    f->v[i - 1] = static_cast<int64_t>(cf) & static_cast<int64_t>(kMask62);
    g->v[i - 1] = static_cast<int64_t>(cg) & static_cast<int64_t>(kMask62);
    cf >>= 62;
    cg >>= 62;
  }
  f->v[4] = static_cast<int64_t>(cf);
  g->v[4] = static_cast<int64_t>(cg);
}

// (d, e) = t (d, e) / 2^62 modulo m, both kept in (-2m, m). A negative d or e first gains m
// (now in (-m, m)); then subtracting k m with k in [0, 2^62) clears the low 62 bits. With
// |u| + |v| <= 2^62 the sum lies in (-2^63 m, 2^62 m), so the quotient is back in (-2m, m).
// The total multiple of m, folded into one coefficient, lies in (-2^63, 2^62].
__attribute__((always_inline)) inline void UpdateDE(Signed62* d, Signed62* e, const Matrix& t,
                                                    const InvModulus& M) {
  const int64_t sd = d->v[4] >> 63, se = e->v[4] >> 63;  // all-ones when negative
  int64_t md = (t.u & sd) + (t.v & se);
  int64_t me = (t.q & sd) + (t.r & se);
  i128 cd = static_cast<i128>(t.u) * d->v[0] + static_cast<i128>(t.v) * e->v[0];
  i128 ce = static_cast<i128>(t.q) * d->v[0] + static_cast<i128>(t.r) * e->v[0];
  const uint64_t m0 = static_cast<uint64_t>(M.m.v[0]);
  md -= static_cast<int64_t>(((static_cast<uint64_t>(cd) + static_cast<uint64_t>(md) * m0) * M.minv) & kMask62);
  me -= static_cast<int64_t>(((static_cast<uint64_t>(ce) + static_cast<uint64_t>(me) * m0) * M.minv) & kMask62);
  cd += static_cast<i128>(M.m.v[0]) * md;
  ce += static_cast<i128>(M.m.v[0]) * me;
  cd >>= 62;  // the low 62 bits are zero
  ce >>= 62;
  #pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) {
    cd += static_cast<i128>(t.u) * d->v[i] + static_cast<i128>(t.v) * e->v[i] +
          static_cast<i128>(M.m.v[i]) * md;
    ce += static_cast<i128>(t.q) * d->v[i] + static_cast<i128>(t.r) * e->v[i] +
          static_cast<i128>(M.m.v[i]) * me;
    d->v[i - 1] = static_cast<int64_t>(cd) & static_cast<int64_t>(kMask62);
    e->v[i - 1] = static_cast<int64_t>(ce) & static_cast<int64_t>(kMask62);
    cd >>= 62;
    ce >>= 62;
  }
  d->v[4] = static_cast<int64_t>(cd);
  e->v[4] = static_cast<int64_t>(ce);
}

// Carries of limbs in (-2^63, 2^63) into the normalised form.
void Normalise(Signed62* a) {
  int64_t c = 0;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    c += a->v[i];
    a->v[i] = c & static_cast<int64_t>(kMask62);
    c >>= 62;
  }
  a->v[4] += c;
}

// a += m when a is negative.
void AddIfNegative(Signed62* a, const Signed62& m) {
  const int64_t neg = a->v[4] >> 63;
  #pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) a->v[i] += m.v[i] & neg;
  Normalise(a);
}

// x^-1 mod m (0 for 0) as a plain value below m, from the final f and d.
void FinishInverse(Elem* r, const Signed62& f, Signed62* d, const InvModulus& M) {
  // f = +-1 and d = f x^-1, d in (-2m, m); for x = 0, f = m and d = 0.
  const int64_t neg = f.v[4] >> 63;
  #pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) d->v[i] = (d->v[i] ^ neg) - neg;
  Normalise(d);  // in (-2m, 2m)
  AddIfNegative(d, M.m);
  AddIfNegative(d, M.m);  // in [0, 2m)
  const Elem t = From62(*d);
  const Elem mm = From62(M.m);
  uint64_t borrow = 0;
  Elem s;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) s.v[i] = fp::Sbb(t.v[i], mm.v[i], borrow);
  const uint64_t keep = 0 - borrow;  // t < m
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r->v[i] = (t.v[i] & keep) | (s.v[i] & ~keep);
}

// x^-1 mod m (0 for 0) for x < m, as a plain value below m.
void Inverse(Elem* r, const Elem& x, const InvModulus& M) {
  Signed62 f = M.m, g = To62(x);
  Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}};
  uint64_t zeta = 0 - 1ull;  // delta = 1/2
  for (int i = 0; i < kBatches; ++i) {
    Matrix t;
    zeta = DivstepBatch(zeta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), &t);
    UpdateFG(&f, &g, t);
    UpdateDE(&d, &e, t, M);
  }
  FinishInverse(r, f, &d, M);
}

#if defined(SM2P256_PAIR_AVX2)
// Two batches at once, the same steps as Divstep on both states in the lanes of 32-byte
// registers: f, h and zeta as (a, b, a, b), the rows as (u_a, u_b, v_a, v_b) and (q_a, q_b, r_a,
// r_b), so the masks fit the rows as they are. That is half the instructions of two scalar
// steps, which are bound by how many instructions the core takes per cycle.
__attribute__((target("avx2"))) void DivstepPairAvx2(uint64_t zeta[2], const uint64_t f[2],
                                                     const uint64_t g[2], Matrix t[2]) {
  constexpr int64_t kOne = int64_t{1} << (62 - kSteps);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi64x(-1);
  __m256i z = _mm256_set_epi64x(static_cast<int64_t>(zeta[1]), static_cast<int64_t>(zeta[0]),
                                static_cast<int64_t>(zeta[1]), static_cast<int64_t>(zeta[0]));
  __m256i fv = _mm256_set_epi64x(static_cast<int64_t>(f[1]), static_cast<int64_t>(f[0]),
                                 static_cast<int64_t>(f[1]), static_cast<int64_t>(f[0]));
  __m256i h = _mm256_set_epi64x(static_cast<int64_t>(g[1] << 1), static_cast<int64_t>(g[0] << 1),
                                static_cast<int64_t>(g[1] << 1), static_cast<int64_t>(g[0] << 1));
  __m256i uv = _mm256_set_epi64x(0, 0, kOne, kOne), qr = _mm256_set_epi64x(kOne, kOne, 0, 0);
  for (int i = 0; i < kSteps; ++i) {
    const __m256i gv = _mm256_srli_epi64(h, 1);
    const __m256i odd = _mm256_cmpgt_epi64(zero, _mm256_slli_epi64(h, 62));
    const __m256i swap = _mm256_and_si256(_mm256_cmpgt_epi64(zero, z), odd);
    z = _mm256_add_epi64(_mm256_xor_si256(z, swap), ones);
    h = _mm256_sub_epi64(_mm256_add_epi64(gv, _mm256_and_si256(fv, odd)),
                         _mm256_and_si256(_mm256_slli_epi64(fv, 1), swap));
    fv = _mm256_xor_si256(fv, _mm256_and_si256(_mm256_xor_si256(fv, gv), swap));
    const __m256i qr1 = _mm256_sub_epi64(_mm256_add_epi64(qr, _mm256_and_si256(uv, odd)),
                                         _mm256_and_si256(_mm256_slli_epi64(uv, 1), swap));
    uv = _mm256_slli_epi64(_mm256_xor_si256(uv, _mm256_and_si256(_mm256_xor_si256(uv, qr), swap)), 1);
    qr = qr1;
  }
  alignas(32) int64_t zs[4], u[4], q[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(zs), z);
  _mm256_store_si256(reinterpret_cast<__m256i*>(u), uv);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q), qr);
  zeta[0] = static_cast<uint64_t>(zs[0]);
  zeta[1] = static_cast<uint64_t>(zs[1]);
  t[0] = Matrix{u[0], u[2], q[0], q[2]};
  t[1] = Matrix{u[1], u[3], q[1], q[3]};
}
#endif

// Inverse for xa modulo Ma and xb modulo Mb. Where the CPU has AVX2 the two run their divsteps
// in one loop, for about the time of one inversion; elsewhere one after the other.
void InversePair(Elem* ra, const Elem& xa, const InvModulus& Ma, Elem* rb, const Elem& xb,
                 const InvModulus& Mb) {
#if defined(SM2P256_PAIR_AVX2)
  if (HasAvx2()) {  // the CPU's, not the values'
    Signed62 f[2] = {Ma.m, Mb.m}, g[2] = {To62(xa), To62(xb)};
    Signed62 d[2] = {{{0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}};
    Signed62 e[2] = {{{1, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}};
    uint64_t zeta[2] = {0 - 1ull, 0 - 1ull};  // delta = 1/2
    for (int i = 0; i < kBatches; ++i) {
      const uint64_t f0[2] = {static_cast<uint64_t>(f[0].v[0]), static_cast<uint64_t>(f[1].v[0])};
      const uint64_t g0[2] = {static_cast<uint64_t>(g[0].v[0]), static_cast<uint64_t>(g[1].v[0])};
      Matrix t[2];
      DivstepPairAvx2(zeta, f0, g0, t);
      UpdateFG(&f[0], &g[0], t[0]);
      UpdateFG(&f[1], &g[1], t[1]);
      UpdateDE(&d[0], &e[0], t[0], Ma);
      UpdateDE(&d[1], &e[1], t[1], Mb);
    }
    FinishInverse(ra, f[0], &d[0], Ma);
    FinishInverse(rb, f[1], &d[1], Mb);
    return;
  }
#endif
  Inverse(ra, xa, Ma);
  Inverse(rb, xb, Mb);
}

}  // namespace

// For a = x R, Inverse gives a^-1 = x^-1 R^-1, and the product with R^3 gives x^-1 R.
void InvP(Elem* r, const Elem& a) {
  const InvModulus& M = InvP256();
  Elem x;
  Inverse(&x, a, M);
  fp::MulP(r, x, M.r3);
}

void InvN(Elem* r, const Elem& a) {
  const InvModulus& M = InvN256();
  Elem x;
  Inverse(&x, a, M);
  MulN(r, x, M.r3);
}

void InvPN(Elem* rp, const Elem& ap, Elem* rn, const Elem& an) {
  const InvModulus& P = InvP256();
  const InvModulus& N = InvN256();
  Elem xp, xn;
  InversePair(&xp, ap, P, &xn, an, N);
  fp::MulP(rp, xp, P.r3);
  MulN(rn, xn, N.r3);
}

}  // namespace sm2p256
