// MAC handles through the exported functions, checked against OpenSSL: the MAC handle has the
// key's value, and closing it ends the MAC session while the key stays and encrypts; closing the
// value again, with no MAC handle out, releases the key.
#include <functional>

#include "cipher_fixture.h"

namespace {

using MacHandles = CipherTest;

// How far the MAC session got before its handle was closed.
struct MacRun {
    const char* what;
    bool finished;   // the MAC was delivered before the close
    std::function<ULONG(HANDLE mac, const Bytes& data, Bytes& tag)> run;
};

ULONG OneCallMac(HANDLE mac, const Bytes& data, Bytes& tag) {
    ULONG length = 16;
    return SKF_Mac(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()),
                   tag.data(), &length);
}

// Needs more than 20 bytes of data.
ULONG SteppedMac(HANDLE mac, const Bytes& data, Bytes& tag) {
    const ULONG rv = SKF_MacUpdate(mac, const_cast<BYTE*>(data.data()), 20);
    if (rv != SAR_OK) return rv;
    ULONG length = 16;
    return SKF_MacUpdate(mac, const_cast<BYTE*>(data.data() + 20),
                         static_cast<ULONG>(data.size() - 20)) == SAR_OK
               ? SKF_MacFinal(mac, tag.data(), &length)
               : SAR_FAIL;
}

// Needs 37 bytes of data at least.
ULONG HalfMac(HANDLE mac, const Bytes& data, Bytes&) {
    return SKF_MacUpdate(mac, const_cast<BYTE*>(data.data()), 37);
}

const MacRun kRuns[] = {
    {"SKF_Mac in one call", true, OneCallMac},
    {"SKF_MacUpdate and SKF_MacFinal", true, SteppedMac},
    {"closed in the middle of the session", false, HalfMac},
};

TEST_F(MacHandles, ClosingTheMacHandleKeepsTheKey) {
    for (const MacRun& r : kRuns) {
        SCOPED_TRACE(r.what);
        const Bytes keyBytes = RandomBytes(16);
        const Bytes macIv = RandomBytes(16);
        const Bytes data = RandomBytes(70);
        HANDLE key = SetKey(keyBytes, SGD_SM4_CBC);
        BLOCKCIPHERPARAM param = CipherParam(macIv, 0);
        HANDLE mac = nullptr;
        ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
        Bytes tag(16, 0);
        ASSERT_EQ(r.run(mac, data, tag), SAR_OK);
        if (r.finished) {
            EXPECT_EQ(tag, EvpCbcMac(keyBytes, macIv, data));
        }

        EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
        // The MAC session is over: its handle is refused, and nothing reaches the token.
        token_->ClearLogs();
        Bytes untouched(16, 0xEE);
        ULONG length = 16;
        EXPECT_EQ(SKF_MacFinal(mac, untouched.data(), &length), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_MacUpdate(mac, const_cast<BYTE*>(data.data()), 16), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(OneCallMac(mac, data, untouched), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(untouched, Bytes(16, 0xEE));
        EXPECT_TRUE(token_->PlainApduLog().empty());

        // The key encrypts as OpenSSL does.
        const Bytes iv = RandomBytes(16);
        const Bytes plain = RandomBytes(40);
        ASSERT_EQ(Init(true, key, iv, 1), SAR_OK);
        Bytes cipher;
        ASSERT_EQ(OneCall(true, key, plain, cipher), SAR_OK);
        EXPECT_EQ(cipher, EvpSm4(true, true, true, keyBytes, iv, plain));

        // A new MAC session on the key gives its own MAC, whatever the closed one held back.
        ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
        ASSERT_EQ(OneCallMac(mac, data, tag), SAR_OK);
        EXPECT_EQ(tag, EvpCbcMac(keyBytes, macIv, data));
        EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);

        // With no MAC handle out, closing the value releases the key.
        EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
        EXPECT_EQ(Init(true, key, iv, 1), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_MacInit(key, &param, &mac), SAR_INVALIDHANDLEERR);
    }
}

// An encryption started on the key after the MAC: closing the MAC handle ends the MAC alone and
// leaves the bytes the encryption holds back.
TEST_F(MacHandles, ClosingTheMacHandleLeavesALaterEncryptionRunning) {
    const Bytes keyBytes = RandomBytes(16);
    HANDLE key = SetKey(keyBytes, SGD_SM4_CBC);
    BLOCKCIPHERPARAM param = CipherParam(RandomBytes(16), 0);
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
    const Bytes data = RandomBytes(70);
    Bytes tag(16, 0);
    ASSERT_EQ(HalfMac(mac, data, tag), SAR_OK);

    const Bytes iv = RandomBytes(16);
    const Bytes plain = RandomBytes(45);
    ASSERT_EQ(Init(true, key, iv, 1), SAR_OK);
    Bytes cipher;
    ASSERT_EQ(Update(true, key, Bytes(plain.begin(), plain.begin() + 21), cipher), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
    ASSERT_EQ(Update(true, key, Bytes(plain.begin() + 21, plain.end()), cipher), SAR_OK);
    ASSERT_EQ(Final(true, key, cipher), SAR_OK);
    EXPECT_EQ(cipher, EvpSm4(true, true, true, keyBytes, iv, plain));
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    EXPECT_EQ(Init(true, key, iv, 1), SAR_INVALIDHANDLEERR);
}

}  // namespace
