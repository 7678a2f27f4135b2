// Faults in the middle of an operation, through the exported functions: the token pulled at every
// SCSI request an operation makes, or at one chosen command (between a challenge and its PIN
// command, after a sign ran, inside a GET RESPONSE chain), a failing SCSI request and a short
// read at every request. Whatever the point, the call reports a failure, leaves no handle behind,
// later calls fail cleanly while the token is away, and after it is put back a client that
// reconnects finds the token in a state the failed call may have left (a file holds the first
// pieces of the new data and the old data after them, never anything else) and the operation
// works again.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emulated_fixture.h"

namespace {

constexpr size_t kFileSize = 1000;           // four 256-byte pieces
constexpr size_t kPiece = 256;
constexpr const char* kUserPin = "user-pin-0";   // the fixture's
constexpr const char* kOtherUserPin = "user-pin-other";
constexpr uint8_t kInsGetRandom = 0x50;
constexpr uint8_t kInsVerifyPin = 0x18;
constexpr uint8_t kInsChangePin = 0x16;
constexpr uint8_t kInsEccSign = 0x74;
constexpr uint8_t kInsRsaSign = 0x58;
constexpr uint8_t kInsWriteFile = 0x3A;
constexpr uint8_t kInsReadFile = 0x38;
constexpr uint8_t kInsGetResponse = 0xC0;

std::vector<uint8_t> Pattern(uint8_t seed) {
    std::vector<uint8_t> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}
const std::vector<uint8_t> kOld = Pattern(0x11);
const std::vector<uint8_t> kNew = Pattern(0x77);

// What a client holds after connecting.
struct Session {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER sm2 = nullptr;
    HCONTAINER rsa = nullptr;
    HCONTAINER fresh = nullptr;   // made by the container creation
};

char* Text(const char* text) { return const_cast<char*>(text); }

ULONG Login(Session& s, const char* pin = kUserPin) {
    ULONG retries = 0;
    return SKF_VerifyPIN(s.app, USER_TYPE, Text(pin), &retries);
}

ULONG ReadWhole(Session& s, std::vector<uint8_t>& out) {
    out.assign(kFileSize + 16, 0xEE);
    ULONG length = static_cast<ULONG>(out.size());
    const ULONG result = SKF_ReadFile(s.app, Text("data"), 0, ULONG{kFileSize}, out.data(), &length);
    out.resize(result == SAR_OK ? length : 0);
    return result;
}

void ResetToOld(Session& s) {
    ASSERT_EQ(SKF_WriteFile(s.app, Text("data"), 0, const_cast<BYTE*>(kOld.data()), ULONG{kFileSize}), SAR_OK);
}

std::string g_path;   // the token's path, set by the fixture

// Lets go of everything; on a pulled token the calls may fail, never crash.
void CloseSession(Session& s) {
    if (s.sm2 != nullptr) SKF_CloseContainer(s.sm2);
    if (s.rsa != nullptr) SKF_CloseContainer(s.rsa);
    if (s.fresh != nullptr) SKF_CloseContainer(s.fresh);
    if (s.app != nullptr) SKF_CloseApplication(s.app);
    if (s.device != nullptr) SKF_DisConnectDev(s.device);
    s = Session{};
}

// Connects as a client would after a (re-)insertion: enumerate, connect, open. Each output
// handle stays null when its call fails.
ULONG OpenSession(Session& s) {
    CloseSession(s);
    ULONG size = 0;
    ULONG result = SKF_EnumDev(TRUE, nullptr, &size);
    std::string path = g_path;
    if (result == SAR_OK) result = SKF_ConnectDev(&path[0], &s.device);
    if (result == SAR_OK) result = SKF_OpenApplication(s.device, Text("faults"), &s.app);
    if (result == SAR_OK) result = SKF_OpenContainer(s.app, Text("sm2"), &s.sm2);
    if (result == SAR_OK) result = SKF_OpenContainer(s.app, Text("rsa"), &s.rsa);
    const bool halfMade = (s.device == nullptr && s.app != nullptr) || (s.app == nullptr && s.sm2 != nullptr) ||
                          (s.sm2 == nullptr && s.rsa != nullptr) || (result != SAR_OK && s.rsa != nullptr);
    return halfMade ? ULONG{SAR_FAIL} : result;
}

// One operation under faults. `reset` brings the token to the operation's starting point on a
// fresh session; `check` looks at what a failed run left, on a session made after re-insertion.
struct Operation {
    const char* name;
    std::function<void(Session&)> reset;
    std::function<ULONG(Session&)> run;
    std::function<void(Session&)> check;
    int getResponseChain;   // answers wait behind this many 61xx (0: answered at once)
    // Requests (counted from 1) whose SCSI error, or short read, the operation survives by
    // design: the call still ends in success.
    std::vector<size_t> survivesError = {};
    std::vector<size_t> survivesShortRead = {};
};

const Operation kOperations[] = {
    {"write of four pieces",
     ResetToOld,
     [](Session& s) { return SKF_WriteFile(s.app, Text("data"), 0, const_cast<BYTE*>(kNew.data()), ULONG{kFileSize}); },
     [](Session& s) {
         std::vector<uint8_t> now;
         ASSERT_EQ(ReadWhole(s, now), SAR_OK);
         ASSERT_EQ(now.size(), kFileSize);
         // The pieces go in order: some first pieces new, the rest old, each piece whole.
         size_t newPieces = 0;
         while (newPieces * kPiece < kFileSize &&
                std::equal(now.begin() + static_cast<long>(newPieces * kPiece),
                           now.begin() + static_cast<long>(std::min(kFileSize, (newPieces + 1) * kPiece)),
                           kNew.begin() + static_cast<long>(newPieces * kPiece)))
             ++newPieces;
         EXPECT_TRUE(std::equal(now.begin() + static_cast<long>(std::min(kFileSize, newPieces * kPiece)), now.end(),
                                kOld.begin() + static_cast<long>(std::min(kFileSize, newPieces * kPiece))))
             << "new pieces " << newPieces;
     },
     0},
    {"read of four pieces", ResetToOld,
     [](Session& s) {
         std::vector<uint8_t> out;
         const ULONG result = ReadWhole(s, out);
         if (result == SAR_OK && out != kOld) return ULONG{SAR_FAIL};  // success on wrong data
         return result;
     },
     [](Session& s) {
         std::vector<uint8_t> now;
         ASSERT_EQ(ReadWhole(s, now), SAR_OK);
         EXPECT_EQ(now, kOld);
     },
     0},
    {"read inside GET RESPONSE chains", ResetToOld,
     [](Session& s) {
         std::vector<uint8_t> out;
         const ULONG result = ReadWhole(s, out);
         if (result == SAR_OK && out != kOld) return ULONG{SAR_FAIL};
         return result;
     },
     [](Session& s) {
         std::vector<uint8_t> now;
         ASSERT_EQ(ReadWhole(s, now), SAR_OK);
         EXPECT_EQ(now, kOld);
     },
     3},
    {"device information inside a GET RESPONSE chain", [](Session&) {},
     [](Session& s) {
         DEVINFO info{};
         const ULONG result = SKF_GetDevInfo(s.device, &info);
         if (result == SAR_OK && std::strncmp(info.Label, "Emulated Token", 32) != 0) return ULONG{SAR_FAIL};
         return result;
     },
     [](Session&) {}, 2},
    {"PIN verification",
     [](Session&) {},
     [](Session& s) { return Login(s); },
     [](Session& s) {
         ULONG maxRetries = 0, left = 0;
         BOOL isDefault = 0;
         ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &maxRetries, &left, &isDefault), SAR_OK);
         EXPECT_EQ(left, maxRetries);  // the right PIN never costs a retry
     },
     0},
    {"wrong PIN",
     [](Session& s) { ASSERT_EQ(Login(s), SAR_OK); },
     [](Session& s) {
         const ULONG result = Login(s, "not-the-pin");
         return result == SAR_PIN_INCORRECT ? ULONG{SAR_OK} : result;  // the answer it should give
     },
     [](Session& s) {
         ULONG maxRetries = 0, left = 0;
         BOOL isDefault = 0;
         ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &maxRetries, &left, &isDefault), SAR_OK);
         EXPECT_GE(left + 1, maxRetries);  // at most the one attempt counted
     },
     0},
    {"PIN change",
     [](Session& s) {
         // A failed change may or may not have reached the card: either PIN may be the one now.
         ULONG retries = 0;
         if (SKF_VerifyPIN(s.app, USER_TYPE, Text(kOtherUserPin), &retries) == SAR_OK) {
             ASSERT_EQ(SKF_ChangePIN(s.app, USER_TYPE, Text(kOtherUserPin), Text(kUserPin), &retries),
                       SAR_OK);
         }
         ASSERT_EQ(Login(s), SAR_OK);
     },
     [](Session& s) {
         ULONG retries = 0;
         return SKF_ChangePIN(s.app, USER_TYPE, Text(kUserPin), Text(kOtherUserPin), &retries);
     },
     [](Session& s) {
         const bool oldPin = Login(s) == SAR_OK;
         const bool newPin = Login(s, kOtherUserPin) == SAR_OK;
         EXPECT_NE(oldPin, newPin);
     },
     0},
    {"SM2 sign",
     [](Session&) {},
     [](Session& s) {
         ULONG result = Login(s);
         BYTE digest[32];
         std::memset(digest, 0x5A, sizeof digest);
         ECCSIGNATUREBLOB signature{};
         if (result == SAR_OK) result = SKF_ECCSignData(s.sm2, digest, 32, &signature);
         return result;
     },
     [](Session&) {}, 0},
    {"RSA sign inside a GET RESPONSE chain",
     [](Session&) {},
     [](Session& s) {
         ULONG result = Login(s);
         BYTE digest[32];
         std::memset(digest, 0x5A, sizeof digest);
         BYTE signature[128];
         ULONG length = sizeof signature;
         if (result == SAR_OK) result = SKF_RSASignData(s.rsa, digest, 32, signature, &length);
         return result == SAR_OK && length != 128 ? ULONG{SAR_FAIL} : result;
     },
     [](Session&) {}, 2},
    {"connection and opening",
     [](Session& s) { CloseSession(s); },
     [](Session& s) { return OpenSession(s); },
     [](Session&) {}, 0,
     // The model command (requests 2 and 3) asks for no answer; a short information block
     // (request 1) still says that the token is there.
     {2, 3}, {1, 3}},
    {"device authentication",
     [](Session&) {},
     [](Session& s) {
         BYTE challenge[8] = {};
         ULONG result = SKF_GenRandom(s.device, challenge, 8);
         std::vector<uint8_t> cryptogram = DevAuthCryptogram(FactoryDevAuthKey(), challenge);
         if (result == SAR_OK) result = SKF_DevAuth(s.device, cryptogram.data(), 16);
         return result;
     },
     [](Session&) {}, 0},
    {"container creation",
     [](Session& s) {
         ASSERT_EQ(Login(s), SAR_OK);
         if (s.fresh != nullptr) SKF_CloseContainer(s.fresh);
         s.fresh = nullptr;
         SKF_DeleteContainer(s.app, Text("fresh"));   // may be there from a failed run
     },
     [](Session& s) {
         ULONG result = Login(s);
         if (result == SAR_OK) result = SKF_CreateContainer(s.app, Text("fresh"), &s.fresh);
         if (result != SAR_OK && s.fresh != nullptr) return ULONG{SAR_FAIL};  // half-made handle
         return result;
     },
     [](Session&) {}, 0},
};

