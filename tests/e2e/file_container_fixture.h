#pragma once
// Fixture of the file, container and certificate tests: a connected token with one application
// (file-creation right: anyone), the user login at hand, and readers of the commands the token
// received.
#include <cstdint>
#include <string>
#include <vector>

#include "emulated_fixture.h"

class FileContainerTest : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
        app_ = CreateApp(device_, kAppName);
        token_->ClearLogs();
    }
    void TearDown() override {
        if (device_ != nullptr) SKF_DisConnectDev(device_);
        EmulatedTokenTest::TearDown();
    }

    TokenApplet& Card() { return *FindTokenApplet(*token_); }

    void LoginUser(HAPPLICATION app) { Login(app, USER_TYPE, kUserPin); }
    void LoginAdmin(HAPPLICATION app) { Login(app, ADMIN_TYPE, kAdminPin); }
    void Login(HAPPLICATION app, ULONG type, const char* pin) {
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app, type, const_cast<char*>(pin), &retries), SAR_OK);
    }

    // The plain commands received since the last ClearLogs whose INS is `ins`.
    std::vector<std::vector<uint8_t>> Commands(uint8_t ins) {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& apdu : token_->PlainApduLog()) {
            if (apdu.size() >= 2 && apdu[0] == 0x80 && apdu[1] == ins) found.push_back(apdu);
        }
        return found;
    }

    // The emulated card's application of the fixture.
    template <typename F>
    auto WithApp(F f) {
        return Card().WithState([&](CardState& state) { return f(*state.FindByName(kAppName)); });
    }

    static constexpr const char* kAppName = "FILE_APP";
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

inline uint16_t Be16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
