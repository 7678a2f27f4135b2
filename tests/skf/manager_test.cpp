// The interface manager over emulated tokens: lookups through the handle tree, the device
// slots running out, and connecting beside a running digest session.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "skf/dispatch.h"
#include "skf/skf_interface_manager.h"
#include "token/handle_layout.h"

namespace {

// Connects emulated tokens through the dispatch functions and inspects the resulting objects in
// the manager, a singleton that outlives each test. The fixture therefore records the handles it
// obtains and disconnects them at the end, and this process-wide number keeps token paths from
// repeating between tests. Applications, containers and digest sessions are written straight into
// the Device object instead of being opened on the token; tests that add applications remove them
// again before teardown.
std::atomic<int> g_number{0};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { InstallEmulatedDeviceSet(&set_); }
    // Disconnecting comes first, while the emulated set is still installed to receive the closes.
    // The set is then uninstalled because it is a member and is destroyed with the fixture.
    void TearDown() override {
        for (uint32_t handle : connected_) T_DisConnectDev(handle);
        InstallEmulatedDeviceSet(nullptr);
    }
    std::string AddToken() {
        const std::string path = "/emulated/mgr" + std::to_string(g_number.fetch_add(1));
        AddCardToken(set_, "vid_1ea8&pid_c011", path);
        return path;
    }
    // Returns 0 after a failed connect, which is reported but does not stop the test. Each success
    // is recorded once, matching the one reference that teardown gives back.
    uint32_t Connect(const std::string& path) {
        ByteArray list;
        T_EnumDev(list);
        uint32_t handle = 0;
        EXPECT_EQ(T_ConnectDev(path.c_str(), &handle).status, ST_OK);
        if (handle != 0) connected_.push_back(handle);
        return handle;
    }
    CSkfInterfaceManager& Manager() { return CSkfInterfaceManager::GetInstance(); }

    EmulatedDeviceSet set_;
    std::vector<uint32_t> connected_;
};

TEST_F(ManagerTest, ContainerLookupMasksTheLowerLevels) {
    const uint32_t device = Connect(AddToken());
    Device* object = Manager().FindDevice(device);
    ASSERT_NE(object, nullptr);
    object->applications.emplace_back();
    Application& app = object->applications.back().application;
    app.applicationHandle = device | 0x10000u;
    app.containers.emplace_back();
    Container& container = app.containers.back().container;
    container.containerHandle = device | 0x10100u;

    // For device 0x80100000 the container is 0x80110100. The lookup drops the low byte, so
    // 0x80110105 finds it too, while 0x80110200 differs in the container byte and finds nothing.
    EXPECT_EQ(Manager().FindContainer(device | 0x10105u), &container);   // session key 5
    EXPECT_EQ(Manager().FindContainer(device | 0x10100u), &container);
    EXPECT_EQ(Manager().FindContainer(device | 0x10200u), nullptr);
    EXPECT_EQ(Manager().FindApplication(device | 0x10100u), nullptr);   // a container handle
    EXPECT_EQ(Manager().FindApplication(device | 0x10000u), &app);
    // Bits 28 to 30 lie between the top bit and the device slot. They are compared rather than
    // masked away, so a handle with stray bits there matches nothing.
    EXPECT_EQ(Manager().FindDevice(device | 0x70000000u), nullptr);
    EXPECT_EQ(Manager().FindContainer(device | 0x70010100u), nullptr);
    object->applications.clear();
}

TEST_F(ManagerTest, ConnectingAnotherDeviceKeepsARunningDigestSession) {
    const uint32_t first = Connect(AddToken());
    Device* device = Manager().FindDevice(first);
    ASSERT_NE(device, nullptr);
    uint32_t hash = 0;
    ASSERT_EQ(device->DigestInit(kHashAlgSm3, nullptr, nullptr, 0, &hash), ST_OK);
    CObjHashBase* digest = device->digests.Find(hash);
    ASSERT_NE(digest, nullptr);

    const uint32_t second = Connect(AddToken());
    EXPECT_NE(second, first);
    EXPECT_EQ(Manager().FindDevice(first), device);
    EXPECT_EQ(device->digests.Find(hash), digest);
    EXPECT_EQ(hash, first | HASH_HANDLE_BITS);
}

// The token refusing CLEAR SECURE STATE does not keep the host logged in: the login state and
// the PIN cache are gone all the same.
TEST_F(ManagerTest, RefusedClearSecureStateStillClearsTheHostState) {
    const std::string path = AddToken();
    const uint32_t device = Connect(path);
    Device* object = Manager().FindDevice(device);
    ASSERT_NE(object, nullptr);
    object->applications.emplace_back();
    Application& app = object->applications.back().application;
    app.applicationHandle = device | 0x10000u;
    // The application gets the device's open connection, so its command reaches the token and the
    // refusal comes from there.
    app.openInfo = object->openInfo;
    app.loginState = LOGIN_USER;
    app.pinCache.Assign(ByteArray("user-pin-0"));
    TokenApplet* card = FindTokenApplet(*set_.Find(path));
    ASSERT_NE(card, nullptr);
    card->SetInsAnswer(0x1C, {0x6A, 0x82});
    EXPECT_EQ(T_ClearSecureState(app.applicationHandle).status, ST_FAILED);
    EXPECT_EQ(app.loginState, LOGIN_NONE);
    EXPECT_EQ(app.pinCache.pin.Length(), 0u);
    object->applications.clear();
}

// There are 255 device slots, so the 256th token can be opened but gets no handle.
TEST_F(ManagerTest, NoFreeSlotClosesTheTokenAgain) {
    std::vector<std::string> paths;
    for (int i = 0; i < 256; ++i) paths.push_back(AddToken());
    ByteArray list;
    T_EnumDev(list);
    // Devices still connected from elsewhere in the process take slots too. Starting the loop at
    // their count brings the total to exactly 255: with 2 present, 253 are added.
    const size_t already = Manager().ConnectedDevices().size();
    for (size_t i = already; i < 255; ++i) {
        uint32_t handle = 0;
        ASSERT_EQ(T_ConnectDev(paths[i].c_str(), &handle).status, ST_OK);
        connected_.push_back(handle);
    }
    const size_t open = set_.OpenHandleCount();
    uint32_t handle = 0;
    // Token 255 is not touched by the loop, so this is a new device and not a further reference to
    // a connected one. The unchanged open count shows that its token was closed again.
    EXPECT_EQ(T_ConnectDev(paths[255].c_str(), &handle).status, ST_CONNECT_FAILED);
    EXPECT_EQ(set_.OpenHandleCount(), open);
}

// Connecting the same path twice yields one handle with two references. The first disconnect
// leaves the device findable, the second removes it, and a third is refused as an invalid handle.
TEST_F(ManagerTest, DisconnectCountsReferences) {
    const std::string path = AddToken();
    const uint32_t handle = Connect(path);
    uint32_t again = 0;
    ASSERT_EQ(T_ConnectDev(path.c_str(), &again).status, ST_OK);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(T_DisConnectDev(handle).status, ST_OK);
    EXPECT_NE(Manager().FindDevice(handle), nullptr);
    EXPECT_EQ(T_DisConnectDev(handle).status, ST_OK);
    EXPECT_EQ(Manager().FindDevice(handle), nullptr);
    EXPECT_EQ(T_DisConnectDev(handle).status, ST_INVALID_HANDLE);
    EXPECT_EQ(T_DisConnectDev(0).status, ST_INVALID_HANDLE);
    // The recorded handle is already gone, so teardown must not disconnect it again.
    connected_.clear();
}

}  // namespace