class MidOperationFaults : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        path_ = PathOf(*token_);
        g_path = path_;
        DEVHANDLE device = Connect(*token_);
        HAPPLICATION app = CreateApp(device, "faults");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(SKF_CreateFile(app, Text("data"), ULONG{kFileSize}, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
        HCONTAINER container = nullptr;
        ECCPUBLICKEYBLOB sm2{};
        ASSERT_EQ(SKF_CreateContainer(app, Text("sm2"), &container), SAR_OK);
        ASSERT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &sm2), SAR_OK);
        SKF_CloseContainer(container);
        RSAPUBLICKEYBLOB rsa{};
        ASSERT_EQ(SKF_CreateContainer(app, Text("rsa"), &container), SAR_OK);
        ASSERT_EQ(SKF_GenRSAKeyPair(container, 1024, &rsa), SAR_OK);
        SKF_CloseContainer(container);
        SKF_CloseApplication(app);
        SKF_DisConnectDev(device);
    }

    static bool Open(Session& s) { return OpenSession(s) == SAR_OK; }
    static void Close(Session& s) { CloseSession(s); }

    // The SCSI requests the operation makes from its starting point, run without a fault: the
    // sub-command of each.
    std::vector<uint8_t> Requests(const Operation& op) {
        Session s;
        EXPECT_TRUE(Open(s)) << op.name;
        op.reset(s);
        token_->SetGetResponseChain(op.getResponseChain);
        token_->ClearLogs();
        EXPECT_EQ(op.run(s), SAR_OK) << op.name;
        std::vector<uint8_t> requests;
        for (const LinkRecord& record : token_->LinkLog()) requests.push_back(record.subCommand);
        token_->SetGetResponseChain(0);
        op.reset(s);
        Close(s);
        return requests;
    }

    // After a fault took the token out: everything fails cleanly while it is away; back in, a
    // reconnecting client finds a state the failed call may have left and the operation works.
    void WhileAwayAndBack(const Operation& op, Session& s, const std::string& where) {
        SCOPED_TRACE(where);
        BYTE random[8];
        EXPECT_NE(SKF_GenRandom(s.device, random, 8), SAR_OK);
        EXPECT_NE(op.run(s), SAR_OK);
        char names[256];
        ULONG size = sizeof names;
        EXPECT_NE(SKF_EnumApplication(s.device, names, &size), SAR_OK);
        DEVHANDLE device = nullptr;
        std::string path = path_;
        EXPECT_NE(SKF_ConnectDev(&path[0], &device), SAR_OK);
        EXPECT_EQ(device, nullptr);
        Close(s);
        ASSERT_TRUE(set_->Insert(path_));
        Back(op);
    }
    // A new session finds a state the failed call may have left; the operation then works.
    void Back(const Operation& op) {
        Session again;
        ASSERT_TRUE(Open(again));
        op.check(again);
        op.reset(again);
        token_->SetGetResponseChain(op.getResponseChain);
        EXPECT_EQ(op.run(again), SAR_OK);
        token_->SetGetResponseChain(0);
        op.reset(again);   // the next case starts from the same state
        Close(again);
    }

    std::string path_;
};

