// Operations on keys the caller holds in the interface's records: RSA key generation, raw RSA,
// SM2 encryption, decryption, signing and verification. All on the host; the device only
// stands for the handle the caller passed.
#include <cstring>

#include "common/byte_array.h"
#include "common/secure_wipe.h"
#include "crypto/rsa_engine.h"
#include "crypto/sm2/sm2_engine.h"
#include "token/device.h"
#include "token/key_blobs.h"

static_assert(ECC_CIPHER_MAX_LENGTH == kSm2MaxMessageLength,
              "a cipher record announces no more than the engine takes");

namespace {

// Every host RSA operation uses e = 65537, whatever the caller's record holds.
constexpr uint8_t kPublicExponent[4] = {0x00, 0x01, 0x00, 0x01};

// Installs the recommended curve for one SM2 call and releases it when it goes.
class CurveScope {
public:
    // Installation can fail, so users test Installed() before calling the engine. The destructor
    // releases in either case.
    CurveScope() : installed_(Sm2InitCurve() == 0) {}
    ~CurveScope() { Sm2ReleaseCurve(); }
    // A copy would release the curve a second time.
    CurveScope(const CurveScope&) = delete;
    CurveScope& operator=(const CurveScope&) = delete;
    bool Installed() const { return installed_; }

private:
    bool installed_;
};

// The steps both raw RSA operations share, after the record was read: the input of exactly one
// modulus length, then the size query, then the caller's room; then `engine` computes into a
// buffer of the input's length, and its result goes to the caller.
template <typename Engine>
InternalStatus RunRawRsa(uint32_t bits, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t* outputLength, Engine engine) {
    // Input, result and modulus share one length: 2048 bits give 256 bytes.
    const uint32_t modulusLength = bits / 8;
    // The input is checked before the size query is answered, so even a query needs an input of
    // full modulus length.
    if (input == nullptr || inputLength != modulusLength || outputLength == nullptr) {
        return ST_INVALID_PARAM;
    }
    if (output == nullptr) {
        *outputLength = modulusLength;
        return ST_OK;
    }
    // Only the size query reports the needed length; here *outputLength keeps the caller's value.
    if (*outputLength < modulusLength) return ST_BUFFER_TOO_SMALL;
    // The engine works in a separate buffer, so a failure leaves output untouched and output may
    // be the same memory as input.
    ByteArray result(inputLength, 0);
    if (result.Length() != inputLength) return ST_FAILED;
    if (engine(result.Data()) != kRsaOk) return ST_FAILED;
    std::memcpy(output, result.Data(), inputLength);
    *outputLength = inputLength;
    return ST_OK;
}

}  // namespace

