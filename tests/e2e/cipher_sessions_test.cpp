// Ciphers and MACs on the token through the exported functions, checked against OpenSSL: the
// SM4 known answer, random keys, IVs and lengths in ECB and CBC with and without padding, random
// update splits in both directions, two keys interleaved, and CBC-MACs.
#include "cipher_fixture.h"

namespace {

// Serves as both key and plaintext in the known-answer test. It is exactly one 16-byte block, so
// it can be encrypted with no padding.
const Bytes kSampleKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                       0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kSampleCipher{0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                          0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};

// One way of running the cipher, described for both sides of the comparison: the token gets
// algorithm and padding, the OpenSSL reference gets cbc and padding != 0. The algorithm and cbc of
// a row must name the same mode, or the two results cannot match.
struct Mode {
    const char* name;
    ULONG algorithm;
    bool cbc;
    ULONG padding;   // 0 none, 1 PKCS#7
};
const Mode kModes[] = {
    {"ECB none", SGD_SM4_ECB, false, 0},
    {"ECB PKCS#7", SGD_SM4_ECB, false, 1},
    {"CBC none", SGD_SM4_CBC, true, 0},
    {"CBC PKCS#7", SGD_SM4_CBC, true, 1},
};

// Lengths that need no padding are whole blocks; the others anything, around the 192-byte piece.
size_t RandomLength(std::mt19937& rng, bool padded) {
    // Unpadded lengths are rounded up to the next multiple of 16: 1 gives 16, 16 stays 16, 17
    // gives 32, and the largest draw, 420, gives 432. Zero is never drawn.
    const size_t n = std::uniform_int_distribution<size_t>(1, 420)(rng);
    return padded ? n : (n + 15) / 16 * 16;
}

using CipherSessions = CipherTest;

TEST_F(CipherSessions, SampleKnownAnswerForEveryCipherIdentifier) {
    // SM1 and SSF33 run as SM4 on the emulated token.
    for (ULONG algorithm : {SGD_SM4_ECB, SGD_SM1_ECB, SGD_SSF33_ECB}) {
        HANDLE key = SetKey(kSampleKey, algorithm);
        // The empty IV becomes a zeroed parameter record with IVLen 0, since ECB has no chaining
        // value.
        ASSERT_EQ(Init(true, key, {}, 0), SAR_OK);
        Bytes out;
        ASSERT_EQ(OneCall(true, key, kSampleKey, out), SAR_OK);
        EXPECT_EQ(out, kSampleCipher) << std::hex << algorithm;
    }
}

TEST_F(CipherSessions, OneCallMatchesOpenSslBothWays) {
    // The fixed seed repeats only the lengths from run to run. Keys, IVs and data come from
    // RAND_bytes and differ each time, which is why the messages print the mode and length.
    std::mt19937 rng(1234);
    for (const Mode& mode : kModes) {
        for (int round = 0; round < 6; ++round) {
            const Bytes keyBytes = RandomBytes(16);
            const Bytes iv = RandomBytes(16);
            const Bytes plain = RandomBytes(RandomLength(rng, mode.padding != 0));
            const Bytes expected = EvpSm4(true, mode.cbc, mode.padding != 0, keyBytes, iv, plain);
            HANDLE key = SetKey(keyBytes, mode.algorithm);
            Bytes cipher;
            ASSERT_EQ(Init(true, key, iv, mode.padding), SAR_OK);
            ASSERT_EQ(OneCall(true, key, plain, cipher), SAR_OK) << mode.name << plain.size();
            EXPECT_EQ(cipher, expected) << mode.name << " " << plain.size();
            Bytes back;
            // The same handle is started again in the other direction with the original IV. In
            // CBC, a chaining value left over from the encryption would spoil the first decrypted
            // block.
            ASSERT_EQ(Init(false, key, iv, mode.padding), SAR_OK);
            ASSERT_EQ(OneCall(false, key, cipher, back), SAR_OK) << mode.name;
            EXPECT_EQ(back, plain) << mode.name << " " << plain.size();
        }
    }
}

TEST_F(CipherSessions, RandomUpdateSplitsEqualOneCall) {
    std::mt19937 rng(99);
    for (const Mode& mode : kModes) {
        for (int round = 0; round < 5; ++round) {
            const Bytes keyBytes = RandomBytes(16);
            const Bytes iv = RandomBytes(16);
            const Bytes plain = RandomBytes(RandomLength(rng, mode.padding != 0));
            const Bytes expected = EvpSm4(true, mode.cbc, mode.padding != 0, keyBytes, iv, plain);
            HANDLE key = SetKey(keyBytes, mode.algorithm);
            for (bool encrypt : {true, false}) {
                // Decryption is fed OpenSSL's ciphertext, not the token's own output, so an error
                // made the same way in both directions cannot cancel out.
                const Bytes& input = encrypt ? plain : expected;
                const Bytes& wanted = encrypt ? expected : plain;
                ASSERT_EQ(Init(encrypt, key, iv, mode.padding), SAR_OK);
                Bytes out;
                size_t at = 0;
                while (at < input.size()) {
                    // Pieces of 1 to 70 bytes seldom end on a 16-byte boundary, so bytes must be
                    // carried from one update to the next. How much each update returns is not
                    // checked, only the joined output.
                    const size_t piece = std::min(
                        input.size() - at, std::uniform_int_distribution<size_t>(1, 70)(rng));
                    ASSERT_EQ(Update(encrypt, key, Bytes(input.begin() + at,
                                                         input.begin() + at + piece), out),
                              SAR_OK);
                    at += piece;
                }
                // Appends whatever the updates still held back, so the comparison is valid only
                // after this call.
                ASSERT_EQ(Final(encrypt, key, out), SAR_OK);
                EXPECT_EQ(out, wanted) << mode.name << (encrypt ? " encrypt " : " decrypt ")
                                       << input.size();
            }
        }
    }
}

TEST_F(CipherSessions, TwoKeysInterleavedStayApart) {
    const Bytes keyA = RandomBytes(16), keyB = RandomBytes(16);
    const Bytes ivA = RandomBytes(16), ivB = RandomBytes(16);
    // Neither length is a whole number of blocks: 75 is four blocks and 11 bytes, 41 is two blocks
    // and 9 bytes. With padding the ciphertexts are 80 and 48 bytes.
    const Bytes plainA = RandomBytes(75), plainB = RandomBytes(41);
    HANDLE a = SetKey(keyA, SGD_SM4_CBC);
    HANDLE b = SetKey(keyB, SGD_SM4_CBC);
    ASSERT_NE(a, b);
    ASSERT_EQ(Init(true, a, ivA, 1), SAR_OK);
    Bytes outA, outB;
    // Ten bytes do not fill a block, so key a has input pending while key b is started and fed.
    ASSERT_EQ(Update(true, a, Bytes(plainA.begin(), plainA.begin() + 10), outA), SAR_OK);
    ASSERT_EQ(Init(true, b, ivB, 1), SAR_OK);   // must not empty the bytes a holds back
    ASSERT_EQ(Update(true, b, Bytes(plainB.begin(), plainB.begin() + 7), outB), SAR_OK);
    ASSERT_EQ(Update(true, a, Bytes(plainA.begin() + 10, plainA.end()), outA), SAR_OK);
    ASSERT_EQ(Update(true, b, Bytes(plainB.begin() + 7, plainB.end()), outB), SAR_OK);
    // The key started last is finished first, so finishing b must leave a's chaining value and
    // pending bytes alone.
    ASSERT_EQ(Final(true, b, outB), SAR_OK);
    ASSERT_EQ(Final(true, a, outA), SAR_OK);
    EXPECT_EQ(outA, EvpSm4(true, true, true, keyA, ivA, plainA));
    EXPECT_EQ(outB, EvpSm4(true, true, true, keyB, ivB, plainB));
}

TEST_F(CipherSessions, MacsEqualCbcMacThroughOpenSsl) {
    std::mt19937 rng(7);
    for (ULONG algorithm : {SGD_SM4_CBC, SGD_SM4_MAC, SGD_SM1_MAC}) {
        // The lengths sit on and around the 16-byte block and the 192-byte piece. The reference
        // zero-fills a partial block, so 17 bytes are computed as 32 and 193 as 208.
        for (size_t length : {1u, 15u, 16u, 17u, 32u, 100u, 192u, 193u, 400u}) {
            const Bytes keyBytes = RandomBytes(16);
            const Bytes iv = RandomBytes(16);
            const Bytes data = RandomBytes(length);
            const Bytes expected = EvpCbcMac(keyBytes, iv, data);
            HANDLE key = SetKey(keyBytes, algorithm);

            // PaddingType starts at 0 so that the value 2 checked below can only have come from
            // SKF_MacInit.
            BLOCKCIPHERPARAM param = CipherParam(iv, 0);
            HANDLE mac = nullptr;
            ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
            EXPECT_EQ(param.PaddingType, 2u);   // written into the caller's record
            EXPECT_EQ(mac, key);
            Bytes one(16, 0);
            ULONG oneLength = 16;
            ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(length),
                              one.data(), &oneLength),
                      SAR_OK);
            EXPECT_EQ(oneLength, 16u);
            EXPECT_EQ(one, expected) << length;

            // Starts again on the same key with the record the first start modified. The split MAC
            // can equal the expected one only if that record still holds the IV and nothing
            // remains of the one-call MAC.
            ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
            size_t at = 0;
            while (at < length) {
                const size_t piece =
                    std::min(length - at, std::uniform_int_distribution<size_t>(1, 40)(rng));
                ASSERT_EQ(SKF_MacUpdate(mac, const_cast<BYTE*>(data.data() + at),
                                        static_cast<ULONG>(piece)),
                          SAR_OK);
                at += piece;
            }
            Bytes split(16, 0);
            ULONG splitLength = 16;
            ASSERT_EQ(SKF_MacFinal(mac, split.data(), &splitLength), SAR_OK);
            EXPECT_EQ(split, expected) << length;
        }
    }
}

