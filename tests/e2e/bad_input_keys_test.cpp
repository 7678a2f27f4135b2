// Bad input on the key-pair, signature, session-key, agreement and private-key decryption
// functions.
#include "bad_input_table.h"

namespace {

using W = BadInputWorld;
// Expected for unfit arguments, though not everywhere: null input to the signing and private-key
// decryption calls expects SAR_INDATAERR instead.
constexpr ULONG PARAM = SAR_INVALIDPARAMERR;
// Handed to HandleRows as the ordinary answer to a bad handle; SKF_GenerateKey is the one block
// that passes PARAM in its place.
constexpr ULONG HANDLE_ERR = SAR_INVALIDHANDLEERR;
// Has the same value as the SAR_UNKNOWNERR written out in other rows, so a test cannot tell the
// two apart; the name records where the failure is expected to arise.
constexpr ULONG FAILED = SAR_UNKNOWNERR;   // the token refused the command

// Gives the call a blob of its own, so that a function writing through the pointer cannot spoil
// w.sm2Public for later rows.
ECCPUBLICKEYBLOB* Sm2Public(W& w) { return w.Copy(w.sm2Public); }
// The same precaution for the RSA key, which RsaBits also takes as its starting point.
RSAPUBLICKEYBLOB* RsaPublic(W& w) { return w.Copy(w.rsaPublic); }
// Makes a key of valid layout whose point is not on the curve. Y is stored big-endian and
// right-aligned in 64 bytes, so byte 63 is the lowest, and flipping its last bit moves Y by one,
// for example from 0x5A to 0x5B. For a given X the curve has at most two Y values, y and p - y, so
// in practice a neighbour of the true one does not satisfy the equation.
ECCPUBLICKEYBLOB* GarbagePoint(W& w) {
    // A local copy takes the change, because editing w.sm2Public itself would turn the good key of
    // the other rows bad.
    ECCPUBLICKEYBLOB blob = w.sm2Public;
    blob.YCoordinate[63] ^= 1;   // off the curve
    // The local blob ends with this function, so the pointer returned has to come from the world's
    // copy and not from the local.
    return w.Copy(blob);
}
// Changes the stated size and leaves modulus and exponent as they are, so a refusal comes from
// BitLen. The rows use 0 and 0xFFFFFFFF; divided by 8, the latter states 536870911 bytes, far
// beyond the modulus array in the blob.
RSAPUBLICKEYBLOB* RsaBits(W& w, ULONG bits) {
    RSAPUBLICKEYBLOB blob = w.rsaPublic;
    blob.BitLen = bits;
    return w.Copy(blob);
}
// Right size, wrong content: the bytes are all 0x33, so the call can read a whole signature and
// the verdict has to come from the verification. It also fills the signature argument in rows that
// break another one.
PECCSIGNATUREBLOB Signature(W& w) { return reinterpret_cast<PECCSIGNATUREBLOB>(w.In(sizeof(ECCSIGNATUREBLOB), 0x33)); }

// Key generation and import aim at w.empty, except for the garbage envelope, which goes to w.sm2.
// Signing uses w.rsa and w.sm2, which must hold key pairs. Verification takes w.dev, because the
// public key arrives as a blob and no container is involved. After the table come the same calls
// with unfit handles, with a second round for the RSA calls that read input, where that input is
// also shorter than stated.
std::vector<BadInputRow> KeyPairRows() {
    // Sizes follow a 1024-bit key: 1024 / 8 = 128 bytes for a wrapped key or a signature. 257 is
    // one byte over the 256 of a 2048-bit modulus. The page-end rows offer 128, 32 or 16 readable
    // bytes under a larger stated length, so copying before checking would fault rather than
    // return PARAM. Signing answers null data with SAR_INDATAERR, verification with PARAM.
    // SKF_ECCSignData signs a 32-byte digest, and lengths 0, 1 and 0xFFFFFFFF expect
    // SAR_INDATALENERR. One-byte output buffers expect SAR_UNKNOWNERR in this table, not
    // SAR_BUFFER_TOO_SMALL.
    std::vector<BadInputRow> rows = {
        {"SKF_GenRSAKeyPair", "blob null", PARAM, [](W& w) { return SKF_GenRSAKeyPair(w.empty, 1024, nullptr); }},
        {"SKF_GenRSAKeyPair", "bits 0", PARAM,
         [](W& w) { return SKF_GenRSAKeyPair(w.empty, 0, w.Record<RSAPUBLICKEYBLOB>()); }},
        {"SKF_GenRSAKeyPair", "bits 0xFFFFFFFF", PARAM,
         [](W& w) { return SKF_GenRSAKeyPair(w.empty, 0xFFFFFFFFu, w.Record<RSAPUBLICKEYBLOB>()); }},
        {"SKF_ImportRSAKeyPair", "wrapped key null", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, nullptr, 128, w.In(16), 16); }},
        {"SKF_ImportRSAKeyPair", "wrapped length 0", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(1), 0, w.In(16), 16); }},
        {"SKF_ImportRSAKeyPair", "encrypted key null", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 128, nullptr, 16); }},
        {"SKF_ImportRSAKeyPair", "encrypted length 0", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 128, w.In(1), 0); }},
        {"SKF_ImportRSAKeyPair", "wrapped length 0xFFFFFFFF, 128-byte key", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 0xFFFFFFFFu, w.In(16), 16); }},
        {"SKF_ImportRSAKeyPair", "encrypted length 0xFFFFFFFF, 16-byte data", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 128, w.In(16), 0xFFFFFFFFu); }},
        // Lengths above the key's size or what one command carries, the bytes given ending at an
        // unreadable page: refused before any of them is read.
        {"SKF_ImportRSAKeyPair", "wrapped length 0x80000000, 128 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.AtPageEnd(128), 0x80000000u, w.In(16), 16); }},
        {"SKF_ImportRSAKeyPair", "wrapped length 257, 128 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.AtPageEnd(128), 257, w.In(16), 16); }},
        {"SKF_ImportRSAKeyPair", "encrypted length 0x80000000, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 128, w.AtPageEnd(16), 0x80000000u); }},
        {"SKF_ImportRSAKeyPair", "encrypted length 0x1000000, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportRSAKeyPair(w.empty, SGD_SM1_ECB, w.In(128), 128, w.AtPageEnd(16), 0x1000000u); }},
        {"SKF_RSASignData", "data null", SAR_INDATAERR,
         [](W& w) { return SKF_RSASignData(w.rsa, nullptr, 32, w.Out(128), w.Len(128)); }},
        {"SKF_RSASignData", "data length 0", PARAM,
         [](W& w) { return SKF_RSASignData(w.rsa, w.In(1), 0, w.Out(128), w.Len(128)); }},
        {"SKF_RSASignData", "signature-length pointer null", PARAM,
         [](W& w) { return SKF_RSASignData(w.rsa, w.In(32), 32, w.Out(128), nullptr); }},
        {"SKF_RSASignData", "data length 0xFFFFFFFF, 32-byte data", PARAM,
         [](W& w) { return SKF_RSASignData(w.rsa, w.In(32), 0xFFFFFFFFu, w.Out(128), w.Len(128)); }},
        {"SKF_RSASignData", "data length 0x80000000, 32 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_RSASignData(w.rsa, w.AtPageEnd(32), 0x80000000u, w.Out(128), w.Len(128)); }},
        {"SKF_RSASignData", "data length 257, 32 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_RSASignData(w.rsa, w.AtPageEnd(32), 257, w.Out(128), w.Len(128)); }},
        {"SKF_RSASignData", "a one-byte signature buffer", SAR_UNKNOWNERR,
         [](W& w) { return SKF_RSASignData(w.rsa, w.In(32), 32, w.Out(1), w.Len(1)); }},
        {"SKF_RSAVerify", "blob null", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, nullptr, w.In(32), 32, w.In(128), 128); }},
        {"SKF_RSAVerify", "blob of 0 bits", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaBits(w, 0), w.In(32), 32, w.In(128), 128); }},
        {"SKF_RSAVerify", "blob of 0xFFFFFFFF bits", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaBits(w, 0xFFFFFFFFu), w.In(32), 32, w.In(128), 128); }},
        {"SKF_RSAVerify", "data length 0x80000000, 32 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.AtPageEnd(32), 0x80000000u, w.In(128), 128); }},
        {"SKF_RSAVerify", "data length 257, 32 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.AtPageEnd(32), 257, w.In(128), 128); }},
        {"SKF_RSAVerify", "data null", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), nullptr, 32, w.In(128), 128); }},
        {"SKF_RSAVerify", "data length 0", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(1), 0, w.In(128), 128); }},
        {"SKF_RSAVerify", "signature null", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(32), 32, nullptr, 128); }},
        {"SKF_RSAVerify", "signature length 0", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(32), 32, w.In(1), 0); }},
        {"SKF_RSAVerify", "signature length 0xFFFFFFFF, 128-byte signature", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(32), 32, w.In(128), 0xFFFFFFFFu); }},
        {"SKF_RSAVerify", "data length 0xFFFFFFFF, 32-byte data", PARAM,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(32), 0xFFFFFFFFu, w.In(128), 128); }},
        {"SKF_RSAVerify", "a signature of garbage", FAILED,
         [](W& w) { return SKF_RSAVerify(w.dev, RsaPublic(w), w.In(32), 32, w.In(128, 0x44), 128); }},
        {"SKF_GenECCKeyPair", "blob null", PARAM, [](W& w) { return SKF_GenECCKeyPair(w.empty, SGD_SM2_1, nullptr); }},
        {"SKF_ImportECCKeyPair", "envelope null", PARAM, [](W& w) { return SKF_ImportECCKeyPair(w.empty, nullptr); }},
        {"SKF_ImportECCKeyPair", "an envelope of garbage", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_ImportECCKeyPair(w.sm2, reinterpret_cast<PENVELOPEDKEYBLOB>(w.In(sizeof(ENVELOPEDKEYBLOB), 0x55))); }},
        {"SKF_ECCSignData", "data null", SAR_INDATAERR,
         [](W& w) { return SKF_ECCSignData(w.sm2, nullptr, 32, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ECCSignData", "data length 0", SAR_INDATALENERR,
         [](W& w) { return SKF_ECCSignData(w.sm2, w.In(1), 0, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ECCSignData", "signature null", PARAM, [](W& w) { return SKF_ECCSignData(w.sm2, w.In(32), 32, nullptr); }},
        {"SKF_ECCSignData", "data length 1", SAR_INDATALENERR,
         [](W& w) { return SKF_ECCSignData(w.sm2, w.In(1), 1, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ECCSignData", "data length 0xFFFFFFFF, 32-byte data", SAR_INDATALENERR,
         [](W& w) { return SKF_ECCSignData(w.sm2, w.In(32), 0xFFFFFFFFu, w.Record<ECCSIGNATUREBLOB>()); }},
        {"SKF_ECCVerify", "blob null", PARAM, [](W& w) { return SKF_ECCVerify(w.dev, nullptr, w.In(32), 32, Signature(w)); }},
        {"SKF_ECCVerify", "data null", PARAM, [](W& w) { return SKF_ECCVerify(w.dev, Sm2Public(w), nullptr, 32, Signature(w)); }},
        {"SKF_ECCVerify", "data length 0", PARAM, [](W& w) { return SKF_ECCVerify(w.dev, Sm2Public(w), w.In(1), 0, Signature(w)); }},
        {"SKF_ECCVerify", "signature null", PARAM, [](W& w) { return SKF_ECCVerify(w.dev, Sm2Public(w), w.In(32), 32, nullptr); }},
        {"SKF_ECCVerify", "data length 0xFFFFFFFF, 32-byte data", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ECCVerify(w.dev, Sm2Public(w), w.In(32), 0xFFFFFFFFu, Signature(w)); }},
        {"SKF_ECCVerify", "a signature of garbage", FAILED,
         [](W& w) { return SKF_ECCVerify(w.dev, Sm2Public(w), w.In(32), 32, Signature(w)); }},
        {"SKF_ECCVerify", "a key off the curve", FAILED,
         [](W& w) { return SKF_ECCVerify(w.dev, GarbagePoint(w), w.In(32), 32, Signature(w)); }},
        {"SKF_ExportPublicKey", "length pointer null", PARAM,
         [](W& w) { return SKF_ExportPublicKey(w.sm2, TRUE, w.Out(256), nullptr); }},
        {"SKF_ExportPublicKey", "a one-byte buffer", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExportPublicKey(w.sm2, TRUE, w.Out(1), w.Len(1)); }},
        {"SKF_ExportPublicKey", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_ExportPublicKey(w.sm2, TRUE, nullptr, n); }); }},
        {"SKF_RSASignData", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_RSASignData(w.rsa, w.In(32), 32, nullptr, n); }); }},
        {"SKF_ExportPublicKey", "a container without a key pair", FAILED,
         [](W& w) { return SKF_ExportPublicKey(w.empty, TRUE, w.Out(256), w.Len(256)); }},
    };
    // 1024 bits is an ordinary key size, so the size is not in question here as it is in the rows
    // with 0 and 0xFFFFFFFF bits. A call that slipped through would generate a key pair in
    // whichever container the handle reached.
    Append(rows, HandleRows("SKF_GenRSAKeyPair", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenRSAKeyPair(h, 1024, w.Record<RSAPUBLICKEYBLOB>()); }));
    // Both inputs really have the lengths stated, 128 and 16; the variant with short input comes
    // further down.
    Append(rows, HandleRows("SKF_ImportRSAKeyPair", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ImportRSAKeyPair(h, SGD_SM1_ECB, w.In(128), 128, w.In(16), 16); }));
    // 32 bytes of data are within the key size and 128 bytes hold a 1024-bit signature, so no
    // length check should answer first.
    Append(rows, HandleRows("SKF_RSASignData", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSASignData(h, w.In(32), 32, w.Out(128), w.Len(128)); }));
    // The kind is Device, as in the w.dev rows. The public key is the good one, since a blob of 0
    // or 0xFFFFFFFF bits expects PARAM by itself.
    Append(rows, HandleRows("SKF_RSAVerify", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSAVerify(h, RsaPublic(w), w.In(32), 32, w.In(128), 128); }));
    // A bad handle is refused before the input is read: the bytes given end at an unreadable
    // page, short of the length stated.
    const std::string shortInput = ", input shorter than stated before an unreadable page";
    // Both inputs are short: 64 bytes behind a stated 128 and 8 behind a stated 16. Reading either
    // one in full would cross into the unreadable page after the 64th or 8th byte and crash the
    // test. Noted adds shortInput to the case names, so these rows can be told from the plain ones
    // of the same function.
    Append(rows, Noted(HandleRows("SKF_ImportRSAKeyPair", HandleKind::Container, HANDLE_ERR, PARAM,
                                  [](W& w, HANDLE h) { return SKF_ImportRSAKeyPair(h, SGD_SM1_ECB, w.AtPageEnd(64), 128, w.AtPageEnd(8), 16); }),
                       shortInput));
    // 16 readable bytes stand behind a stated 32. The length itself is acceptable, so it gives no
    // reason to refuse the call before the handle is looked at.
    Append(rows, Noted(HandleRows("SKF_RSASignData", HandleKind::Container, HANDLE_ERR, PARAM,
                                  [](W& w, HANDLE h) { return SKF_RSASignData(h, w.AtPageEnd(16), 32, w.Out(128), w.Len(128)); }),
                       shortInput));
    // Just the data is short, 16 of 32 bytes; the blob and the 128-byte signature are whole, so a
    // fault here would point at the data being read too early.
    Append(rows, Noted(HandleRows("SKF_RSAVerify", HandleKind::Device, HANDLE_ERR, PARAM,
                                  [](W& w, HANDLE h) { return SKF_RSAVerify(h, RsaPublic(w), w.AtPageEnd(16), 32, w.In(128), 128); }),
                       shortInput));
    // SGD_SM2_1 is also what the blob-null row passes, and the blob is supplied here, leaving the
    // handle as the single fault.
    Append(rows, HandleRows("SKF_GenECCKeyPair", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenECCKeyPair(h, SGD_SM2_1, w.Record<ECCPUBLICKEYBLOB>()); }));
    // The envelope is one structure without a separate length argument, so there is no stated
    // length to vary here.
    Append(rows, HandleRows("SKF_ImportECCKeyPair", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                // The buffer is sized with sizeof, so it follows a change of the
                                // structure, and the cast turns the raw bytes into the pointer
                                // type the call takes. The content is not a real envelope; the
                                // handle has to be refused before that counts.
                                return SKF_ImportECCKeyPair(h, reinterpret_cast<PENVELOPEDKEYBLOB>(w.In(sizeof(ENVELOPEDKEYBLOB))));
                            }));
    // Length 32 matters here: the other lengths tried in the table expect SAR_INDATALENERR, which
    // would hide the code for the handle.
    Append(rows, HandleRows("SKF_ECCSignData", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ECCSignData(h, w.In(32), 32, w.Record<ECCSIGNATUREBLOB>()); }));
    // The signature is filler, which expects FAILED on a live device. FAILED from one of these
    // rows would therefore suggest that the bad handle got through to the verification.
    Append(rows, HandleRows("SKF_ECCVerify", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ECCVerify(h, Sm2Public(w), w.In(32), 32, Signature(w)); }));
    // An ECCPUBLICKEYBLOB takes 4 + 64 + 64 = 132 bytes, so 256 are enough for it and the buffer
    // is not the fault.
    Append(rows, HandleRows("SKF_ExportPublicKey", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExportPublicKey(h, TRUE, w.Out(256), w.Len(256)); }));
    return rows;
}

