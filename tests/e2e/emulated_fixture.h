#pragma once
// Fixture of the end-to-end tests: a fresh emulated device set per test, installed as the
// process's device layer, with tokens whose paths are new to the process (so nothing a test
// leaves connected is ever found again by a later one). The calls under test go through skf.h.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "skf.h"

// A device set that counts its enumerations, so a test can wait until a poller has looked.
class CountingDeviceSet : public EmulatedDeviceSet {
public:
    bool ListUsbDevices(std::vector<UsbDeviceEntry>& devices) override {
        const bool result = EmulatedDeviceSet::ListUsbDevices(devices);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++listings_;
        }
        signal_.notify_all();
        return result;
    }
    uint64_t Listings() {
        std::lock_guard<std::mutex> hold(mutex_);
        return listings_;
    }
    // Waits until at least `count` enumerations have happened in total; false when `bound`
    // passes first.
    bool WaitForListings(uint64_t count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> hold(mutex_);
        return signal_.wait_for(hold, bound, [&] { return listings_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    uint64_t listings_ = 0;
};

class EmulatedTokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new present token with a card applet; its path is unique in the process.
    EmulatedToken& AddToken();
    std::string PathOf(EmulatedToken& token) { return token.DevicePath(); }

    // Enumerates (so the manager knows the tokens) and connects to the token.
    DEVHANDLE Connect(EmulatedToken& token);
    // Device authentication with the factory key, through the exported functions.
    void Authenticate(DEVHANDLE device);
    // Creates (after device authentication) and returns an application with the PINs below.
    HAPPLICATION CreateApp(DEVHANDLE device, const char* name);

    // INS bytes of the plain APDUs the token received since the last ClearLogs.
    static std::vector<uint8_t> InsLog(EmulatedToken& token);

    static constexpr const char* kAdminPin = "admin-pin-0";
    static constexpr const char* kUserPin = "user-pin-0";
    static constexpr ULONG kAdminRetries = 5;
    static constexpr ULONG kUserRetries = 3;

    std::unique_ptr<CountingDeviceSet> set_;
    EmulatedToken* token_ = nullptr;   // the first token, added by SetUp
};

// SM4-ECB of the 16-byte device authentication block (challenge, 8 zero bytes) under `key`.
std::vector<uint8_t> DevAuthCryptogram(const std::vector<uint8_t>& key,
                                       const uint8_t challenge[8]);
// The factory device authentication key.
std::vector<uint8_t> FactoryDevAuthKey();
