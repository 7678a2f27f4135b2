// Bad input on the cipher, MAC, digest and host-side key functions.
#include "bad_input_table.h"

namespace {

using W = BadInputWorld;
// The code a row expects when an argument itself is refused: a null pointer, an impossible length
// or an unsupported value.
constexpr ULONG PARAM = SAR_INVALIDPARAMERR;
// Each HandleRows call for the cipher, digest and host-key families passes this as the first
// expected code and PARAM as the second. The rows written out by hand do not use it.
constexpr ULONG HANDLE_ERR = SAR_INVALIDHANDLEERR;

using DataInOut = ULONG (*)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
using Final = ULONG (*)(HANDLE, BYTE*, ULONG*);

// The rows every data-in, data-out function shares, on the live handle `live` picks.
std::vector<BadInputRow> DataInOutRows(const char* name, DataInOut call, HANDLE W::*live,
                                       HandleKind kind, ULONG shortBufferCode) {
    // Each row spoils one argument and keeps the rest usable, so the returned code can be pinned
    // on that argument. For length 0 the input is still a real one-byte buffer, which keeps the
    // case apart from the null input. The lambdas copy `call` and `live`, since the rows run after
    // this function has returned, and `w.*live` is resolved only then, against the world the row
    // is given. The size query shows that a null output with a valid length pointer is no error,
    // while a one-byte output must give shortBufferCode.
    std::vector<BadInputRow> rows = {
        {name, "input null", PARAM, [=](W& w) { return call(w.*live, nullptr, 16, w.Out(32), w.Len(32)); }},
        {name, "input length 0", PARAM, [=](W& w) { return call(w.*live, w.In(1), 0, w.Out(32), w.Len(32)); }},
        {name, "output-length pointer null", PARAM,
         [=](W& w) { return call(w.*live, w.In(16), 16, w.Out(32), nullptr); }},
        {name, "a one-byte output buffer", shortBufferCode,
         [=](W& w) { return call(w.*live, w.In(16), 16, w.Out(1), w.Len(1)); }},
        {name, "size query", SAR_OK,
         [=](W& w) { return SizeQuery(w, [&](ULONG* n) { return call(w.*live, w.In(16), 16, nullptr, n); }); }},
    };
    // Here the handle comes from HandleRows in place of `w.*live`, and the other arguments are
    // good. `kind` has to match the handle that `live` points at; the compiler cannot check this,
    // because both are plain HANDLEs.
    Append(rows, HandleRows(name, kind, HANDLE_ERR, PARAM,
                            [=](W& w, HANDLE h) { return call(h, w.In(16), 16, w.Out(32), w.Len(32)); }));
    return rows;
}
std::vector<BadInputRow> FinalRows(const char* name, Final call, HandleKind kind) {
    // w.key is also the key of the "no encryption started" row in CipherRows, where
    // SKF_EncryptUpdate must give SAR_UNKNOWNERR. Expecting PARAM on that same key means the null
    // length pointer has to be noticed before the missing operation is.
    std::vector<BadInputRow> rows = {
        {name, "output-length pointer null", PARAM, [=](W& w) { return call(w.key, w.Out(32), nullptr); }},
    };
    Append(rows, HandleRows(name, kind, HANDLE_ERR, PARAM,
                            [=](W& w, HANDLE h) { return call(h, w.Out(32), w.Len(32)); }));
    return rows;
}

std::vector<BadInputRow> CipherRows() {
    // Zeroed apart from IVLen, so the length is the only thing wrong. The IV array in the struct
    // holds 32 bytes, and a copy of IVLen bytes would run far past it, so the length has to be
    // refused before the IV is read.
    BLOCKCIPHERPARAM longIv{};
    longIv.IVLen = 0xFFFFFFFFu;
    // The two Init rows capture longIv by value, because it is gone once this function returns and
    // the rows run later. The SKF_EncryptUpdate row uses w.key, on which no encryption is started,
    // while the shared update rows below use w.encKey; swapping the two would change the expected
    // code.
    std::vector<BadInputRow> rows = {
        {"SKF_EncryptInit", "IV length 0xFFFFFFFF", PARAM, [=](W& w) { return SKF_EncryptInit(w.key, longIv); }},
        {"SKF_DecryptInit", "IV length 0xFFFFFFFF", PARAM, [=](W& w) { return SKF_DecryptInit(w.key, longIv); }},
        {"SKF_EncryptUpdate", "no encryption started", SAR_UNKNOWNERR,
         [](W& w) { return SKF_EncryptUpdate(w.key, w.In(16), 16, w.Out(32), w.Len(32)); }},
        {"SKF_MacInit", "parameter pointer null", PARAM,
         [](W& w) { return SKF_MacInit(w.key, nullptr, w.Record<HANDLE>()); }},
        {"SKF_MacInit", "MAC-handle pointer null", PARAM,
         [](W& w) { return SKF_MacInit(w.key, w.Record<BLOCKCIPHERPARAM>(), nullptr); }},
        {"SKF_MacUpdate", "input null", PARAM, [](W& w) { return SKF_MacUpdate(w.mac, nullptr, 16); }},
        {"SKF_MacUpdate", "input length 0", PARAM, [](W& w) { return SKF_MacUpdate(w.mac, w.In(1), 0); }},
        {"SKF_MacFinal", "output-length pointer null", PARAM, [](W& w) { return SKF_MacFinal(w.mac, w.Out(16), nullptr); }},
    };
    // An empty BLOCKCIPHERPARAM has IV length 0, so the length check tested above cannot be what
    // rejects the call, and the handle decides the result.
    Append(rows, HandleRows("SKF_EncryptInit", HandleKind::SessionKey, HANDLE_ERR, PARAM,
                            [](W&, HANDLE h) { return SKF_EncryptInit(h, BLOCKCIPHERPARAM{}); }));
    Append(rows, HandleRows("SKF_DecryptInit", HandleKind::SessionKey, HANDLE_ERR, PARAM,
                            [](W&, HANDLE h) { return SKF_DecryptInit(h, BLOCKCIPHERPARAM{}); }));
    // The one-shot and update calls of a direction share a key handle: w.encKey for encryption,
    // w.decKey for decryption. SKF_Mac goes with w.mac and HandleKind::Mac, because it takes a MAC
    // handle where the cipher calls take a session key.
    Append(rows, DataInOutRows("SKF_Encrypt", SKF_Encrypt, &W::encKey, HandleKind::SessionKey, SAR_BUFFER_TOO_SMALL));
    Append(rows, DataInOutRows("SKF_EncryptUpdate", SKF_EncryptUpdate, &W::encKey, HandleKind::SessionKey, SAR_BUFFER_TOO_SMALL));
    Append(rows, DataInOutRows("SKF_Decrypt", SKF_Decrypt, &W::decKey, HandleKind::SessionKey, SAR_BUFFER_TOO_SMALL));
    Append(rows, DataInOutRows("SKF_DecryptUpdate", SKF_DecryptUpdate, &W::decKey, HandleKind::SessionKey, SAR_BUFFER_TOO_SMALL));
    Append(rows, DataInOutRows("SKF_Mac", SKF_Mac, &W::mac, HandleKind::Mac, SAR_BUFFER_TOO_SMALL));
    Append(rows, FinalRows("SKF_EncryptFinal", SKF_EncryptFinal, HandleKind::SessionKey));
    Append(rows, FinalRows("SKF_DecryptFinal", SKF_DecryptFinal, HandleKind::SessionKey));
    // SKF_MacInit starts from a session key and hands out the MAC handle, so its handle rows use
    // HandleKind::SessionKey, unlike those of the other MAC calls.
    Append(rows, HandleRows("SKF_MacInit", HandleKind::SessionKey, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_MacInit(h, w.Record<BLOCKCIPHERPARAM>(), w.Record<HANDLE>()); }));
    // For these three handles SKF_MacInit must answer PARAM. The names have to match the row texts
    // that HandleRows makes, and the loop has to come after the Append above, as it works on rows
    // that are already in the list.
    for (const char* what : {"free slot", "released session key", "container handle"}) {
        ExpectFor(rows, "SKF_MacInit", what, PARAM);
    }
    Append(rows, HandleRows("SKF_MacUpdate", HandleKind::Mac, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_MacUpdate(h, w.In(16), 16); }));
    Append(rows, HandleRows("SKF_MacFinal", HandleKind::Mac, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_MacFinal(h, w.Out(16), w.Len(16)); }));
    return rows;
}

