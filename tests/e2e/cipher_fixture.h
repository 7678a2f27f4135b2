#pragma once
// Shared by the cipher and MAC tests: a connected device, token-wide session keys through
// SKF_SetSymmKey, the exported calls wrapped for byte vectors, and the independent reference
// (OpenSSL EVP SM4) the token's results are compared with.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <vector>

#include "emulated_fixture.h"

using Bytes = std::vector<uint8_t>;

// SM4 through OpenSSL: ECB or CBC, with PKCS#7 padding or none.
inline Bytes EvpSm4(bool encrypt, bool cbc, bool pkcs7, const Bytes& key, const Bytes& iv,
                    const Bytes& in) {
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                      cbc ? iv.data() : nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, pkcs7 ? 1 : 0);
    const bool ok =
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// CBC-MAC: SM4-CBC (EVP) of the data zero-filled to whole blocks; the last block.
inline Bytes EvpCbcMac(const Bytes& key, const Bytes& iv, Bytes data) {
    if (data.size() % 16 != 0) data.resize(data.size() + 16 - data.size() % 16, 0);
    const Bytes all = EvpSm4(true, true, false, key, iv, data);
    return Bytes(all.end() - 16, all.end());
}

inline Bytes RandomBytes(size_t n) {
    Bytes out(n);
    if (n != 0) RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

inline BLOCKCIPHERPARAM CipherParam(const Bytes& iv, ULONG padding) {
    BLOCKCIPHERPARAM param{};
    if (!iv.empty()) {
        std::memcpy(param.IV, iv.data(), iv.size() < sizeof(param.IV) ? iv.size() : sizeof(param.IV));
    }
    param.IVLen = static_cast<ULONG>(iv.size());
    param.PaddingType = padding;
    return param;
}

class CipherTest : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
    }
    void TearDown() override {
        if (device_ != nullptr) SKF_DisConnectDev(device_);
        EmulatedTokenTest::TearDown();
    }

    HANDLE SetKey(const Bytes& key, ULONG algorithm) {
        HANDLE handle = nullptr;
        EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<uint8_t*>(key.data()), algorithm, &handle),
                  SAR_OK);
        return handle;
    }

    // One-call encryption or decryption into a buffer of the size query's length.
    static ULONG OneCall(bool encrypt, HANDLE key, const Bytes& in, Bytes& out) {
        ULONG length = 0;
        auto call = encrypt ? SKF_Encrypt : SKF_Decrypt;
        BYTE* data = const_cast<BYTE*>(in.data());
        const ULONG size = static_cast<ULONG>(in.size());
        ULONG rv = call(key, data, size, nullptr, &length);
        if (rv != SAR_OK) return rv;
        out.assign(length, 0);
        rv = call(key, data, size, out.data(), &length);
        out.resize(rv == SAR_OK ? length : 0);
        return rv;
    }
    static ULONG Update(bool encrypt, HANDLE key, const Bytes& in, Bytes& out) {
        ULONG length = 0;
        auto call = encrypt ? SKF_EncryptUpdate : SKF_DecryptUpdate;
        BYTE* data = const_cast<BYTE*>(in.data());
        const ULONG size = static_cast<ULONG>(in.size());
        ULONG rv = call(key, data, size, nullptr, &length);
        if (rv != SAR_OK) return rv;
        Bytes piece(length, 0);
        rv = call(key, data, size, piece.data(), &length);
        if (rv == SAR_OK) out.insert(out.end(), piece.begin(), piece.begin() + length);
        return rv;
    }
    static ULONG Final(bool encrypt, HANDLE key, Bytes& out) {
        ULONG length = 0;
        auto call = encrypt ? SKF_EncryptFinal : SKF_DecryptFinal;
        ULONG rv = call(key, nullptr, &length);
        if (rv != SAR_OK) return rv;
        Bytes piece(length, 0);
        rv = call(key, piece.data(), &length);
        if (rv == SAR_OK) out.insert(out.end(), piece.begin(), piece.begin() + length);
        return rv;
    }
    static ULONG Init(bool encrypt, HANDLE key, const Bytes& iv, ULONG padding) {
        const BLOCKCIPHERPARAM param = CipherParam(iv, padding);
        return encrypt ? SKF_EncryptInit(key, param) : SKF_DecryptInit(key, param);
    }

    // The data lengths (after the three 2-byte key fields) of the token's commands with this INS.
    std::vector<size_t> PieceLengths(uint8_t ins) {
        std::vector<size_t> lengths;
        for (const auto& apdu : token_->PlainApduLog()) {
            if (apdu.size() >= 7 + 6 && apdu[1] == ins) lengths.push_back(apdu.size() - 7 - 6);
        }
        return lengths;
    }

    DEVHANDLE device_ = nullptr;
};
