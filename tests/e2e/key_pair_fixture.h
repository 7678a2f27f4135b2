#pragma once
// Fixture of the key-pair tests: the file and container fixture with the user logged in and
// helpers that make containers with key pairs through the exported functions. OpenSSL is the
// independent check (tests/support/openssl_keys.h).
#include <cstring>
#include <string>
#include <vector>

#include "emulator/commands/rsa_key_pool.h"
#include "file_container_fixture.h"
#include "tests/support/openssl_keys.h"

using ossl::Bytes;

class KeyPairTest : public FileContainerTest {
protected:
    void SetUp() override {
        FileContainerTest::SetUp();
        LoginUser(app_);
    }

    EmulatedToken& Token() { return *token_; }
    HCONTAINER NewContainer(const char* name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>(name), &container), SAR_OK);
        return container;
    }
    HCONTAINER RsaContainer(const char* name, ULONG bits, RSAPUBLICKEYBLOB& blob) {
        HCONTAINER container = NewContainer(name);
        EXPECT_EQ(SKF_GenRSAKeyPair(container, bits, &blob), SAR_OK);
        return container;
    }
    HCONTAINER Sm2Container(const char* name, ECCPUBLICKEYBLOB& blob) {
        HCONTAINER container = NewContainer(name);
        EXPECT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &blob), SAR_OK);
        return container;
    }
    ULONG ContainerType(HCONTAINER container) {
        ULONG type = 99;
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        return type;
    }
};

inline Bytes BlobBytes(const void* blob, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    return Bytes(bytes, bytes + size);
}
inline ossl::Key OpenSslKey(const RSAPUBLICKEYBLOB& blob) {
    return ossl::RsaPublicFromBlob(reinterpret_cast<const uint8_t*>(&blob));
}
inline ossl::Key OpenSslKey(const ECCPUBLICKEYBLOB& blob) {
    return ossl::Sm2PublicFromBlob(reinterpret_cast<const uint8_t*>(&blob));
}
// r || s from the last halves of a signature record.
inline Bytes Rs(const ECCSIGNATUREBLOB& signature) {
    Bytes rs(64);
    std::memcpy(rs.data(), signature.r + 32, 32);
    std::memcpy(rs.data() + 32, signature.s + 32, 32);
    return rs;
}
