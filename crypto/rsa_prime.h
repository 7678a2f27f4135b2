#pragma once
// Prime search for RSA key generation.
//
// A candidate is drawn from the host's strong random source with the two top bits and the low
// bit set; the search walks candidate, candidate + 4, candidate + 8, ... and accepts the first
// number that has no small prime factor, c mod e != 1 (so that gcd(c - 1, e) = 1 for the prime
// public exponent e, 65537 or 3) and passes Miller-Rabin to base 2 (a stronger form of the Fermat test) and a few
// further Miller-Rabin rounds. A sieve over a window of steps skips the numbers with small
// factors; it only ever skips composites, so the prime found for a given candidate is the first
// prime of that walk.
#include <cstddef>

#include "crypto/rsa_bignum.h"
#include "crypto/rsa_engine.h"

namespace rsa_bignum {

// True when no odd prime from 3 to 251 divides c (n words).
bool BigNumSmallPrimeSieve(const Word* c, std::size_t n);

// One Fermat round to base 2: 0 when 2^c mod c equals 2, non-zero otherwise. c (n words) must be
// odd and above 1 (the candidates are); any other c gives non-zero.
int BigNumFermatTest(const Word* c, std::size_t n);

// True when the odd number c (n words, above the small primes) passes the Miller-Rabin rounds.
bool RsaIsProbablePrime(const Word* c, std::size_t n);

// First accepted number of the walk from start (words words, odd). False when the walk would
// leave words words before finding one (the caller then draws a new candidate). e is the public
// exponent the prime must suit (a prime: 3 or 65537).
bool RsaSearchPrime(Word* prime, const Word* start, std::size_t words,
                    uint32_t e = kRsaPublicExponent);

// Draws a candidate of words * 8 bytes and searches from it, drawing again if the walk runs out
// of room. Returns kRsaOk or kRsaRandomFailed.
int RsaGeneratePrime(Word* prime, std::size_t words, uint32_t e = kRsaPublicExponent);

// q first, then p, each of words words; p and q differ and p > q. kRsaOk or kRsaRandomFailed.
int RsaGeneratePrimePair(Word* p, Word* q, std::size_t words, uint32_t e = kRsaPublicExponent);

}  // namespace rsa_bignum