std::vector<BadInputRow> DigestRows() {
    // The first two rows probe both ends of the ULONG range, neither of which names an algorithm.
    // The ID row passes a public key and 16 readable bytes, so only the claimed length is wrong:
    // SM2 hashes the ID's length in bits as a 16-bit number, which limits an ID to 8191 bytes.
    // Outputs of 32 bytes hold a whole SM3 digest, so in those rows the buffer size is not what
    // fails.
    std::vector<BadInputRow> rows = {
        {"SKF_DigestInit", "algorithm 0", PARAM,
         [](W& w) { return SKF_DigestInit(w.dev, 0, nullptr, nullptr, 0, w.Record<HANDLE>()); }},
        {"SKF_DigestInit", "algorithm 0xFFFFFFFF", PARAM,
         [](W& w) { return SKF_DigestInit(w.dev, 0xFFFFFFFFu, nullptr, nullptr, 0, w.Record<HANDLE>()); }},
        {"SKF_DigestInit", "hash-handle pointer null", PARAM,
         [](W& w) { return SKF_DigestInit(w.dev, SGD_SM3, nullptr, nullptr, 0, nullptr); }},
        {"SKF_DigestInit", "ID length 0xFFFFFFFF, 16-byte ID", PARAM,
         [](W& w) { return SKF_DigestInit(w.dev, SGD_SM3, w.Copy(w.sm2Public), w.In(16), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_Digest", "input null", PARAM, [](W& w) { return SKF_Digest(w.hash, nullptr, 16, w.Out(32), w.Len(32)); }},
        {"SKF_Digest", "input length 0", PARAM, [](W& w) { return SKF_Digest(w.hash, w.In(1), 0, w.Out(32), w.Len(32)); }},
        {"SKF_Digest", "digest-length pointer null", PARAM, [](W& w) { return SKF_Digest(w.hash, w.In(16), 16, w.Out(32), nullptr); }},
        {"SKF_DigestUpdate", "input null", PARAM, [](W& w) { return SKF_DigestUpdate(w.hash, nullptr, 16); }},
        {"SKF_DigestUpdate", "input length 0", PARAM, [](W& w) { return SKF_DigestUpdate(w.hash, w.In(1), 0); }},
        {"SKF_DigestFinal", "digest-length pointer null", PARAM, [](W& w) { return SKF_DigestFinal(w.hash, w.Out(32), nullptr); }},
        {"SKF_DigestFinal", "a one-byte digest buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_DigestFinal(w.hash, w.Out(1), w.Len(1)); }},
    };
    // With no public key and no ID this asks for a plain SM3 digest, which leaves the device
    // handle as the only fault. The calls after it take the hash handle that SKF_DigestInit hands
    // out, hence HandleKind::Hash for them.
    Append(rows, HandleRows("SKF_DigestInit", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DigestInit(h, SGD_SM3, nullptr, nullptr, 0, w.Record<HANDLE>()); }));
    Append(rows, HandleRows("SKF_Digest", HandleKind::Hash, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_Digest(h, w.In(16), 16, w.Out(32), w.Len(32)); }));
    Append(rows, HandleRows("SKF_DigestUpdate", HandleKind::Hash, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DigestUpdate(h, w.In(16), 16); }));
    Append(rows, HandleRows("SKF_DigestFinal", HandleKind::Hash, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DigestFinal(h, w.Out(32), w.Len(32)); }));
    return rows;
}