// Makes a key pair in local buffers and turns to the caller's record only once generation has
// succeeded. Sizes follow from bits: for 2048, the modulus and private exponent take 256 bytes
// each and the five CRT values 128 each.
InternalStatus Device::GenExtRSAKey(uint32_t bits, uint8_t* privateKeyBlob) {
    if (!IsSupportedRsaBits(bits)) return ST_ALG_NOT_SUPPORTED;
    if (privateKeyBlob == nullptr) return ST_INVALID_PARAM;
    RsaPrivateKey key;
    key.bits = bits;
    key.modulus = ByteArray(bits / 8, 0);
    key.privateExponent = ByteArray(bits / 8, 0);
    for (ByteArray* value : {&key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
        *value = ByteArray(bits / 16, 0);
        // An array that could not be allocated shows up by its length. The engine gets raw
        // pointers and no size but bits, so the buffers must be checked before the call.
        if (value->Length() != bits / 16) return ST_FAILED;
    }
    if (key.modulus.Length() != bits / 8 || key.privateExponent.Length() != bits / 8) {
        return ST_FAILED;
    }
    uint8_t e[4];
    const int generated = RsaSoftGenerateKeyPair(
        bits, e, key.modulus.Data(), key.privateExponent.Data(), key.p.Data(), key.q.Data(),
        key.dp.Data(), key.dq.Data(), key.qinv.Data());
    if (generated != kRsaOk) return ST_FAILED;   // e.g. the random source failed: blob untouched
    return WriteRsaPrivateKeyBlob(key, privateKeyBlob) ? ST_OK : ST_FAILED;
}

// The record is parsed before the other arguments are looked at, because its bit length sets the
// size RunRawRsa demands and reports. A null record gives ST_INVALID_PARAM, an unreadable one
// ST_BAD_INPUT.
InternalStatus Device::ExtRSAPubKeyOperation(const uint8_t* publicKeyBlob, const uint8_t* input,
                                             uint32_t inputLength, uint8_t* output,
                                             uint32_t* outputLength) {
    if (publicKeyBlob == nullptr) return ST_INVALID_PARAM;
    RsaPublicKey key;
    if (!ReadRsaPublicKeyBlob(publicKeyBlob, key)) return ST_BAD_INPUT;
    return RunRawRsa(key.bits, input, inputLength, output, outputLength, [&](uint8_t* result) {
        return RsaSoftPublicOperation(key.bits, kPublicExponent, key.modulus.Data(), input,
                                      inputLength, result, inputLength);
    });
}

InternalStatus Device::ExtRSAPriKeyOperation(const uint8_t* privateKeyBlob, const uint8_t* input,
                                             uint32_t inputLength, uint8_t* output,
                                             uint32_t* outputLength) {
    if (privateKeyBlob == nullptr) return ST_INVALID_PARAM;
    RsaPrivateKey key;
    if (!ReadRsaPrivateKeyBlob(privateKeyBlob, key)) return ST_BAD_INPUT;
    return RunRawRsa(key.bits, input, inputLength, output, outputLength, [&](uint8_t* result) {
        // The CRT form works from the two primes and the values derived from them; the record's
        // modulus and private exponent are not passed on.
        return RsaSoftPrivateOperationCrt(key.bits, key.p.Data(), key.q.Data(), key.dp.Data(),
                                          key.dq.Data(), key.qinv.Data(), input, inputLength,
                                          result, inputLength);
    });
}

InternalStatus Device::ExtECCEncrypt(const uint8_t* publicKeyBlob, const uint8_t* plaintext,
                                     uint32_t length, uint8_t* cipherBlob) {
    if (publicKeyBlob == nullptr || plaintext == nullptr || cipherBlob == nullptr) {
        return ST_INVALID_PARAM;
    }
    if (length == 0 || length > ECC_CIPHER_MAX_LENGTH) return ST_FAILED;
    uint8_t point[SM2_POINT_SIZE];
    if (!ReadEccPublicKeyBlob(publicKeyBlob, point)) return ST_FAILED;
    const uint32_t room = length + SM2_CIPHER_OVERHEAD;   // at most 0x7FFFFFFF: no wrap
    ByteArray ciphertext(room, 0);
    if (ciphertext.Length() != room) return ST_FAILED;
    // Goes in as the room available and comes back as the bytes written, which is the length
    // handed to the record writer.
    int written = static_cast<int>(room);
    {
        // The inner block releases the curve before the record is written, and on the early return
        // as well.
        CurveScope curve;
        if (!curve.Installed() || Sm2Encrypt(plaintext, length, point, SM2_POINT_SIZE,
                                             ciphertext.Data(), &written) != 0) {
            return ST_FAILED;
        }
    }
    return WriteEccCipherBlob(ciphertext.Data(), static_cast<uint32_t>(written), cipherBlob)
               ? ST_OK
               : ST_FAILED;
}

InternalStatus Device::ExtECCDecrypt(const uint8_t* privateKeyBlob, const uint8_t* cipherBlob,
                                     uint8_t* plaintext, uint32_t* plaintextLength) {
    if (privateKeyBlob == nullptr || cipherBlob == nullptr || plaintextLength == nullptr) {
        return ST_INVALID_PARAM;
    }
    // Only the fixed part is read until the caller's length has been checked.
    const uint32_t cipherLength = EccCipherBlobLength(cipherBlob);
    // This word comes from the caller's record and sizes the allocation and the copy below, so
    // zero and oversized values stop here.
    if (cipherLength == 0 || cipherLength > ECC_CIPHER_MAX_LENGTH) return ST_FAILED;
    // An SM2 plaintext is as long as the cipher part, so the query is answered exactly without
    // decrypting.
    if (plaintext == nullptr) {
        *plaintextLength = cipherLength;
        return ST_OK;
    }
    if (*plaintextLength < cipherLength) return ST_BUFFER_TOO_SMALL;
    ByteArray ciphertext;
    if (!ReadEccCipherBlob(cipherBlob, ciphertext)) return ST_FAILED;
    ByteArray privateKey;
    ReadEccPrivateKeyBlob(privateKeyBlob, privateKey);
    ByteArray recovered(cipherLength, 0);   // the caller's buffer sees only a verified plaintext
    if (recovered.Length() != cipherLength) return ST_FAILED;
    int recoveredLength = static_cast<int>(cipherLength);
    {
        CurveScope curve;
        // The engine runs only with the curve installed, and a recovered length other than the
        // announced one counts as failure, so the copy below moves exactly the bytes that were
        // decrypted.
        if (!curve.Installed() ||
            Sm2Decrypt(ciphertext.Data(), ciphertext.Length(), privateKey.Data(),
                       privateKey.Length(), recovered.Data(), &recoveredLength) != 0 ||
            recoveredLength != static_cast<int>(cipherLength)) {
            return ST_FAILED;
        }
    }
    std::memcpy(plaintext, recovered.Data(), cipherLength);
    *plaintextLength = cipherLength;
    return ST_OK;
}

// The curve must be installed before this call, and this method releases it whatever the outcome.
// Null arguments therefore fall through to ST_FAILED instead of returning at once: an early return
// would leave the curve installed.
InternalStatus Device::ExtECCSign(const uint8_t* privateKeyBlob, const uint8_t* data,
                                  uint32_t length, uint8_t* signatureBlob) {
    InternalStatus status = ST_FAILED;
    if (privateKeyBlob != nullptr && signatureBlob != nullptr && data != nullptr) {
        ByteArray privateKey;
        ReadEccPrivateKeyBlob(privateKeyBlob, privateKey);
        uint8_t signature[SM2_SIGNATURE_SIZE];
        int signatureLength = SM2_SIGNATURE_SIZE;
        // The record is written only for a signature of full size, so a failed signing leaves
        // signatureBlob as it was.
        if (Sm2Sign(data, length, privateKey.Data(), privateKey.Length(), signature,
                    &signatureLength) == 0 &&
            signatureLength == static_cast<int>(SM2_SIGNATURE_SIZE)) {
            WriteEccSignatureBlob(signature, signatureBlob);
            status = ST_OK;
        }
        // Runs after a failed signing too, when the buffer may hold part of a result.
        SecureWipe(signature, sizeof(signature));
    }
    Sm2ReleaseCurve();   // installed by the caller
    return status;
}

InternalStatus Device::ExtECCVerify(const uint8_t* publicKeyBlob, const uint8_t* data,
                                    uint32_t length, const uint8_t* signatureBlob) {
    if (publicKeyBlob == nullptr || data == nullptr || signatureBlob == nullptr) {
        return ST_INVALID_PARAM;
    }
    uint8_t point[SM2_POINT_SIZE];
    if (!ReadEccPublicKeyBlob(publicKeyBlob, point)) return ST_FAILED;
    uint8_t signature[SM2_SIGNATURE_SIZE];
    ReadEccSignatureBlob(signatureBlob, signature);
    // Installed only after both records were read. It lives until the result has been computed and
    // releases the curve on both returns below.
    CurveScope curve;
    if (!curve.Installed()) return ST_FAILED;
    // Any nonzero engine result becomes ST_FAILED, so the caller cannot tell a signature that does
    // not match from an engine error.
    return Sm2Verify(data, length, signature, SM2_SIGNATURE_SIZE, point, SM2_POINT_SIZE) == 0
               ? ST_OK
               : ST_FAILED;
}