// Three groups share the list: wrapping and importing session keys, the three SM2 agreement calls,
// and setting or generating a key directly. They need different handles: containers for most, the
// device for SKF_SetSymmKey, and w.containerKey for SKF_GenerateKeyWithECC and the two ByHandle
// exports. The ExpectFor corrections at the end depend on the handle rows having been appended
// before them.
std::vector<BadInputRow> SessionKeyRows() {
    // An SM2 cipher blob takes 64 + 64 + 32 + 4 = 164 bytes before its data, so a wrapped 16-byte
    // key needs 180, the size given to Out and In. IDs are 16 bytes long in the good case; 33 is
    // one over the 32 that the agreement accepts. For SKF_SetSymmKeyInContainer, 256 is one over
    // what a single byte can state and would become 0 if cut to one.
    // SKF_RSAExportSessionKeyByHandle answers SAR_NOTSUPPORTYETERR even with a null key, so that
    // argument is not what decides its row.
    std::vector<BadInputRow> rows = {
        {"SKF_RSAExportSessionKey", "blob null", PARAM,
         [](W& w) { return SKF_RSAExportSessionKey(w.rsa, SGD_SM4_ECB, nullptr, w.Out(256), w.Len(256), w.Record<HANDLE>()); }},
        {"SKF_RSAExportSessionKey", "blob of 0xFFFFFFFF bits", PARAM,
         [](W& w) { return SKF_RSAExportSessionKey(w.rsa, SGD_SM4_ECB, RsaBits(w, 0xFFFFFFFFu), w.Out(256), w.Len(256), w.Record<HANDLE>()); }},
        {"SKF_RSAExportSessionKey", "length pointer null", PARAM,
         [](W& w) { return SKF_RSAExportSessionKey(w.rsa, SGD_SM4_ECB, RsaPublic(w), w.Out(256), nullptr, w.Record<HANDLE>()); }},
        {"SKF_RSAExportSessionKey", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_RSAExportSessionKey(w.rsa, SGD_SM4_ECB, RsaPublic(w), w.Out(256), w.Len(256), nullptr); }},
        {"SKF_RSAExportSessionKey", "a one-byte buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_RSAExportSessionKey(w.rsa, SGD_SM4_ECB, RsaPublic(w), w.Out(1), w.Len(1), w.Record<HANDLE>()); }},
        {"SKF_ECCExportSessionKey", "public key null", PARAM,
         [](W& w) { return SKF_ECCExportSessionKey(w.sm2, SGD_SM4_ECB, nullptr, reinterpret_cast<PECCCIPHERBLOB>(w.Out(180)), w.Record<HANDLE>()); }},
        {"SKF_ECCExportSessionKey", "cipher blob null", PARAM,
         [](W& w) { return SKF_ECCExportSessionKey(w.sm2, SGD_SM4_ECB, Sm2Public(w), nullptr, w.Record<HANDLE>()); }},
        {"SKF_ECCExportSessionKey", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_ECCExportSessionKey(w.sm2, SGD_SM4_ECB, Sm2Public(w), reinterpret_cast<PECCCIPHERBLOB>(w.Out(180)), nullptr); }},
        {"SKF_ECCExportSessionKey", "a key off the curve", FAILED,
         [](W& w) { return SKF_ECCExportSessionKey(w.sm2, SGD_SM4_ECB, GarbagePoint(w), reinterpret_cast<PECCCIPHERBLOB>(w.Out(180)), w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataWithECC", "temporary blob null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataWithECC(w.sm2, SGD_SM4_ECB, nullptr, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataWithECC", "ID null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataWithECC(w.sm2, SGD_SM4_ECB, w.Record<ECCPUBLICKEYBLOB>(), nullptr, 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataWithECC", "handle pointer null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataWithECC(w.sm2, SGD_SM4_ECB, w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, nullptr); }},
        {"SKF_GenerateAgreementDataWithECC", "ID length 0", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataWithECC(w.sm2, SGD_SM4_ECB, w.Record<ECCPUBLICKEYBLOB>(), w.In(1), 0, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataWithECC", "ID length 0xFFFFFFFF, 16-byte ID", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataWithECC(w.sm2, SGD_SM4_ECB, w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "sponsor key null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, nullptr, Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "sponsor temporary key null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), nullptr, w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "own temporary blob null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), nullptr, w.In(16), 16, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "own ID null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), nullptr, 16, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "sponsor ID null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, nullptr, 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.In(16), 16, nullptr); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "own ID length 33", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(33), 33, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateAgreementDataAndKeyWithECC", "sponsor ID length 0xFFFFFFFF, 16-byte ID", PARAM,
         [](W& w) { return SKF_GenerateAgreementDataAndKeyWithECC(w.sm2, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.In(16), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_GenerateKeyWithECC", "responder key null", PARAM,
         [](W& w) { return SKF_GenerateKeyWithECC(w.containerKey, nullptr, Sm2Public(w), w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateKeyWithECC", "responder temporary key null", PARAM,
         [](W& w) { return SKF_GenerateKeyWithECC(w.containerKey, Sm2Public(w), nullptr, w.In(16), 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateKeyWithECC", "ID null", PARAM,
         [](W& w) { return SKF_GenerateKeyWithECC(w.containerKey, Sm2Public(w), Sm2Public(w), nullptr, 16, w.Record<HANDLE>()); }},
        {"SKF_GenerateKeyWithECC", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_GenerateKeyWithECC(w.containerKey, Sm2Public(w), Sm2Public(w), w.In(16), 16, nullptr); }},
        {"SKF_GenerateKeyWithECC", "ID length 0xFFFFFFFF, 16-byte ID", PARAM,
         [](W& w) { return SKF_GenerateKeyWithECC(w.containerKey, Sm2Public(w), Sm2Public(w), w.In(16), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_ImportSessionKey", "wrapped key null", PARAM,
         [](W& w) { return SKF_ImportSessionKey(w.sm2, SGD_SM4_ECB, nullptr, 180, w.Record<HANDLE>()); }},
        {"SKF_ImportSessionKey", "wrapped length 0", PARAM,
         [](W& w) { return SKF_ImportSessionKey(w.sm2, SGD_SM4_ECB, w.In(1), 0, w.Record<HANDLE>()); }},
        {"SKF_ImportSessionKey", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_ImportSessionKey(w.sm2, SGD_SM4_ECB, w.In(180), 180, nullptr); }},
        {"SKF_ImportSessionKey", "wrapped length 0xFFFFFFFF, 180-byte key", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_ImportSessionKey(w.sm2, SGD_SM4_ECB, w.In(180), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_ImportSessionKey", "a wrapped key of garbage", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_ImportSessionKey(w.sm2, SGD_SM4_ECB, w.In(180, 0x66), 180, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKey", "key null", PARAM, [](W& w) { return SKF_SetSymmKey(w.dev, nullptr, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKey", "key-handle pointer null", PARAM, [](W& w) { return SKF_SetSymmKey(w.dev, w.In(16), SGD_SM4_ECB, nullptr); }},
        {"SKF_SetSymmKey", "algorithm 0xFFFFFFFF", SAR_UNKNOWNERR,
         [](W& w) { return SKF_SetSymmKey(w.dev, w.In(16), 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_GenerateKey", "key-handle pointer null", PARAM, [](W& w) { return SKF_GenerateKey(w.sm2, SGD_SM4_ECB, nullptr); }},
        {"SKF_GenerateKey", "algorithm 0xFFFFFFFF", SAR_UNKNOWNERR,
         [](W& w) { return SKF_GenerateKey(w.sm2, 0xFFFFFFFFu, w.Record<HANDLE>()); }},
        {"SKF_ECCExportSessionKeyByHandle", "public key null", PARAM,
         [](W& w) { return SKF_ECCExportSessionKeyByHandle(w.containerKey, nullptr, w.Out(180)); }},
        {"SKF_ECCExportSessionKeyByHandle", "output null", PARAM,
         [](W& w) { return SKF_ECCExportSessionKeyByHandle(w.containerKey, Sm2Public(w), nullptr); }},
        {"SKF_RSAExportSessionKeyByHandle", "public key null", SAR_NOTSUPPORTYETERR,
         [](W& w) { return SKF_RSAExportSessionKeyByHandle(w.containerKey, nullptr, 0, 0); }},
        {"SKF_SetSymmKeyInContainer", "key null", SAR_INDATAERR,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, nullptr, 16, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKeyInContainer", "key length 0", PARAM,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.In(1), 0, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKeyInContainer", "key-handle pointer null", PARAM,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.In(16), 16, SGD_SM4_ECB, nullptr); }},
        {"SKF_SetSymmKeyInContainer", "key length 1", SAR_UNKNOWNERR,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.In(1), 1, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKeyInContainer", "key length 0xFFFFFFFF, 16-byte key", PARAM,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.In(16), 0xFFFFFFFFu, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        // Lengths above what one command carries, the key ending at an unreadable page: refused
        // before any of it is read.
        {"SKF_SetSymmKeyInContainer", "key length 0x80000000, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.AtPageEnd(16), 0x80000000u, SGD_SM4_ECB, w.Record<HANDLE>()); }},
        {"SKF_SetSymmKeyInContainer", "key length 256, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_SetSymmKeyInContainer(w.sm2, w.AtPageEnd(16), 256, SGD_SM4_ECB, w.Record<HANDLE>()); }},
    };
    // The ECC export call for the handle rows, kept in a variable and handed over below. It
    // supplies a valid public key, a 180-byte output and a key-handle record, so h is the one
    // argument in doubt. It captures nothing, so copies of it depend on no local.
    auto pubNull = [](W& w, HANDLE h) { return SKF_ECCExportSessionKey(h, SGD_SM4_ECB, Sm2Public(w), reinterpret_cast<PECCCIPHERBLOB>(w.Out(180)), w.Record<HANDLE>()); };
    // 256 bytes hold a key wrapped with an RSA key of up to 2048 bits, so the SAR_BUFFER_TOO_SMALL
    // of the one-byte row should not appear.
    Append(rows, HandleRows("SKF_RSAExportSessionKey", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSAExportSessionKey(h, SGD_SM4_ECB, RsaPublic(w), w.Out(256), w.Len(256), w.Record<HANDLE>()); }));
    // The variable has the same shape as the lambdas written in place elsewhere, taking the world
    // and the handle under test.
    Append(rows, HandleRows("SKF_ECCExportSessionKey", HandleKind::Container, HANDLE_ERR, PARAM, pubNull));
    // The ID length is 16, inside the accepted range; for 0 and 0xFFFFFFFF the table expects
    // PARAM, which says nothing about the handle.
    Append(rows, HandleRows("SKF_GenerateAgreementDataWithECC", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenerateAgreementDataWithECC(h, SGD_SM4_ECB, w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.Record<HANDLE>()); }));
    // The sponsor's permanent and temporary keys are the same SM2 key here. That is enough for a
    // handle test, since both are points on the curve and the call is meant to be refused before
    // an agreement is computed.
    Append(rows, HandleRows("SKF_GenerateAgreementDataAndKeyWithECC", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenerateAgreementDataAndKeyWithECC(h, SGD_SM4_ECB, Sm2Public(w), Sm2Public(w), w.Record<ECCPUBLICKEYBLOB>(), w.In(16), 16, w.In(16), 16, w.Record<HANDLE>()); }));
    // The kind is Agreement: the handle belongs to an agreement already begun, not to an opened
    // container. The table uses w.containerKey in that place, and some cases of this block are
    // given another code further down.
    Append(rows, HandleRows("SKF_GenerateKeyWithECC", HandleKind::Agreement, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenerateKeyWithECC(h, Sm2Public(w), Sm2Public(w), w.In(16), 16, w.Record<HANDLE>()); }));
    // 180 bytes is the full size of a wrapped key, 164 of header and 16 of data, but the content
    // is filler. On a good container a garbage key expects SAR_INVALIDPARAMERR, a different code
    // from HANDLE_ERR, so the two refusals can be told apart.
    Append(rows, HandleRows("SKF_ImportSessionKey", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ImportSessionKey(h, SGD_SM4_ECB, w.In(180), 180, w.Record<HANDLE>()); }));
    // Takes the device and no container. SM4 uses a 16-byte key, which is what In supplies; the
    // call has no argument to state that length, so a shorter buffer could be overread.
    Append(rows, HandleRows("SKF_SetSymmKey", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_SetSymmKey(h, w.In(16), SGD_SM4_ECB, w.Record<HANDLE>()); }));
    // Both codes are PARAM here, so this function is expected to report a bad handle as a bad
    // argument, and HANDLE_ERR would fail the rows.
    Append(rows, HandleRows("SKF_GenerateKey", HandleKind::Container, PARAM, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenerateKey(h, SGD_SM4_ECB, w.Record<HANDLE>()); }));
    // The kind is SessionKey and the output has 180 bytes, room for a cipher blob around a 16-byte
    // key. Several cases added here get other codes below.
    Append(rows, HandleRows("SKF_ECCExportSessionKeyByHandle", HandleKind::SessionKey, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ECCExportSessionKeyByHandle(h, Sm2Public(w), w.Out(180)); }));
    // A valid public key is passed, although the table expects the same unsupported answer with a
    // null one, so that the handle is the one thing that varies.
    Append(rows, HandleRows("SKF_RSAExportSessionKeyByHandle", HandleKind::SessionKey, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSAExportSessionKeyByHandle(h, RsaPublic(w), 0, 0); }));
    // Key and stated length agree at 16. Length 1 expects SAR_UNKNOWNERR in the table, so a
    // shorter key would muddy the result.
    Append(rows, HandleRows("SKF_SetSymmKeyInContainer", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_SetSymmKeyInContainer(h, w.In(16), 16, SGD_SM4_ECB, w.Record<HANDLE>()); }));
    // A bad handle is refused before the key is read.
    Append(rows, Noted(HandleRows("SKF_SetSymmKeyInContainer", HandleKind::Container, HANDLE_ERR, PARAM,
                                  [](W& w, HANDLE h) { return SKF_SetSymmKeyInContainer(h, w.AtPageEnd(8), 16, SGD_SM4_ECB, w.Record<HANDLE>()); }),
                       ", 8 of 16 key bytes before an unreadable page"));
    // A key the container does not hold: the agreement and export steps look it up on the token.
    for (const char* what : {"free slot", "released session key", "container handle"}) {
        // The text in what has to match case names that HandleRows gives to the Agreement and
        // SessionKey kinds alike. The loop stands after the Append calls because it alters rows
        // that must already be in the list. HANDLE_ERR stays in force for the cases not named here
        // or below.
        ExpectFor(rows, "SKF_GenerateKeyWithECC", what, SAR_UNKNOWNERR);
        // The export fails in the same kind of lookup, so it shares the code although its rows
        // were built for another handle kind.
        ExpectFor(rows, "SKF_ECCExportSessionKeyByHandle", what, SAR_UNKNOWNERR);
        // The RSA export answers that it is not supported for these handles, just as the table
        // expects it to for w.containerKey.
        ExpectFor(rows, "SKF_RSAExportSessionKeyByHandle", what, SAR_NOTSUPPORTYETERR);
    }
    // No handle check of their own: a zero handle is a handle nothing has.
    ExpectFor(rows, "SKF_ECCExportSessionKeyByHandle", "zero", PARAM);
    // Zero is told apart from the other missing handles: it expects PARAM where the loop above
    // expects SAR_NOTSUPPORTYETERR, so the zero test has to come before the unsupported answer.
    ExpectFor(rows, "SKF_RSAExportSessionKeyByHandle", "zero", PARAM);
    return rows;
}

// RSA decryption goes through w.rsa and SM2 decryption through w.sm2. The RSA calls take their
// input with a separate length, while the SM2 calls take a blob that carries its own length in
// CipherLen. Bad lengths are therefore made in two ways: by the argument, or by the field inside
// the blob.
std::vector<BadInputRow> DecryptionRows() {
    // CipherBlob gets the size of the blob and the CipherLen to put in it. 180 and 16 agree, as
    // 164 + 16 = 180, and 164 with 0 is a header alone. With CipherLen 0xFFFFFFFF a 32-bit total
    // wraps: 164 + 0xFFFFFFFF gives 163, less than the header, so a check on that sum could pass
    // while the stated data ran far past the blob. A blob with consistent lengths but garbage
    // content expects FAILED. Null input expects SAR_INDATAERR, but a null length pointer expects
    // PARAM.
    std::vector<BadInputRow> rows = {
        {"SKF_AsyPrvKeyDecrypt", "input null", SAR_INDATAERR,
         [](W& w) { return SKF_AsyPrvKeyDecrypt(w.rsa, 2, nullptr, 128, w.Out(128), w.Len(128)); }},
        {"SKF_AsyPrvKeyDecrypt", "input length 0", PARAM,
         [](W& w) { return SKF_AsyPrvKeyDecrypt(w.rsa, 2, w.In(1), 0, w.Out(128), w.Len(128)); }},
        {"SKF_AsyPrvKeyDecrypt", "output-length pointer null", PARAM,
         [](W& w) { return SKF_AsyPrvKeyDecrypt(w.rsa, 2, w.In(128), 128, w.Out(128), nullptr); }},
        {"SKF_AsyPrvKeyDecrypt", "input length 0xFFFFFFFF, 128-byte input", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_AsyPrvKeyDecrypt(w.rsa, 2, w.In(128), 0xFFFFFFFFu, w.Out(128), w.Len(128)); }},
        {"SKF_AsyPrvKeyDecrypt", "input length 1", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_AsyPrvKeyDecrypt(w.rsa, 2, w.In(1), 1, w.Out(128), w.Len(128)); }},
        {"SKF_RSAPriDecrypt", "input null", SAR_INDATAERR,
         [](W& w) { return SKF_RSAPriDecrypt(w.rsa, nullptr, 128, w.Out(128), w.Len(128), TRUE); }},
        {"SKF_RSAPriDecrypt", "input length 0", PARAM,
         [](W& w) { return SKF_RSAPriDecrypt(w.rsa, w.In(1), 0, w.Out(128), w.Len(128), TRUE); }},
        {"SKF_RSAPriDecrypt", "output-length pointer null", PARAM,
         [](W& w) { return SKF_RSAPriDecrypt(w.rsa, w.In(128), 128, w.Out(128), nullptr, TRUE); }},
        {"SKF_RSAPriDecrypt", "input length 0xFFFFFFFF, 128-byte input", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_RSAPriDecrypt(w.rsa, w.In(128), 0xFFFFFFFFu, w.Out(128), w.Len(128), TRUE); }},
        {"SKF_RSADecrypt", "input null", SAR_INDATAERR,
         [](W& w) { return SKF_RSADecrypt(w.rsa, nullptr, 128, w.Out(128), w.Len(128)); }},
        {"SKF_RSADecrypt", "input length 0", PARAM,
         [](W& w) { return SKF_RSADecrypt(w.rsa, w.In(1), 0, w.Out(128), w.Len(128)); }},
        {"SKF_RSADecrypt", "output-length pointer null", PARAM,
         [](W& w) { return SKF_RSADecrypt(w.rsa, w.In(128), 128, w.Out(128), nullptr); }},
        {"SKF_RSADecrypt", "input length 0xFFFFFFFF, 128-byte input", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_RSADecrypt(w.rsa, w.In(128), 0xFFFFFFFFu, w.Out(128), w.Len(128)); }},
        {"SKF_PrvKeyDecrypt", "cipher blob null", SAR_INDATAERR,
         [](W& w) { return SKF_PrvKeyDecrypt(w.sm2, 2, nullptr, w.Out(64), w.Len(64)); }},
        {"SKF_PrvKeyDecrypt", "plaintext-length pointer null", PARAM,
         [](W& w) { return SKF_PrvKeyDecrypt(w.sm2, 2, w.CipherBlob(180, 16), w.Out(64), nullptr); }},
        {"SKF_PrvKeyDecrypt", "CipherLen 0xFFFFFFFF in a 180-byte blob", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_PrvKeyDecrypt(w.sm2, 2, w.CipherBlob(180, 0xFFFFFFFFu), w.Out(64), w.Len(64)); }},
        {"SKF_PrvKeyDecrypt", "CipherLen 0", SAR_UNKNOWNERR,
         [](W& w) { return SKF_PrvKeyDecrypt(w.sm2, 2, w.CipherBlob(164, 0), w.Out(64), w.Len(64)); }},
        {"SKF_PrvKeyDecrypt", "a blob of garbage", FAILED,
         [](W& w) { return SKF_PrvKeyDecrypt(w.sm2, 2, w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }},
        {"SKF_ECCDecrypt", "cipher blob null", SAR_INDATAERR,
         [](W& w) { return SKF_ECCDecrypt(w.sm2, TRUE, nullptr, w.Out(64), w.Len(64)); }},
        {"SKF_ECCDecrypt", "plaintext-length pointer null", PARAM,
         [](W& w) { return SKF_ECCDecrypt(w.sm2, TRUE, w.CipherBlob(180, 16), w.Out(64), nullptr); }},
        {"SKF_ECCDecrypt", "CipherLen 0xFFFFFFFF in a 180-byte blob", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_ECCDecrypt(w.sm2, TRUE, w.CipherBlob(180, 0xFFFFFFFFu), w.Out(64), w.Len(64)); }},
        {"SKF_ECCDecrypt", "a blob of garbage", FAILED,
         [](W& w) { return SKF_ECCDecrypt(w.sm2, TRUE, w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }},
    };
    // 128 bytes are a full block for a 1024-bit key, which avoids the lengths 0, 1 and 0xFFFFFFFF
    // that the table expects to be refused.
    Append(rows, HandleRows("SKF_AsyPrvKeyDecrypt", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_AsyPrvKeyDecrypt(h, 2, w.In(128), 128, w.Out(128), w.Len(128)); }));
    // Keeps the buffers of the block above and the last flag of the table rows, so a differing
    // result comes from the function and not from its input.
    Append(rows, HandleRows("SKF_RSAPriDecrypt", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSAPriDecrypt(h, w.In(128), 128, w.Out(128), w.Len(128), TRUE); }));
    // Input and output are again 128 bytes each with true lengths, so the length checks tried in
    // the table have nothing to refuse.
    Append(rows, HandleRows("SKF_RSADecrypt", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_RSADecrypt(h, w.In(128), 128, w.Out(128), w.Len(128)); }));
    // The blob's size and CipherLen agree, so the length field cannot be the cause of a PARAM. In
    // a good container this blob expects FAILED, which here would suggest that the handle was
    // accepted.
    Append(rows, HandleRows("SKF_PrvKeyDecrypt", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_PrvKeyDecrypt(h, 2, w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }));
    // 64 bytes of output are ample for the 16 bytes of data in the blob, so the output size plays
    // no part.
    Append(rows, HandleRows("SKF_ECCDecrypt", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ECCDecrypt(h, TRUE, w.CipherBlob(180, 16), w.Out(64), w.Len(64)); }));
    return rows;
}

