// The emulated card's files, containers and certificates, driven through the library's send
// functions: the status words of each refusal, the rights as masks of the login state, the
// container identifiers, the container information, and what a power cycle forgets.
#include <string>

#include "apdu/file_container_commands.h"
#include "apdu/pin_cryptogram.h"
#include "tests/apdu/card_support.h"

namespace apdu_test {
namespace {

class CardObjects : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        token_ = &AddCard();
        info_ = &Connect(*token_);
        appId_ = BA(CreateAndOpen(*info_, "APP", "admin-pin", "user-pin"));
        ASSERT_EQ(appId_.Length(), 2u);
    }
    int LoginUser() { return ApduVerifyPin(Pin("user-pin"), *info_, appId_, 1); }
    int LoginAdmin() { return ApduVerifyPin(Pin("admin-pin"), *info_, appId_, 0); }
    int CreateFile(const std::string& name, uint32_t size, uint32_t read, uint32_t write) {
        return ApduCreateFile(*info_, appId_, BA(Padded(name)), size, read, write);
    }
    // One raw command with an exact data field; the status word.
    int Raw(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
        ByteArray command;
        ApduBeginCommand(command, ins, p1, p2);
        ApduAppendLc13(command, static_cast<uint32_t>(data.size()));
        command.Append(BA(data));
        return ApduExchange(*info_, command, nullptr);
    }

    EmulatedToken* token_ = nullptr;
    DeviceOpenInfo* info_ = nullptr;
    ByteArray appId_;
};

TEST_F(CardObjects, FileStatusWords) {
    const ByteArray name = BA(Padded("F"));
    EXPECT_EQ(CreateFile("F", 300, 0xFF, 0xFF), 0x9000);
    EXPECT_EQ(CreateFile("F", 300, 0xFF, 0xFF), 0x6A92);
    EXPECT_EQ(CreateFile("", 1, 0xFF, 0xFF), 0x6A80);
    EXPECT_EQ(CreateFile("G", 1, 0x100, 0xFF), 0x6A80);
    EXPECT_EQ(CreateFile("HUGE", 70000, 0xFF, 0xFF), 0x6A84);
    EXPECT_EQ(ApduDeleteFile(*info_, appId_, BA(Padded("NONE"))), 0x6A93);
    ByteArray answer;
    EXPECT_EQ(ApduGetFileInfo(*info_, appId_, BA(Padded("NONE")), answer), 0x6A93);
    ASSERT_EQ(ApduGetFileInfo(*info_, appId_, name, answer), 0x9000);
    EXPECT_EQ(B(answer), (Bytes{0, 0, 1, 0x2C, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}));

    // Pieces: at most 256 bytes, inside the file.
    ByteArray read;
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 44, 256, read), 0x9000);
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 45, 256, read), 0x6B00);
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 300, 0, read), 0x9000);
    ByteArray command;
    BuildReadFileApdu(command, appId_, name, 0, 257);
    EXPECT_EQ(ApduExchange(*info_, command, nullptr), 0x6700);
    BuildWriteFileApdu(command, appId_, name, 0, BA(Fill(257, 1)));
    EXPECT_EQ(ApduExchange(*info_, command, nullptr), 0x6700);
    BuildWriteFileApdu(command, appId_, name, 299, BA(Fill(2, 1)));
    EXPECT_EQ(ApduExchange(*info_, command, nullptr), 0x6B00);
    // A name length that runs past the data.
    EXPECT_EQ(Raw(INS_READ_FILE, 0, 0, Cat({B(appId_), {0, 0, 0, 1, 0, 40}, Fill(32, 'F')})),
              0x6700);

    // A closed application has no files.
    ASSERT_EQ(ApduCloseApplication(*info_, appId_), 0x9000);
    EXPECT_EQ(ApduGetFileInfo(*info_, appId_, name, answer), 0x6A88);
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 0, 1, read), 0x6A88);
}

