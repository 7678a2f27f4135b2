#pragma once
// RSA key pairs made ahead on a background thread, so that a token's key generation need not wait
// for the prime search. Every pair is handed out once. A test or benchmark that will generate
// keys says so early with Prepare; Take makes a pair at once when none is ready.
#include <cstddef>
#include <cstdint>

#include "emulator/commands/card_key_pairs.h"

// Asks for `count` pairs of `bits` (e = 65537) to be kept ready.
void PrepareRsaKeyPairs(uint32_t bits, size_t count);
// A fresh pair of `bits`, or null when OpenSSL cannot make one.
CardKey TakeRsaKeyPair(uint32_t bits);
// A fresh pair made on the caller's thread.
CardKey MakeRsaKeyPair(uint32_t bits);
