// The session-key algorithm rule, and token-wide keys set on a device: the hidden application
// and virtual container they live in, their handles, and what reaches the token.
#include <vector>

#include "token/handle_layout.h"
#include "token/session_key_algorithm.h"
#include "token_fixture.h"

namespace {

// Each row goes through three functions: the rule, the listing check and the MAC lookup. The rule
// rewrites its argument in place, so it gets a copy and the row keeps the given value for the
// other two.
TEST(SessionKeyAlgorithmRule, OneTableForEveryIdentifier) {
    struct Case {
        uint32_t given;
        InternalStatus status;
        uint32_t kept;        // after the rule
        bool listed;
        bool macStart;        // a MAC start accepts a key of this identifier
    };
    // In the listed families 0x1xx, 0x2xx and 0x4xx the low byte decides: 01 and 02 pass, 10
    // passes but becomes 02, 04 and 08 are refused and left as given. The last three rows show
    // that an identifier outside the table also gets ST_OK and stays unchanged, so ST_OK from the
    // rule does not mean that the identifier is known.
    const Case cases[] = {
        {0x101, ST_OK, 0x101, true, false},  {0x102, ST_OK, 0x102, true, true},
        {0x104, ST_ALG_NOT_SUPPORTED, 0x104, true, false},
        {0x108, ST_ALG_NOT_SUPPORTED, 0x108, true, false},
        {0x110, ST_OK, 0x102, true, true},   {0x201, ST_OK, 0x201, true, false},
        {0x202, ST_OK, 0x202, true, true},   {0x204, ST_ALG_NOT_SUPPORTED, 0x204, true, false},
        {0x208, ST_ALG_NOT_SUPPORTED, 0x208, true, false},
        {0x210, ST_OK, 0x202, true, true},   {0x401, ST_OK, 0x401, true, false},
        {0x402, ST_OK, 0x402, true, true},   {0x404, ST_ALG_NOT_SUPPORTED, 0x404, true, false},
        {0x408, ST_ALG_NOT_SUPPORTED, 0x408, true, false},
        {0x410, ST_OK, 0x402, true, true},   {0x1001, ST_OK, 0x1001, false, false},
        {0x402 | 0x10000, ST_OK, 0x10402, false, false}, {0x420, ST_OK, 0x420, false, false},
    };
    for (const Case& c : cases) {
        uint32_t algorithm = c.given;
        EXPECT_EQ(ApplySessionKeyAlgorithmRule(algorithm), c.status) << std::hex << c.given;
        EXPECT_EQ(algorithm, c.kept) << std::hex << c.given;
        EXPECT_EQ(IsListedSymmetricAlgorithm(c.given), c.listed) << std::hex << c.given;
        uint32_t cbc = 0;
        EXPECT_EQ(MacAlgorithmFor(c.given, cbc), c.macStart) << std::hex << c.given;
        if (c.macStart) {
            // The family bits stay and the low byte becomes 02: 0x110 gives 0x102, and 0x402 gives
            // itself.
            EXPECT_EQ(cbc, (c.given & ~0xFFu) | 0x02u);
        }
    }
}

class DeviceKeys : public TokenTest {
protected:
    // This is a find-or-make call, so it creates the hidden objects if they are absent, and a
    // non-null result does not prove that an earlier step made them. The handle it yields is the
    // container's, not the application's.
    Container* VirtualContainer() {
        Application* hidden = nullptr;
        uint32_t handle = 0;
        if (device_.FindOrMakeHiddenApplication(&hidden, &handle) != ST_OK) return nullptr;
        return hidden->FindContainer(handle);
    }
    std::vector<uint8_t> key_ = std::vector<uint8_t>(16, 0x5A);
};

TEST_F(DeviceKeys, UnknownIdentifierMakesNothing) {
    uint32_t handle = 0;
    // The rule itself answers ST_OK for 0x1001, so this refusal comes from a separate check, and
    // it leaves no hidden object behind.
    EXPECT_EQ(device_.SetSymmKey(key_.data(), 0x1001, &handle), ST_FAILED);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(device_.applications.empty());
    EXPECT_TRUE(Ins().empty());
}

TEST_F(DeviceKeys, RefusedModeLeavesTheHiddenObjectsMade) {
    uint32_t handle = 0;
    // 0x408 is listed but its mode is refused. The objects checked below exist all the same, so
    // they are made before the refusal ends the call.
    EXPECT_EQ(device_.SetSymmKey(key_.data(), 0x408, &handle), ST_ALG_NOT_SUPPORTED);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(device_.applications.size(), 1u);
    const ApplicationEntry& hidden = device_.applications.front();
    EXPECT_EQ(hidden.name, ByteArray("B6916C415E74452b8F5F1F2755E1824F"));
    // With the device handle 0x80100000 this is 0x80110000; the container below adds 0x100 and has
    // 0x80110100.
    EXPECT_EQ(hidden.application.applicationHandle, device_.deviceHandle | 0x10000u);
    ASSERT_EQ(hidden.application.containers.size(), 1u);
    const Container& virtualContainer = hidden.application.containers.front().container;
    EXPECT_EQ(virtualContainer.name,
              ByteArray("TAVR_VIRTUAL_CONTAINER_146C7509B5FE43c499DBBD32C30B3013"));
    EXPECT_EQ(virtualContainer.containerHandle, device_.deviceHandle | 0x10100u);
    EXPECT_TRUE(virtualContainer.AppId.IsEmpty());
    EXPECT_TRUE(virtualContainer.ContainerId.IsEmpty());
    EXPECT_EQ(virtualContainer.CipherKeyField1(), ByteArray("\0\0", 2));
    EXPECT_EQ(virtualContainer.CipherKeyField2(), ByteArray("\0\0", 2));
    EXPECT_TRUE(virtualContainer.sessionKeys.empty());
    EXPECT_TRUE(Ins().empty());
}

TEST_F(DeviceKeys, KeysShareOneVirtualContainerAndKeepTheRuledIdentifier) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(device_.SetSymmKey(key_.data(), 0x410, &first), ST_OK);
    ASSERT_EQ(device_.SetSymmKey(key_.data(), 0x201, &second), ST_OK);
    // The key's index, counted from 1, is added to the container's handle: 0x80110101, then
    // 0x80110102.
    EXPECT_EQ(first, device_.deviceHandle | 0x10101u);
    EXPECT_EQ(second, device_.deviceHandle | 0x10102u);
    EXPECT_EQ(device_.applications.size(), 1u);
    Container* container = VirtualContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->sessionKeys.size(), 2u);
    const SessionKeyRecord* record = container->FindSessionKey(first);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->algorithm, 0x402u);
    EXPECT_EQ(record->KeyReference.Length(), 2u);
    EXPECT_TRUE(record->rawKey.IsEmpty());   // the plaintext is not kept
    // One A2 instruction for each key; making the hidden application and container sent nothing.
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0xA2, 0xA2}));

    // The hidden application is found by name without a command; a released key frees its index.
    uint32_t opened = 0;
    token_->ClearLogs();
    ASSERT_EQ(device_.OpenApplication(ByteArray("B6916C415E74452b8F5F1F2755E1824F"), &opened),
              ST_OK);
    EXPECT_EQ(opened, device_.deviceHandle | 0x10000u);
    EXPECT_TRUE(Ins().empty());
    EXPECT_TRUE(container->ReleaseSessionKey(second));
    EXPECT_FALSE(container->ReleaseSessionKey(second));
    EXPECT_EQ(container->FindSessionKey(second), nullptr);
    uint32_t third = 0;
    ASSERT_EQ(device_.SetSymmKey(key_.data(), 0x401, &third), ST_OK);
    // Index 2 is free again while `first` still holds 1, so the new key gets 0x80110102, the value
    // `second` had.
    EXPECT_EQ(third, second);
}

