#pragma once
// A Device connected to one emulated token through the command layer, for the object
// operations' tests. The card's answers can be scripted per instruction.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "apdu/device_adapters.h"
#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "token/device.h"

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> number{0};
        InstallEmulatedDeviceSet(&set_);
        token_ = &AddCardToken(set_, "vid_1ea8&pid_c011",
                               "/emulated/tok" + std::to_string(number.fetch_add(1)));
        token_->SetLogging(true);  // Ins() reads the plain log
        std::vector<EnumeratedDevice> devices;
        EnumDevicesAdapter(devices);
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_TRUE(ConnectDeviceAdapter(devices[0], device_.openInfo));
        device_.deviceHandle = 0x80100000u;
        token_->ClearLogs();
    }
    void TearDown() override {
        DisconnectDeviceAdapter(device_.openInfo);
        InstallEmulatedDeviceSet(nullptr);
    }

    TokenApplet& Card() { return *FindTokenApplet(*token_); }
    std::vector<uint8_t> Ins() {
        std::vector<uint8_t> ins;
        for (const auto& apdu : token_->PlainApduLog()) {
            if (apdu.size() >= 2) ins.push_back(apdu[1]);
        }
        return ins;
    }
    // Authenticates the device with the factory key, straight through the card commands.
    void Authenticate();
    // Creates an application and returns it (user PIN "user-pin-0", 3 retries; administrator
    // PIN "admin-pin-0", 5 retries).
    Application& CreateApp(const char* name = "APP");

    EmulatedDeviceSet set_;
    EmulatedToken* token_ = nullptr;
    Device device_;
};