TEST_F(CardObjects, RightsAreMasksOfTheLoginState) {
    // File rights 0x11: the administrator or the user.
    ASSERT_EQ(CreateFile("BOTH", 8, 0x11, 0x11), 0x9000);
    const ByteArray name = BA(Padded("BOTH"));
    ByteArray read;
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 0, 8, read), 0x6982);
    ASSERT_EQ(LoginAdmin(), 0x9000);
    EXPECT_EQ(ApduReadFile(*info_, appId_, name, 0, 8, read), 0x9000);
    EXPECT_EQ(ApduWriteFile(*info_, appId_, name, 0, BA(Fill(8, 7))), 0x9000);

    // The index file of every new application: 3990 zero bytes, read by anyone, written by
    // the user.
    const ByteArray index = BA(std::string("A80D86DC51044459473694CE5A3F649"));
    ByteArray attributes;
    ASSERT_EQ(ApduGetFileInfo(*info_, appId_, index, attributes), 0x9000);
    EXPECT_EQ(B(attributes), (Bytes{0, 0, 0x0F, 0x96, 0, 0, 0, 0xFF, 0, 0, 0, 0x10}));
    EXPECT_EQ(ApduWriteFile(*info_, appId_, index, 0, BA(Fill(4, 1))), 0x6982);
    ASSERT_EQ(LoginUser(), 0x9000);
    EXPECT_EQ(ApduWriteFile(*info_, appId_, index, 0, BA(Fill(4, 1))), 0x9000);
}

TEST_F(CardObjects, ContainerIdentifiersAndStatusWords) {
    const ByteArray one = BA(Padded("ONE"));
    ByteArray id;
    EXPECT_EQ(ApduCreateContainer(*info_, appId_, one, id), 0x6982);
    ASSERT_EQ(LoginUser(), 0x9000);
    std::vector<Bytes> seen;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ApduCreateContainer(*info_, appId_, one, id), 0x9000);
        ASSERT_EQ(id.Length(), 2u);
        EXPECT_NE(B(id), (Bytes{0, 0}));
        for (const Bytes& earlier : seen) EXPECT_NE(B(id), earlier);
        seen.push_back(B(id));
        EXPECT_EQ(ApduCreateContainer(*info_, appId_, one, id), 0x6A89);
        ASSERT_EQ(ApduDeleteContainer(*info_, appId_, one), 0x9000);
    }
    EXPECT_EQ(ApduDeleteContainer(*info_, appId_, one), 0x6A88);
    EXPECT_EQ(ApduOpenContainer(*info_, appId_, one, id), 0x6A88);
    EXPECT_EQ(ApduCloseContainer(*info_, appId_, BA(Bytes{0x7F, 0x7F})), 0x6A88);
    ByteArray answer;
    EXPECT_EQ(ApduGetContainerInfo(*info_, appId_, one, answer), 0x6A88);

    ASSERT_EQ(ApduCreateContainer(*info_, appId_, one, id), 0x9000);
    ByteArray opened;
    ASSERT_EQ(ApduOpenContainer(*info_, appId_, one, opened), 0x9000);
    EXPECT_EQ(B(opened), B(id));
    ASSERT_EQ(ApduGetContainerInfo(*info_, appId_, one, answer), 0x9000);
    EXPECT_EQ(B(answer), Fill(17, 0));

    // Certificates: present flags in the information, 6A88 when absent.
    ByteArray certificate;
    EXPECT_EQ(ApduExportCertificate(certificate, *info_, appId_, id, 1), 0x6A88);
    ASSERT_EQ(ApduImportCertificate(*info_, appId_, id, 0, BA(Seq(300))), 0x9000);
    ASSERT_EQ(ApduGetContainerInfo(*info_, appId_, one, answer), 0x9000);
    EXPECT_EQ(B(answer), Cat({Fill(9, 0), {0, 0, 0, 1}, Fill(4, 0)}));
    ASSERT_EQ(ApduExportCertificate(certificate, *info_, appId_, id, 0), 0x9000);
    EXPECT_EQ(B(certificate), Seq(300));
    EXPECT_EQ(ApduExportCertificate(certificate, *info_, appId_, id, 1), 0x6A88);
    EXPECT_EQ(ApduImportCertificate(*info_, appId_, BA(Bytes{0x7F, 0x7F}), 0, BA(Seq(3))), 0x6A88);
    // A length field that disagrees with the data.
    EXPECT_EQ(Raw(INS_IMPORT_CERTIFICATE, 0, 0, Cat({B(appId_), B(id), {1, 0, 0, 0, 9}, Seq(8)})),
              0x6700);

    // A power cycle closes containers but keeps them with their certificates.
    Applet(*token_).PowerCycle();
    EXPECT_FALSE(Applet(*token_).WithState([](CardState& state) {
        return state.applications[0].containers[0].open;
    }));
    ByteArray appId;
    ASSERT_EQ(ApduOpenApplication(*info_, BA(Padded("APP")), appId), 0x9000);
    ASSERT_EQ(ApduExportCertificate(certificate, *info_, appId_, id, 0), 0x9000);
    EXPECT_EQ(B(certificate), Seq(300));
    EXPECT_EQ(ApduImportCertificate(*info_, appId_, id, 1, BA(Seq(3))), 0x6982);   // login gone
}

}  // namespace
}  // namespace apdu_test