// Builds an RSA private key whose numbers are all zero, with only the algorithm and bit length
// filled in. A claim of 3072 bits needs a 384-byte modulus, more than the 256 bytes the blob has
// room for, and must give PARAM. A claim of 1024 bits fits, so there the zero key itself has to
// fail, with SAR_UNKNOWNERR. The memory comes from w, and callers do not free it.
RSAPRIVATEKEYBLOB* PrivateBits(W& w, ULONG bits) {
    RSAPRIVATEKEYBLOB* blob = reinterpret_cast<RSAPRIVATEKEYBLOB*>(w.In(sizeof(RSAPRIVATEKEYBLOB), 0));
    blob->AlgID = SGD_RSA;
    blob->BitLen = bits;
    return blob;
}
// Keeps the real key numbers of w.rsaPublic and changes just the claimed size. With 0xFFFFFFFF,
// rounding up to bytes as (bits + 7) / 8 in 32 bits wraps to 6 / 8 = 0, so a size check made after
// such rounding would see an empty key instead of a huge one.
RSAPUBLICKEYBLOB* PublicBits(W& w, ULONG bits) {
    RSAPUBLICKEYBLOB blob = w.rsaPublic;
    blob.BitLen = bits;
    // The copy is needed because the local blob is gone once this function returns.
    return w.Copy(blob);
}
// Zero lies outside the range of SM2 private keys, which starts at 1, while BitLen is a proper
// 256, so a refusal comes from the value and not the size. In the signing rows this also pins the
// order of checks: null pointers and a zero length must give PARAM before the key's value gets to
// give SAR_UNKNOWNERR.
ECCPRIVATEKEYBLOB* ZeroPrivate(W& w) {
    ECCPRIVATEKEYBLOB* blob = reinterpret_cast<ECCPRIVATEKEYBLOB*>(w.In(sizeof(ECCPRIVATEKEYBLOB), 0));
    blob->BitLen = 256;
    return blob;
}