TEST_F(MidOperationFaults, TokenPulledAtEveryRequestOfAnOperation) {
    for (const Operation& op : kOperations) {
        const size_t requests = Requests(op).size();
        ASSERT_GT(requests, 1u) << op.name;
        for (size_t n = 1; n <= requests; ++n) {
            const std::string where = std::string(op.name) + ", pulled at request " + std::to_string(n);
            Session s;
            ASSERT_TRUE(Open(s)) << where;
            op.reset(s);
            token_->SetGetResponseChain(op.getResponseChain);
            token_->SetTransferFault(static_cast<uint32_t>(n), EmulatedToken::TransferFault::Pull);
            EXPECT_NE(op.run(s), SAR_OK) << where;
            token_->SetGetResponseChain(0);
            ASSERT_FALSE(set_->IsPresent(path_)) << where;
            WhileAwayAndBack(op, s, where);
        }
    }
}

// The token pulled at one chosen command: before it reaches the card or after the card ran it.
TEST_F(MidOperationFaults, TokenPulledAtAChosenCommand) {
    const auto& write = kOperations[0];
    const auto& chainedRead = kOperations[2];
    const auto& verify = kOperations[4];
    const auto& wrongPin = kOperations[5];
    const auto& change = kOperations[6];
    const auto& sm2Sign = kOperations[7];
    const auto& rsaSign = kOperations[8];
    const struct {
        const char* name;
        const Operation& op;
        int ins;
        uint32_t nth;
        bool afterRunning;
    } cases[] = {
        {"between the challenge and the PIN command", verify, kInsVerifyPin, 1, false},
        {"the PIN command ran, its answer lost", verify, kInsVerifyPin, 1, true},
        {"the challenge ran, its answer lost", verify, kInsGetRandom, 1, true},
        {"between the challenge and a wrong PIN", wrongPin, kInsVerifyPin, 1, false},
        {"a wrong PIN counted, its answer lost", wrongPin, kInsVerifyPin, 1, true},
        {"between the challenge and the change", change, kInsChangePin, 1, false},
        {"the change ran, its answer lost", change, kInsChangePin, 1, true},
        {"before the third piece is written", write, kInsWriteFile, 3, false},
        {"the second piece written, its answer lost", write, kInsWriteFile, 2, true},
        {"the last piece written, its answer lost", write, kInsWriteFile, 4, true},
        {"before the second piece is read", chainedRead, kInsReadFile, 2, false},
        {"in the middle of a GET RESPONSE chain", chainedRead, kInsGetResponse, 2, false},
        {"the end of a GET RESPONSE chain lost", chainedRead, kInsGetResponse, 3, true},
        {"the SM2 sign ran, its answer lost", sm2Sign, kInsEccSign, 1, true},
        {"before the SM2 sign", sm2Sign, kInsEccSign, 1, false},
        {"the RSA sign ran, its chained answer waiting", rsaSign, kInsRsaSign, 1, true},
        {"the RSA signature's GET RESPONSE lost", rsaSign, kInsGetResponse, 2, true},
    };
    for (const auto& c : cases) {
        Session s;
        ASSERT_TRUE(Open(s)) << c.name;
        c.op.reset(s);
        token_->SetGetResponseChain(c.op.getResponseChain);
        token_->SetPullAtApdu(c.nth, c.ins, c.afterRunning);
        EXPECT_NE(c.op.run(s), SAR_OK) << c.name;
        token_->SetGetResponseChain(0);
        token_->SetPullAtApdu(0, -1, false);
        ASSERT_FALSE(set_->IsPresent(path_)) << c.name;
        WhileAwayAndBack(c.op, s, c.name);
    }
}

