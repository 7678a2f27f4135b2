// Session keys set in a container: a caller's key, a key of token random bytes, and the export
// of a generated key under a caller's SM2 public key.
#include <cstring>
#include <vector>

#include "apdu/device_commands.h"
#include "apdu/key_commands.h"
#include "crypto/sm2/sm2_engine.h"
#include "token/container.h"
#include "token/key_blobs.h"
#include "token/session_key_algorithm.h"

namespace {

// Both setters follow one order: take a free handle, let the rule adjust the algorithm, send the
// key to the token, and record the token's reference under the handle, so a failure on the way
// leaves no record. GenerateKey also keeps the key bytes in its record. ExportSessionKeyByHandle
// finds that record by handle and encrypts those bytes on the host, without asking the token.
constexpr int SW_OK = 0x9000;
constexpr uint32_t kGeneratedKeyLength = 16;

// The twelve ECB, CBC, CFB and OFB identifiers (no MAC identifier) that a generated key takes.
bool IsGeneratedKeyAlgorithm(uint32_t algorithm) {
    // A listed identifier whose low byte is 0x10 is refused; one ending in 0x02 passes.
    return IsListedSymmetricAlgorithm(algorithm) && (algorithm & 0xFF) != 0x10;
}

}  // namespace

InternalStatus Container::SetSymmKeyInContainer(uint32_t algorithm, const uint8_t* key,
                                                uint32_t keyLength, uint32_t* keyHandle) {
    uint32_t handle = 0;
    // Taken before anything is sent, so running out of handles cannot leave a key on the token
    // that no handle reaches.
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    const ByteArray keyBytes(key, keyLength);
    // The copy comes out shorter when memory runs out, and a truncated key must not be sent.
    if (keyBytes.Length() != keyLength) return ST_FAILED;
    ByteArray reference;
    // Success without a reference still counts as failure, since the record would have nothing to
    // address the key by.
    if (ApduSetSymmKey(openInfo, AppId, ContainerId, sent, keyBytes, reference) != SW_OK ||
        reference.IsEmpty()) {
        return ST_FAILED;
    }
    AddSessionKey(handle, reference, sent);
    *keyHandle = handle;
    return ST_OK;
}

InternalStatus Container::GenerateKey(uint32_t algorithm, uint32_t* keyHandle) {
    if (!IsGeneratedKeyAlgorithm(algorithm)) return ST_FAILED;
    ByteArray random;
    if (ApduGetRandom(openInfo, kGeneratedKeyLength, random) != SW_OK) return ST_FAILED;
    if (random.Length() < kGeneratedKeyLength) return ST_FAILED;   // a short answer is no key
    // A longer answer is cut, so 20 bytes give a key of the first 16.
    const ByteArray key = random.Left(kGeneratedKeyLength);
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    ByteArray reference;
    if (ApduSetSymmKey(openInfo, AppId, ContainerId, sent, key, reference) != SW_OK ||
        reference.IsEmpty()) {
        return ST_FAILED;
    }
    AddSessionKey(handle, reference, sent);
    // This relies on AddSessionKey having just appended its record at the end, so nothing may come
    // between the two lines.
    sessionKeys.back().rawKey = key;
    *keyHandle = handle;
    return ST_OK;
}

InternalStatus Container::ExportSessionKeyByHandle(ByteArray& output, int selector,
                                                   uint32_t keyHandle,
                                                   const uint8_t* publicKeyBlob) {
    if (selector == 0) return ST_NOT_SUPPORTED;
    const SessionKeyRecord* key = FindSessionKey(keyHandle);
    // Without the plain key bytes in the record there is nothing to encrypt.
    if (key == nullptr || key->rawKey.IsEmpty() || publicKeyBlob == nullptr) return ST_FAILED;
    uint8_t point[SM2_POINT_SIZE];
    if (!ReadEccPublicKeyBlob(publicKeyBlob, point)) return ST_FAILED;   // off the curve

    const uint32_t keyLength = key->rawKey.Length();
    std::vector<uint8_t> ciphertext(keyLength + SM2_CIPHER_OVERHEAD);
    // Holds the buffer's capacity going in and the ciphertext's real length afterwards.
    int cipherLength = static_cast<int>(ciphertext.size());
    if (Sm2InitCurve() != 0) return ST_FAILED;
    const int encrypted = Sm2Encrypt(key->rawKey.Data(), keyLength, point, SM2_POINT_SIZE,
                                     ciphertext.data(), &cipherLength);
    // Released before the result is tested, so a failed encryption gives the curve back too.
    Sm2ReleaseCurve();
    if (encrypted != 0) return ST_FAILED;

    std::vector<uint8_t> image(ECC_CIPHER_BLOB_FIXED_SIZE + keyLength + 1, 0);
    if (!WriteEccCipherBlob(ciphertext.data(), static_cast<uint32_t>(cipherLength),
                            image.data())) {
        return ST_FAILED;
    }
    // Appends behind whatever output already holds and leaves out the image's spare last byte.
    return output.Append(image.data(), ECC_CIPHER_BLOB_FIXED_SIZE + keyLength) ? ST_OK
                                                                               : ST_FAILED;
}
