#include "bad_input_table.h"

#include <sstream>

namespace {

BYTE kKeyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The text becomes part of the row names, which ExpectFor callers match by fragment, so a new
// wording here can affect them.
const char* KindName(HandleKind kind) {
    switch (kind) {
        case HandleKind::Device: return "device";
        case HandleKind::Application: return "application";
        case HandleKind::Container: return "container";
        case HandleKind::SessionKey: return "session key";
        case HandleKind::Mac: return "MAC";
        case HandleKind::Hash: return "digest";
        case HandleKind::Agreement: return "agreement";
    }
    return "?";
}

// A live handle of `kind`, and one that no object of that kind has, below a live parent.
HANDLE Live(BadInputWorld& w, HandleKind kind) {
    // These handles serve as the base for the malformed variants: a value that differs from a live
    // one only in the bits under test.
    switch (kind) {
        case HandleKind::Device: return w.dev;
        case HandleKind::Application: return w.app;
        case HandleKind::Container: return w.sm2;
        case HandleKind::SessionKey: return w.key;
        case HandleKind::Mac: return w.mac;
        case HandleKind::Hash: return w.hash;
        case HandleKind::Agreement: return w.containerKey;  // bits of a live handle below a container
    }
    return nullptr;
}
// Fills in the slot bits of one level under a live parent: 16 to 19 for an application, 8 to 15
// for a container, 0 to 7 for a key. A container handle of 0x80110100, for instance, gives the key
// handle 0x801101EE. OR works because a parent's lower bits are zero. The slots are high ones,
// which SetUp's few objects do not reach.
HANDLE FreeBelowParent(BadInputWorld& w, HandleKind kind) {
    const uint64_t dev = BadInputWorld::Value(w.dev);
    const uint64_t app = BadInputWorld::Value(w.app);
    const uint64_t container = BadInputWorld::Value(w.sm2);
    switch (kind) {
        case HandleKind::Device: return BadInputWorld::Raw(0x8FF00000u);
        case HandleKind::Application: return BadInputWorld::Raw(dev | 0xFu << 16);
        case HandleKind::Container: return BadInputWorld::Raw(app | 0xEFu << 8);
        case HandleKind::SessionKey:
        case HandleKind::Mac:
        case HandleKind::Agreement: return BadInputWorld::Raw(container | 0xEEu);
        case HandleKind::Hash: return BadInputWorld::Raw(dev | 0xF1EEu);
    }
    return nullptr;
}

}  // namespace

std::vector<BadInputRow> HandleRows(const char* exportName, HandleKind kind, ULONG zeroCode,
                                    ULONG otherCode,
                                    std::function<ULONG(BadInputWorld&, HANDLE)> call) {
    using W = BadInputWorld;
    struct Variant {
        std::string what;
        std::function<HANDLE(W&)> handle;
        bool keyMissing = false;   // below a live container that holds no such key
    };
    const std::string own = KindName(kind);
    std::vector<Variant> variants = {
        {"never held: a free slot", [kind](W& w) { return FreeBelowParent(w, kind); }},
        {"never held: bits 28 to 30 set",
         [kind](W& w) { return W::Raw(W::Value(Live(w, kind)) | 0x70000000u); }},
        {"never held: bit 31 clear",
         [kind](W& w) { return W::Raw(W::Value(Live(w, kind)) & 0x7FFFFFFFu); }},
        {"never held: wider than 32 bits",
         [kind](W& w) { return W::Raw(W::Value(Live(w, kind)) | 1ull << 40); }},
    };
    switch (kind) {
        case HandleKind::Device:
            variants.push_back({"disconnected device", [](W& w) { return w.goneDev; }});
            variants.push_back({"application handle", [](W& w) { return w.app; }});
            variants.push_back({"container handle", [](W& w) { return w.sm2; }});
            variants.push_back({"session-key handle", [](W& w) { return w.key; }});
            break;
        case HandleKind::Application:
            variants.push_back({"closed application", [](W& w) { return w.closedApp; }});
            variants.push_back({"application of a disconnected device",
                                [](W& w) { return W::Raw(W::Value(w.goneDev) | (W::Value(w.app) & 0xF0000u)); }});
            variants.push_back({"device handle", [](W& w) { return w.dev; }});
            variants.push_back({"container handle", [](W& w) { return w.sm2; }});
            break;
        case HandleKind::Container:
            variants.push_back({"closed container", [](W& w) { return w.closedContainer; }});
            variants.push_back({"device handle", [](W& w) { return w.dev; }});
            variants.push_back({"application handle", [](W& w) { return w.app; }});
            variants.push_back({"digest handle", [](W& w) { return w.hash; }});
            break;
        case HandleKind::SessionKey:
        case HandleKind::Mac:
        case HandleKind::Agreement:
            // Below a live container that holds no such key: the invalid-handle code.
            variants[0].keyMissing = true;
            variants.push_back({"released session key", [](W& w) { return w.closedKey; }, true});
            variants.push_back({"device handle", [](W& w) { return w.dev; }});
            variants.push_back({"application handle", [](W& w) { return w.app; }});
            variants.push_back({"container handle", [](W& w) { return w.sm2; }, true});
            variants.push_back({"digest handle", [](W& w) { return w.hash; }});
            break;
        case HandleKind::Hash:
            // In a live device's digest slot, with no session under it: the invalid-handle code.
            variants[0].keyMissing = true;
            variants.push_back({"device handle", [](W& w) { return w.dev; }});
            variants.push_back({"container handle", [](W& w) { return w.sm2; }});
            variants.push_back({"session-key handle", [](W& w) { return w.key; }});
            break;
    }
    std::vector<BadInputRow> rows;
    rows.push_back({exportName, "zero " + own + " handle", zeroCode,
                    [call](W& w) { return call(w, nullptr); }});
    for (Variant& v : variants) {
        auto handle = v.handle;
        rows.push_back({exportName, own + " argument: " + v.what,
                        v.keyMissing ? SAR_INVALIDHANDLEERR : otherCode,
                        [call, handle](W& w) { return call(w, handle(w)); }});
    }
    return rows;
}

