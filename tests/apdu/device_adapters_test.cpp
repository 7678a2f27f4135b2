// Enumerating, connecting and disconnecting tokens through the adapters.
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

using Adapters = CardTest;

TEST_F(Adapters, EnumerateListsTheEmulatedTokens) {
    // Starts with one entry, so that an empty result proves the adapter clears the list even when
    // it finds no token.
    std::vector<EnumeratedDevice> devices(1);
    EXPECT_TRUE(EnumDevicesAdapter(devices));
    EXPECT_TRUE(devices.empty());

    EmulatedToken& first = AddCard();
    EmulatedToken& second = AddCard();
    ASSERT_TRUE(EnumDevicesAdapter(devices));
    ASSERT_EQ(devices.size(), 2u);
    // Paths are reported in lower case, so the token's own path is lowered before comparing.
    // Tokens appear in the order they were added.
    EXPECT_EQ(devices[0].path, ByteArray(first.DevicePath().c_str()).ToLower());
    EXPECT_EQ(devices[1].path, ByteArray(second.DevicePath().c_str()).ToLower());
    EXPECT_EQ(devices[0].kind, DEVICE_KIND_SCSI);

    set_.Remove(first.DevicePath());
    ASSERT_TRUE(EnumDevicesAdapter(devices));
    // One entry and not three: each enumeration replaces the list and does not add to it.
    ASSERT_EQ(devices.size(), 1u);
}

TEST_F(Adapters, ConnectSetsChannelKeyAndModulus) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo info;
    ASSERT_TRUE(ConnectDeviceAdapter(Enumerated(token), info));
    EXPECT_NE(info.deviceHandle, 0u);
    EXPECT_EQ(set_.OpenHandleCount(), 1u);
    EXPECT_EQ(info.ChannelKey.Length(), 16u);
    // Both ends must hold the same 16-byte key, so the adapter's copy is compared with the token's
    // own.
    EXPECT_EQ(Bytes(info.ChannelKey.Data(), info.ChannelKey.Data() + 16),
              token.ChannelKeyForTest());
    Bytes modulus = key_->Modulus();
    std::reverse(modulus.begin(), modulus.end());  // kept least significant byte first
    EXPECT_EQ(Bytes(info.tokenPublicModulus.Data(),
                    info.tokenPublicModulus.Data() + info.tokenPublicModulus.Length()),
              modulus);

    EXPECT_TRUE(DisconnectDeviceAdapter(info));
    EXPECT_EQ(set_.OpenHandleCount(), 0u);
    // Disconnecting also resets the caller's structure, so neither the closed handle nor the
    // channel key stays behind in it.
    EXPECT_EQ(info.deviceHandle, 0u);
    EXPECT_EQ(info.ChannelKey.Length(), 0u);
}

// Having no channel is not an error. Connecting succeeds with an empty channel key, and the
// modulus is still 128 bytes long, all zero, so code that reads it gets its full length.
TEST_F(Adapters, TokenWithoutChannelConnectsWithZeroModulus) {
    EmulatedToken& token = AddCard(false);
    DeviceOpenInfo info;
    ASSERT_TRUE(ConnectDeviceAdapter(Enumerated(token), info));
    EXPECT_EQ(info.ChannelKey.Length(), 0u);
    EXPECT_EQ(Bytes(info.tokenPublicModulus.Data(),
                    info.tokenPublicModulus.Data() + info.tokenPublicModulus.Length()),
              Bytes(128, 0));
    EXPECT_TRUE(DisconnectDeviceAdapter(info));
}

TEST_F(Adapters, FailedConnectClosesTheToken) {
    EmulatedToken& token = AddCard();
    // Taken before the fault is switched on, so that only the connect meets it.
    const EnumeratedDevice device = Enumerated(token);
    token.SetInfoReadFails(true);
    DeviceOpenInfo info;
    EXPECT_FALSE(ConnectDeviceAdapter(device, info));
    // The failure comes from reading the token's information, and the adapter must leave no handle
    // open, since the caller gets no usable connection to close.
    EXPECT_EQ(set_.OpenHandleCount(), 0u);
    EXPECT_EQ(info.ChannelKey.Length(), 0u);
}

TEST_F(Adapters, FailedOpenSendsNothing) {
    EmulatedToken& token = AddCard();
    const EnumeratedDevice device = Enumerated(token);
    set_.SetOpenFails(true);
    // Drops earlier traffic, so an empty log afterwards speaks for this connect alone.
    token.ClearLogs();
    DeviceOpenInfo info;
    EXPECT_FALSE(ConnectDeviceAdapter(device, info));
    EXPECT_TRUE(token.LinkLog().empty());
    EXPECT_EQ(set_.OpenHandleCount(), 0u);
    EXPECT_FALSE(ConnectDeviceAdapter(EnumeratedDevice(), info));  // no path
}

}  // namespace
}  // namespace apdu_test