// A request that fails with a SCSI error, or a response read that comes back short, at every
// request of an operation: the token stays, the call fails, and a reconnecting client carries on.
TEST_F(MidOperationFaults, ScsiErrorsAndShortReadsAtEveryRequest) {
    for (const auto fault : {EmulatedToken::TransferFault::ScsiError, EmulatedToken::TransferFault::ShortRead}) {
        const char* kind = fault == EmulatedToken::TransferFault::ScsiError ? "SCSI error" : "short read";
        for (const Operation& op : kOperations) {
            const std::vector<uint8_t> requests = Requests(op);
            for (size_t n = 1; n <= requests.size(); ++n) {
                // A short read needs a request that reads.
                if (fault == EmulatedToken::TransferFault::ShortRead && requests[n - 1] == SCSI_SUB_WRITE_APDU) continue;
                const std::string where = std::string(op.name) + ", " + kind + " at request " + std::to_string(n);
                const std::vector<size_t>& surviving =
                    fault == EmulatedToken::TransferFault::ShortRead ? op.survivesShortRead : op.survivesError;
                const bool survives = std::find(surviving.begin(), surviving.end(), n) != surviving.end();
                Session s;
                ASSERT_TRUE(Open(s)) << where;
                op.reset(s);
                token_->SetGetResponseChain(op.getResponseChain);
                token_->SetTransferFault(static_cast<uint32_t>(n), fault);
                const ULONG result = op.run(s);
                if (survives) {
                    EXPECT_EQ(result, SAR_OK) << where;
                } else {
                    EXPECT_NE(result, SAR_OK) << where;
                }
                token_->SetGetResponseChain(0);
                token_->SetTransferFault(0, EmulatedToken::TransferFault::None);
                EXPECT_TRUE(set_->IsPresent(path_)) << where;
                op.reset(s);
                EXPECT_EQ(op.run(s), SAR_OK) << where << " (same session)";
                Close(s);
                SCOPED_TRACE(where);
                Back(op);
            }
        }
    }
}

}  // namespace
