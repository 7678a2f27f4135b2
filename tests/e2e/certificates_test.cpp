// Certificates of a container through the exported functions against the emulated token: both
// kinds round-trip, the size query, a short buffer, an absent certificate, one too large for a
// command, and the user login that storing needs.
#include <string>
#include <vector>

#include "file_container_fixture.h"

namespace {

class CertificateTest : public FileContainerTest {
protected:
    void SetUp() override {
        FileContainerTest::SetUp();
        LoginUser(app_);
        ASSERT_EQ(SKF_CreateContainer(app_, const_cast<char*>("CERTS"), &container_), SAR_OK);
    }
    ULONG Import(BOOL sign, std::vector<uint8_t> certificate) {
        return SKF_ImportCertificate(container_, sign, certificate.data(),
                                     static_cast<ULONG>(certificate.size()));
    }
    // The certificate by the size query and a buffer of that size; empty on failure.
    std::vector<uint8_t> Export(BOOL sign, ULONG* result = nullptr) {
        ULONG length = 0;
        ULONG status = SKF_ExportCertificate(container_, sign, nullptr, &length);
        std::vector<uint8_t> certificate(length);
        if (status == SAR_OK) status = SKF_ExportCertificate(container_, sign, certificate.data(), &length);
        if (result != nullptr) *result = status;
        if (status != SAR_OK) return {};
        certificate.resize(length);
        return certificate;
    }

    HCONTAINER container_ = nullptr;
};

std::vector<uint8_t> FakeCertificate(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    bytes[0] = 0x30;
    for (size_t i = 1; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed ^ (i * 13));
    return bytes;
}

TEST_F(CertificateTest, BothKindsRoundTrip) {
    for (size_t size : {1u, 700u, 1500u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> signing = FakeCertificate(size, 0x11);
        const std::vector<uint8_t> encryption = FakeCertificate(size + 3, 0x22);
        ASSERT_EQ(Import(TRUE, signing), SAR_OK);
        ASSERT_EQ(Import(FALSE, encryption), SAR_OK);
        EXPECT_EQ(Export(TRUE), signing);
        EXPECT_EQ(Export(FALSE), encryption);
        EXPECT_EQ(Export(5), signing);   // any non-zero flag is the signing certificate
    }
}

TEST_F(CertificateTest, SizeQueryShortBufferAndAbsent) {
    ULONG result = 0;
    EXPECT_TRUE(Export(TRUE, &result).empty());
    EXPECT_EQ(result, SAR_UNKNOWNERR);   // absent (6A88)

    const std::vector<uint8_t> certificate = FakeCertificate(900, 0x33);
    ASSERT_EQ(Import(FALSE, certificate), SAR_OK);
    ULONG length = 0;
    ASSERT_EQ(SKF_ExportCertificate(container_, FALSE, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 900u);
    std::vector<uint8_t> small(899, 0xEE);
    length = 899;
    EXPECT_EQ(SKF_ExportCertificate(container_, FALSE, small.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 900u);
    EXPECT_EQ(small, std::vector<uint8_t>(899, 0xEE));
    EXPECT_TRUE(Export(TRUE, &result).empty());   // the other kind is still absent
    EXPECT_EQ(result, SAR_UNKNOWNERR);
}

TEST_F(CertificateTest, TooLargeForOneCommandStoresNothing) {
    const std::vector<uint8_t> first = FakeCertificate(1200, 0x44);
    ASSERT_EQ(Import(TRUE, first), SAR_OK);
    EXPECT_NE(Import(TRUE, FakeCertificate(4000, 0x55)), SAR_OK);
    EXPECT_EQ(Export(TRUE), first);
    EXPECT_NE(Import(FALSE, FakeCertificate(4000, 0x66)), SAR_OK);
    ULONG result = 0;
    EXPECT_TRUE(Export(FALSE, &result).empty());
    EXPECT_EQ(result, SAR_UNKNOWNERR);
}

TEST_F(CertificateTest, StoringNeedsTheUserLogin) {
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(Import(TRUE, FakeCertificate(100, 0x77)), SAR_UNKNOWNERR);
    ULONG result = 0;
    EXPECT_TRUE(Export(TRUE, &result).empty());
    LoginUser(app_);
    const std::vector<uint8_t> certificate = FakeCertificate(100, 0x77);
    ASSERT_EQ(Import(TRUE, certificate), SAR_OK);
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(Export(TRUE), certificate);   // reading needs no login
}

}  // namespace