std::vector<BadInputRow> HostKeyRows() {
    // Buffer sizes follow the keys. A 1024-bit RSA key means 128 bytes in and out. An ECC cipher
    // blob has 64 + 64 + 32 + 4 = 164 bytes before the ciphertext, so 180 bytes hold exactly 16
    // bytes of it. Where an input or cipher length of 0xFFFFFFFF is claimed, the memory behind it
    // is still 128 or 180 bytes, so the length must be judged before the data is read. The
    // short-buffer and size-query rows use an input of zeros because raw RSA needs an input below
    // the modulus, and zero always is.
    std::vector<BadInputRow> rows = {
        {"SKF_GenExtRSAKey", "blob null", PARAM, [](W& w) { return SKF_GenExtRSAKey(w.dev, 1024, nullptr); }},
        {"SKF_GenExtRSAKey", "bits 0xFFFFFFFF", PARAM,
         [](W& w) { return SKF_GenExtRSAKey(w.dev, 0xFFFFFFFFu, w.Record<RSAPRIVATEKEYBLOB>()); }},
        {"SKF_ExtRSAPubKeyOperation", "blob null", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, nullptr, w.In(128), 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPubKeyOperation", "blob of 0xFFFFFFFF bits", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 0xFFFFFFFFu), w.In(128), 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPubKeyOperation", "input null", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), nullptr, 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPubKeyOperation", "input length 1", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), w.In(1), 1, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPubKeyOperation", "input length 0xFFFFFFFF, 128-byte input", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), w.In(128), 0xFFFFFFFFu, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPubKeyOperation", "output-length pointer null", PARAM,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), w.In(128), 128, w.Out(128), nullptr); }},
        {"SKF_ExtRSAPubKeyOperation", "a one-byte output buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), w.In(128, 0), 128, w.Out(1), w.Len(1)); }},
        {"SKF_ExtRSAPubKeyOperation", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_ExtRSAPubKeyOperation(w.dev, PublicBits(w, 1024), w.In(128, 0), 128, nullptr, n); }); }},
        {"SKF_ExtRSAPriKeyOperation", "blob null", PARAM,
         [](W& w) { return SKF_ExtRSAPriKeyOperation(w.dev, nullptr, w.In(128), 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPriKeyOperation", "blob of 3072 bits", PARAM,
         [](W& w) { return SKF_ExtRSAPriKeyOperation(w.dev, PrivateBits(w, 3072), w.In(128), 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPriKeyOperation", "input length 0xFFFFFFFF, 128-byte input", PARAM,
         [](W& w) { return SKF_ExtRSAPriKeyOperation(w.dev, PrivateBits(w, 1024), w.In(128), 0xFFFFFFFFu, w.Out(128), w.Len(128)); }},
        {"SKF_ExtRSAPriKeyOperation", "output-length pointer null", PARAM,
         [](W& w) { return SKF_ExtRSAPriKeyOperation(w.dev, PrivateBits(w, 1024), w.In(128), 128, w.Out(128), nullptr); }},
        {"SKF_ExtRSAPriKeyOperation", "a key of zeros", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExtRSAPriKeyOperation(w.dev, PrivateBits(w, 1024), w.In(128), 128, w.Out(128), w.Len(128)); }},
        {"SKF_ExtECCEncrypt", "public key null", PARAM,
         [](W& w) { return SKF_ExtECCEncrypt(w.dev, nullptr, w.In(16), 16, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180))); }},
        {"SKF_ExtECCEncrypt", "plaintext null", PARAM,
         [](W& w) { return SKF_ExtECCEncrypt(w.dev, w.Copy(w.sm2Public), nullptr, 16, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180))); }},
        {"SKF_ExtECCEncrypt", "plaintext length 0", PARAM,
         [](W& w) { return SKF_ExtECCEncrypt(w.dev, w.Copy(w.sm2Public), w.In(1), 0, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180))); }},
        {"SKF_ExtECCEncrypt", "cipher blob null", PARAM,
         [](W& w) { return SKF_ExtECCEncrypt(w.dev, w.Copy(w.sm2Public), w.In(16), 16, nullptr); }},
        {"SKF_ExtECCEncrypt", "a key off the curve", SAR_UNKNOWNERR,
         [](W& w) {
             // Changes a copy, so w.sm2Public itself stays on the curve.
             ECCPUBLICKEYBLOB blob = w.sm2Public;
             // Byte 63 is the lowest byte of the 64-byte big-endian field, so Y moves by exactly
             // 1. For a given X at most two values, y and p - y, satisfy the curve equation, so
             // the blob is well formed but its point is off the curve. That is why the row expects
             // SAR_UNKNOWNERR and not PARAM.
             blob.YCoordinate[63] ^= 1;
             return SKF_ExtECCEncrypt(w.dev, w.Copy(blob), w.In(16), 16, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180)));
         }},
        {"SKF_ExtECCDecrypt", "private key null", PARAM,
         [](W& w) { return SKF_ExtECCDecrypt(w.dev, nullptr, w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }},
        {"SKF_ExtECCDecrypt", "cipher blob null", PARAM,
         [](W& w) { return SKF_ExtECCDecrypt(w.dev, ZeroPrivate(w), nullptr, w.Out(64), w.Len(64)); }},
        {"SKF_ExtECCDecrypt", "plaintext-length pointer null", PARAM,
         [](W& w) { return SKF_ExtECCDecrypt(w.dev, ZeroPrivate(w), w.CipherBlob(180, 16), w.Out(64), nullptr); }},
        {"SKF_ExtECCDecrypt", "CipherLen 0xFFFFFFFF in a 180-byte blob", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExtECCDecrypt(w.dev, ZeroPrivate(w), w.CipherBlob(180, 0xFFFFFFFFu), w.Out(64), w.Len(64)); }},
        {"SKF_ExtECCSign", "private key null", PARAM,
         [](W& w) { return SKF_ExtECCSign(w.dev, nullptr, w.In(32), 32, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ExtECCSign", "data null", PARAM,
         [](W& w) { return SKF_ExtECCSign(w.dev, ZeroPrivate(w), nullptr, 32, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ExtECCSign", "data length 0", PARAM,
         [](W& w) { return SKF_ExtECCSign(w.dev, ZeroPrivate(w), w.In(1), 0, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ExtECCSign", "signature null", PARAM,
         [](W& w) { return SKF_ExtECCSign(w.dev, ZeroPrivate(w), w.In(32), 32, nullptr); }},
        {"SKF_ExtECCSign", "a private key of zeros", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExtECCSign(w.dev, ZeroPrivate(w), w.In(32), 32, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ExtECCVerify", "public key null", PARAM,
         [](W& w) { return SKF_ExtECCVerify(w.dev, nullptr, w.In(32), 32, reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB)))); }},
        {"SKF_ExtECCVerify", "data null", PARAM,
         [](W& w) { return SKF_ExtECCVerify(w.dev, w.Copy(w.sm2Public), nullptr, 32, reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB)))); }},
        {"SKF_ExtECCVerify", "data length 0", PARAM,
         [](W& w) { return SKF_ExtECCVerify(w.dev, w.Copy(w.sm2Public), w.In(1), 0, reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB)))); }},
        {"SKF_ExtECCVerify", "signature null", PARAM,
         [](W& w) { return SKF_ExtECCVerify(w.dev, w.Copy(w.sm2Public), w.In(32), 32, nullptr); }},
        {"SKF_ExtECCVerify", "a signature of garbage", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExtECCVerify(w.dev, w.Copy(w.sm2Public), w.In(32), 32, reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB), 0x77))); }},
    };
    Append(rows, HandleRows("SKF_GenExtRSAKey", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenExtRSAKey(h, 1024, w.Record<RSAPRIVATEKEYBLOB>()); }));
    // The unchanged public key and an input of zeros make a valid request, so the handle is all
    // that can be refused.
    Append(rows, HandleRows("SKF_ExtRSAPubKeyOperation", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtRSAPubKeyOperation(h, w.Copy(w.rsaPublic), w.In(128, 0), 128, w.Out(128), w.Len(128)); }));
    // On a good device this key of zeros gives SAR_UNKNOWNERR. Expecting other codes here means
    // the handle has to be checked before the key is used.
    Append(rows, HandleRows("SKF_ExtRSAPriKeyOperation", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtRSAPriKeyOperation(h, PrivateBits(w, 1024), w.In(128), 128, w.Out(128), w.Len(128)); }));
    Append(rows, HandleRows("SKF_ExtECCEncrypt", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtECCEncrypt(h, w.Copy(w.sm2Public), w.In(16), 16, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180))); }));
    Append(rows, HandleRows("SKF_ExtECCDecrypt", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtECCDecrypt(h, ZeroPrivate(w), w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }));
    // The same order holds for signing: the zero private key must not be reached while the handle
    // is bad.
    Append(rows, HandleRows("SKF_ExtECCSign", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtECCSign(h, ZeroPrivate(w), w.In(32), 32, w.Record<ECCSIGNATUREBLOB>()); }));
    // The signature is filler of the right size and not one made for this data, so the handle has
    // to be judged before the verification result is.
    Append(rows, HandleRows("SKF_ExtECCVerify", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExtECCVerify(h, w.Copy(w.sm2Public), w.In(32), 32, reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB)))); }));
    return rows;
}

// Registers the builder function and not its rows, so the rows can be made later through the
// family's make(). RunFamily is given the same name in the tests below, so the two strings must
// stay identical.
BadInputRegistration ciphers("ciphers", CipherRows);
BadInputRegistration digests("digests", DigestRows);
BadInputRegistration hostKeys("host keys", HostKeyRows);

// Adds nothing to BadInputTest; it gives these tests a suite name of their own.
class BadInputCipherTest : public BadInputTest {};

TEST_F(BadInputCipherTest, CipherAndMacFunctions) { RunFamily("ciphers"); }
TEST_F(BadInputCipherTest, DigestFunctions) { RunFamily("digests"); }
TEST_F(BadInputCipherTest, HostKeyFunctions) { RunFamily("host keys"); }

}  // namespace