// The family name contains a space and must be given to RunFamily letter for letter, since it is
// what links the test to its rows.
BadInputRegistration keyPairs("key pairs", KeyPairRows);
// SessionKeyRows applies its ExpectFor corrections before it returns, so whoever calls it gets the
// final codes and need not know of the exceptions.
BadInputRegistration sessionKeys("session keys", SessionKeyRows);
BadInputRegistration decryptions("decryptions", DecryptionRows);

// An empty subclass keeps these tests in a suite apart from other users of BadInputTest, so they
// can be selected by name on their own.
class BadInputKeyTest : public BadInputTest {};

// The login argument stays at its default. Rows such as the size query of SKF_RSASignData work
// with a private key, which SKF ties to a verified user PIN.
TEST_F(BadInputKeyTest, KeyPairAndSignatureFunctions) { RunFamily("key pairs"); }
// Needs w.containerKey as well as the containers, since the last agreement step and the ByHandle
// exports start from it.
TEST_F(BadInputKeyTest, SessionKeyAndAgreementFunctions) { RunFamily("session keys"); }
// Depends on w.rsa and w.sm2 holding private keys: the garbage-blob rows expect a failed
// decryption, not a missing key.
TEST_F(BadInputKeyTest, PrivateKeyDecryptions) { RunFamily("decryptions"); }

}  // namespace
