#pragma once
// The algorithm rule every operation that makes a session key follows, written once, and the
// identifier tables the session-key and MAC operations consult.
#include <cstdint>

#include "common/status.h"

// Symmetric identifiers as the interface passes them.
constexpr uint32_t ALG_SM1_ECB = 0x101, ALG_SM1_CBC = 0x102, ALG_SM1_CFB = 0x104,
                   ALG_SM1_OFB = 0x108, ALG_SM1_MAC = 0x110;
constexpr uint32_t ALG_SSF33_ECB = 0x201, ALG_SSF33_CBC = 0x202, ALG_SSF33_CFB = 0x204,
                   ALG_SSF33_OFB = 0x208, ALG_SSF33_MAC = 0x210;
constexpr uint32_t ALG_SM4_ECB = 0x401, ALG_SM4_CBC = 0x402, ALG_SM4_CFB = 0x404,
                   ALG_SM4_OFB = 0x408, ALG_SM4_MAC = 0x410;

// CFB and OFB identifiers give ST_ALG_NOT_SUPPORTED; a MAC identifier becomes the CBC identifier
// of its cipher (what the token receives and the record keeps); any other passes unchanged.
InternalStatus ApplySessionKeyAlgorithmRule(uint32_t& algorithm);

// One of the fifteen ECB, CBC, CFB, OFB and MAC identifiers of SM1, SSF33 and SM4.
bool IsListedSymmetricAlgorithm(uint32_t algorithm);

// The CBC identifier a MAC start sends for a key of `keyAlgorithm` (its cipher's CBC or MAC
// identifier); false for any other key.
bool MacAlgorithmFor(uint32_t keyAlgorithm, uint32_t& cbcAlgorithm);
