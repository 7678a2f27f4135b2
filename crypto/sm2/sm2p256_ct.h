#pragma once
// Marks for the constant-time check under valgrind's memcheck: a secret is made "undefined",
// so memcheck reports every branch and address computed from it; a value that is public by
// design (a signature, a refusal) is declassified before the code branches on it. Without the
// valgrind header both are no-ops.
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SM2P256_HAVE_MEMCHECK 1
#endif
#endif

namespace sm2p256 {

inline void Declassify(const void* data, size_t length) {
#ifdef SM2P256_HAVE_MEMCHECK
  (void)VALGRIND_MAKE_MEM_DEFINED(data, length);
#else
  (void)data;
  (void)length;
#endif
}

inline void MarkSecret(const void* data, size_t length) {
#ifdef SM2P256_HAVE_MEMCHECK
  (void)VALGRIND_MAKE_MEM_UNDEFINED(data, length);
#else
  (void)data;
  (void)length;
#endif
}

}  // namespace sm2p256