TEST_F(CipherSessions, MacStartRefusesOtherIvLengthsAndNonCbcKeys) {
    HANDLE cbc = SetKey(RandomBytes(16), SGD_SM4_CBC);
    HANDLE ecb = SetKey(RandomBytes(16), SGD_SM4_ECB);
    BLOCKCIPHERPARAM param = CipherParam(RandomBytes(8), 0);
    HANDLE mac = nullptr;
    // Cleared after both keys are set, so the empty log checked at the end covers just the two
    // refused starts: they are turned down before any command reaches the token.
    token_->ClearLogs();
    EXPECT_EQ(SKF_MacInit(cbc, &param, &mac), SAR_INVALIDPARAMERR);
    EXPECT_EQ(param.PaddingType, 0u);
    // A fresh record with a full 16-byte IV leaves the key's ECB mode as the only reason for
    // refusal.
    param = CipherParam(RandomBytes(16), 0);
    EXPECT_EQ(SKF_MacInit(ecb, &param, &mac), SAR_UNKNOWNERR);   // algorithm not supported
    EXPECT_EQ(param.PaddingType, 0u);
    // Checked after both refusals: neither may hand back a handle.
    EXPECT_EQ(mac, nullptr);
    EXPECT_TRUE(InsLog(*token_).empty());
}

}  // namespace