TEST_F(DeviceKeys, RefusedSetSymmKeyAddsNoRecord) {
    // 0x401 passes the rule, so the card's scripted answer to the A2 instruction is what turns the
    // call into ST_FAILED.
    token_->SetStatusWordFor(0xA2, 0x6A80);
    uint32_t handle = 0;
    EXPECT_EQ(device_.SetSymmKey(key_.data(), 0x401, &handle), ST_FAILED);
    EXPECT_EQ(handle, 0u);
    Container* container = VirtualContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->sessionKeys.empty());
}

}  // namespace

namespace {

// A digest session ends when its hash handle is released; another value releases nothing.
TEST(DeviceHashHandle, ReleasedOnlyByItsOwnValue) {
    Device device;
    device.deviceHandle = 0x80100000u;
    uint32_t hash = 0;
    ASSERT_TRUE(device.digests.Open(device.deviceHandle, CreateHashObject(1), hash));
    EXPECT_EQ(hash, 0x80100000u | HASH_HANDLE_BITS);
    EXPECT_FALSE(device.ReleaseHashHandle(0x80200000u | HASH_HANDLE_BITS));
    EXPECT_NE(device.digests.Find(hash), nullptr);
    EXPECT_TRUE(device.ReleaseHashHandle(0x80100000u | HASH_HANDLE_BITS));
    EXPECT_EQ(device.digests.Find(hash), nullptr);
    EXPECT_FALSE(device.ReleaseHashHandle(0x80100000u | HASH_HANDLE_BITS));
}

}  // namespace