// The order matters: objects are created below their parents, and closed or released handles are
// kept as values for the stale-handle rows. A failed ASSERT ends SetUp, and GoogleTest then skips
// the test body but still runs TearDown.
void BadInputTest::SetUp() {
    EmulatedTokenTest::SetUp();
    PrepareRsaKeyPairs(1024, 1);
    BadInputWorld& w = world_;

    // Stays connected while the second token comes and goes, so the stale device handle cannot
    // have the same value as this one.
    w.dev = Connect(*token_);
    // A second token, connected and disconnected: its handle designates nothing any more.
    EmulatedToken& other = AddToken();
    w.goneDev = Connect(other);
    ASSERT_EQ(SKF_DisConnectDev(w.goneDev), SAR_OK);
    w.app = CreateApp(w.dev, kBadAppName);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(w.app, USER_TYPE, const_cast<char*>(kUserPin), &retries), SAR_OK);


    ASSERT_EQ(SKF_CreateFile(w.app, const_cast<char*>(kBadFileName), kFileSize, SECURE_ANYONE_ACCOUNT,
                             SECURE_ANYONE_ACCOUNT),
              SAR_OK);
    ASSERT_EQ(SKF_CreateContainer(w.app, const_cast<char*>("SM2"), &w.sm2), SAR_OK);
    ASSERT_EQ(SKF_GenECCKeyPair(w.sm2, SGD_SM2_1, &w.sm2Public), SAR_OK);
    BYTE certificate[64];
    std::memset(certificate, 0x30, sizeof certificate);
    ASSERT_EQ(SKF_ImportCertificate(w.sm2, TRUE, certificate, sizeof certificate), SAR_OK);
    ASSERT_EQ(SKF_CreateContainer(w.app, const_cast<char*>("RSA"), &w.rsa), SAR_OK);
    ASSERT_EQ(SKF_GenRSAKeyPair(w.rsa, 1024, &w.rsaPublic), SAR_OK);
    ASSERT_EQ(SKF_CreateContainer(w.app, const_cast<char*>(kBadEmptyContainer), &w.empty), SAR_OK);
    HCONTAINER closed = nullptr;
    ASSERT_EQ(SKF_CreateContainer(w.app, const_cast<char*>("CLOSED"), &closed), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(closed), SAR_OK);
    w.closedContainer = closed;

    // Three separate keys: encKey and decKey each carry a started operation that RunFamily
    // continues at the end, while key stays without one.
    ASSERT_EQ(SKF_SetSymmKey(w.dev, kKeyBytes, SGD_SM4_ECB, &w.key), SAR_OK);
    ASSERT_EQ(SKF_SetSymmKey(w.dev, kKeyBytes, SGD_SM4_ECB, &w.encKey), SAR_OK);
    ASSERT_EQ(SKF_SetSymmKey(w.dev, kKeyBytes, SGD_SM4_ECB, &w.decKey), SAR_OK);
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(w.encKey, param), SAR_OK);
    ASSERT_EQ(SKF_DecryptInit(w.decKey, param), SAR_OK);
    ASSERT_EQ(SKF_SetSymmKeyInContainer(w.sm2, kKeyBytes, 16, SGD_SM4_CBC, &w.containerKey), SAR_OK);
    BLOCKCIPHERPARAM macParam{};
    macParam.IVLen = 16;
    ASSERT_EQ(SKF_MacInit(w.containerKey, &macParam, &w.mac), SAR_OK);
    HANDLE released = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(w.dev, kKeyBytes, SGD_SM4_ECB, &released), SAR_OK);
    ASSERT_EQ(SKF_CloseHandle(released), SAR_OK);
    w.closedKey = released;
    ASSERT_EQ(SKF_DigestInit(w.dev, SGD_SM3, nullptr, nullptr, 0, &w.hash), SAR_OK);

    // Closed after the device's key store took its application slot, so nothing reuses it.
    HAPPLICATION second = nullptr;
    ASSERT_EQ(SKF_CreateApplication(w.dev, const_cast<char*>("SECOND"), const_cast<char*>(kAdminPin),
                                    3, const_cast<char*>(kUserPin), 3, SECURE_ANYONE_ACCOUNT,
                                    &second),
              SAR_OK);
    ASSERT_EQ(SKF_CloseApplication(second), SAR_OK);
    w.closedApp = second;
}

