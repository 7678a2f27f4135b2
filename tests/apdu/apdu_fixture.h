#pragma once
// A card token on the emulated device set, connected through the real transport, and helpers to
// read what reached the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apdu/device_adapters.h"
#include "common/byte_array.h"
#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "platform/host_facts.h"
#include "transport/transport.h"

namespace apdu_test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kUsbId = "vid_1ea8&pid_c011";

inline ByteArray BA(const Bytes& bytes) {
    return ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
inline ByteArray BA(const std::string& text) {
    return ByteArray(text.data(), static_cast<uint32_t>(text.size()));
}
inline Bytes B(const ByteArray& array) {
    return Bytes(array.Data(), array.Data() + array.Length());
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Fill(size_t n, uint8_t value) {
    return Bytes(n, value);
}
inline Bytes Seq(size_t n, uint8_t start = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}
// A name zero-padded to 32 bytes.
inline Bytes Padded(const std::string& text, size_t field = 32) {
    Bytes out(text.begin(), text.end());
    if (out.size() < field) out.resize(field, 0);
    return out;
}

// One send and the exact command it must put on the wire.
struct WireCase {
    const char* what;
    std::function<int()> send;
    Bytes expected;
};

// Runs each send on its own and checks that exactly its one expected command reached the card.
inline void ExpectOnTheWire(EmulatedToken& token, const std::vector<WireCase>& cases) {
    for (const WireCase& c : cases) {
        token.ClearLogs();
        c.send();
        const std::vector<Bytes> sent = token.PlainApduLog();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0], c.expected) << c.what;
    }
}

class CardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!key_) key_ = EmulatedTokenKey::Generate();
    }

    void SetUp() override {
        ASSERT_NE(key_, nullptr);
        InstallEmulatedDeviceSet(&set_);
        InstallHostFacts(&facts_);
        ResetHostFlag();
    }
    void TearDown() override {
        for (auto& info : connected_) TransportClose(*info);
        connected_.clear();
        InstallEmulatedDeviceSet(nullptr);
        InstallHostFacts(nullptr);
        ResetHostFlag();
    }

    // A token carrying a fresh card applet.
    EmulatedToken& AddCard(bool channel = true) {
        EmulatedToken& token = set_.AddToken(kUsbId, std::string(), key_, channel);
        token.SetApplet(MakeCardApplet());
        token.SetLogging(true);  // the wire checks read the plain log
        return token;
    }
    TokenApplet& Applet(EmulatedToken& token) {
        TokenApplet* applet = FindTokenApplet(token);
        EXPECT_NE(applet, nullptr);
        return *applet;
    }

    EnumeratedDevice Enumerated(const EmulatedToken& token) {
        std::vector<EnumeratedDevice> devices;
        EXPECT_TRUE(EnumDevicesAdapter(devices));
        for (const EnumeratedDevice& device : devices) {
            if (device.path == ByteArray(token.DevicePath().c_str()).ToLower()) return device;
        }
        ADD_FAILURE() << "token not enumerated";
        return EnumeratedDevice();
    }

    // Connects through the adapter (closed again at the end of the test) and forgets what the
    // connect sent.
    DeviceOpenInfo& Connect(EmulatedToken& token) {
        connected_.push_back(std::make_unique<DeviceOpenInfo>());
        DeviceOpenInfo& info = *connected_.back();
        EXPECT_TRUE(ConnectDeviceAdapter(Enumerated(token), info));
        token.ClearLogs();
        return info;
    }

    // The plain commands the card received since the last ClearLogs.
    static std::vector<Bytes> Sent(const EmulatedToken& token) { return token.PlainApduLog(); }

    static std::shared_ptr<const EmulatedTokenKey> key_;
    EmulatedDeviceSet set_;
    FixedHostFacts facts_{"apdu_tests", 6, 0x1234};
    std::vector<std::unique_ptr<DeviceOpenInfo>> connected_;
};

inline std::shared_ptr<const EmulatedTokenKey> CardTest::key_;

}  // namespace apdu_test
