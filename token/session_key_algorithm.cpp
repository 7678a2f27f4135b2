/*
 * Treats an algorithm identifier as two parts, the mode in the low byte and the cipher in the bits
 * above, and accepts or rewrites it by testing each part. Key creation and MAC starts both end up
 * with the cipher's CBC identifier.
 */
#include "token/session_key_algorithm.h"

namespace {

constexpr uint32_t kModeMask = 0x0FF;
constexpr uint32_t kCipherMask = ~kModeMask;
constexpr uint32_t kModeEcb = 0x01, kModeCbc = 0x02, kModeCfb = 0x04, kModeOfb = 0x08,
                   kModeMac = 0x10;

bool IsListedCipher(uint32_t algorithm) {
    const uint32_t cipher = algorithm & kCipherMask;
    return cipher == 0x100 || cipher == 0x200 || cipher == 0x400;
}

}  // namespace

bool IsListedSymmetricAlgorithm(uint32_t algorithm) {
    if (!IsListedCipher(algorithm)) return false;
    const uint32_t mode = algorithm & kModeMask;
    return mode == kModeEcb || mode == kModeCbc || mode == kModeCfb || mode == kModeOfb ||
           mode == kModeMac;
}

InternalStatus ApplySessionKeyAlgorithmRule(uint32_t& algorithm) {
    // 0x103 gets ST_OK here, so a caller that wants listed identifiers only must test for that
    // first.
    if (!IsListedSymmetricAlgorithm(algorithm)) return ST_OK;   // passed on unchanged
    const uint32_t mode = algorithm & kModeMask;
    if (mode == kModeCfb || mode == kModeOfb) return ST_ALG_NOT_SUPPORTED;
    // 0x410 keeps 0x400, gains 0x02 and becomes 0x402.
    if (mode == kModeMac) algorithm = (algorithm & kCipherMask) | kModeCbc;
    return ST_OK;
}

bool MacAlgorithmFor(uint32_t keyAlgorithm, uint32_t& cbcAlgorithm) {
    if (!IsListedCipher(keyAlgorithm)) return false;
    const uint32_t mode = keyAlgorithm & kModeMask;
    if (mode != kModeCbc && mode != kModeMac) return false;
    cbcAlgorithm = (keyAlgorithm & kCipherMask) | kModeCbc;
    return true;
}