void BadInputTest::TearDown() {
    // dev can still be null if SetUp stopped early.
    if (world_.dev != nullptr) SKF_DisConnectDev(world_.dev);
    EmulatedTokenTest::TearDown();
}

// Flattens the saved card state, plus login, open flags and the session-key count, into one
// string, so a single comparison notices a change in any of them.
std::string BadInputTest::TokenState() {
    return Card().WithState([](CardState& state) {
        std::vector<uint8_t> body;
        EXPECT_TRUE(saved_state::EncodeBody(state, body));
        std::ostringstream out;
        out << std::string(body.begin(), body.end()) << "|auth " << state.deviceAuthenticated
            << "|keys " << state.sessionKeys.Count();
        for (const CardApplication& app : state.applications) {
            out << "|" << app.name << " open " << app.open << " login " << app.verified[0]
                << app.verified[1];
            for (const CardContainer& c : app.containers) out << " " << c.name << c.open;
        }
        return out.str();
    });
}

// Uses EXPECT inside the loop, so one failing row does not hide the rest. The snapshot is taken
// anew before each row, so a state change is blamed on the row that made it.
void BadInputTest::RunFamily(const char* family, bool loggedIn) {
    BadInputWorld& w = world_;
    if (!loggedIn) {
        ASSERT_EQ(SKF_ClearSecureState(w.app), SAR_OK);
    }
    size_t ran = 0;
    for (const BadInputFamily& f : BadInputFamilies()) {
        if (std::strcmp(f.name, family) != 0) continue;
        for (const BadInputRow& row : f.make()) {
            SCOPED_TRACE(std::string(row.exportName) + ": " + row.what);
            const std::string before = TokenState();
            w.BeginRow();
            const ULONG result = row.call(w);
            ++ran;
            EXPECT_EQ(result, row.expected)
                << "ROW " << row.exportName << ": " << row.what << std::hex << " got 0x" << result
                << " expected 0x" << row.expected;
            EXPECT_EQ(w.DamagedGuards(), "") << "GUARD " << row.exportName << ": " << row.what;
            // EXPECT_TRUE on the comparison keeps the encoded card state, which is binary, out of
            // the failure message.
            EXPECT_TRUE(TokenState() == before)
                << "STATE " << row.exportName << ": " << row.what << ": the token's state changed";
        }
    }
    // Without this a misspelt family name would pass with nothing tested.
    EXPECT_GT(ran, 0u) << "no rows registered for " << family;

    // The live objects are still what they were: no bad handle closed or released one of them.
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(w.sm2, &type), SAR_OK);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(SKF_GetContainerType(w.rsa, &type), SAR_OK);
    EXPECT_EQ(type, 1u);
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(w.dev, &info), SAR_OK);
    BYTE data[16] = {};
    BYTE out[32];
    ULONG length = sizeof out;
    EXPECT_EQ(SKF_EncryptUpdate(w.encKey, data, 16, out, &length), SAR_OK);
    // The length is both input and output, so the buffer size must be restored after the
    // encryption call.
    length = sizeof out;
    EXPECT_EQ(SKF_DecryptUpdate(w.decKey, data, 16, out, &length), SAR_OK);
    EXPECT_EQ(SKF_MacUpdate(w.mac, data, 16), SAR_OK);
    EXPECT_EQ(SKF_DigestUpdate(w.hash, data, 16), SAR_OK);
}
