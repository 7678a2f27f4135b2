// Key-pair calls through libskf-emulated.so (in-memory state) against an emulated token that
// answers the same plain commands alone, in one run: SKF_ECCSignData, SKF_RSASignData (RSA-2048,
// 32-byte hash: GET CONTAINER INFO and RSA SIGN) and SKF_ExportPublicKey (SM2, RSA-2048).
// The difference of the two times is the library's own time per call, the token's cryptography
// left out. Prints per call "library_us skf_<call> <difference in µs>" and
// "ratio skf_<call> <calls per second through the library / token alone>".
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "emulator/commands/token_applet.h"
#include "skf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets up the same application twice, once behind the SKF calls and once inside a bare applet, and
// times equal requests on both. Library() and Token() build their side on first use, before the
// timed loop, and keep it for the whole process, so key generation stays out of the times. Each
// side makes its own key pairs, while the digest is shared. RatioReporter stores one median per
// benchmark function and pairs BM_Library_ with BM_Token_ by the rest of the name, so both
// functions of a pair must carry the same suffix as the list in PrintRatios.
const char* const kUserPin = "bench-user-pin";
const Bytes kDigest(32, 0x5A);

// The library side: one connected token, an application with the user logged in, an SM2 and an
// RSA-2048 container.
struct LibrarySide {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER sm2 = nullptr;
    HCONTAINER rsa = nullptr;
    // Stays false when any step of the constructor fails; REQUIRE_LIBRARY reads it before a handle
    // is used.
    bool ready = false;

    LibrarySide() {
        char names[1024] = {};
        ULONG size = sizeof(names);
        // The order matters: the connect call fills device, which Authenticate then uses. An empty
        // first byte means that no device was listed, and since names is passed on as a C string,
        // the first listed device is the one taken.
        if (SKF_EnumDev(TRUE, names, &size) != SAR_OK || names[0] == 0 ||
            SKF_ConnectDev(names, &device) != SAR_OK || !Authenticate()) {
            return;
        }
        // The retry count and the two public key blobs are outputs the calls ask for; their values
        // are not used afterwards.
        ULONG retries = 0;
        ECCPUBLICKEYBLOB ecc;
        RSAPUBLICKEYBLOB rsaBlob;
        char appName[] = "BENCH";
        char pin[] = "bench-admin-pin";
        char userPin[] = "bench-user-pin";
        // The && chain stops at the first failure and leaves ready false. Each call needs the
        // handle or login from an earlier one: the application first, then the user PIN, then the
        // containers, then a key pair in each.
        ready = SKF_CreateApplication(device, appName, pin, 5, userPin, 5, SECURE_ANYONE_ACCOUNT,
                                      &app) == SAR_OK &&
                SKF_VerifyPIN(app, USER_TYPE, userPin, &retries) == SAR_OK &&
                SKF_CreateContainer(app, const_cast<char*>("SM2"), &sm2) == SAR_OK &&
                SKF_CreateContainer(app, const_cast<char*>("RSA"), &rsa) == SAR_OK &&
                SKF_GenECCKeyPair(sm2, SGD_SM2_1, &ecc) == SAR_OK &&
                SKF_GenRSAKeyPair(rsa, 2048, &rsaBlob) == SAR_OK;
    }

    // Device authentication with the factory key: SM4-ECB of the challenge and 8 zero bytes.
    bool Authenticate() {
        uint8_t block[16] = {};
        // Only the first 8 bytes are filled with the challenge; bytes 8 to 15 keep their zeros
        // from the initializer.
        if (SKF_GenRandom(device, block, 8) != SAR_OK) return false;
        const Bytes key = CardDefaults().devAuthKey;
        // Twice the block size, because EVP_EncryptUpdate may need room for up to one block beyond
        // its input.
        uint8_t out[32];
        int length = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
        // The input is exactly one block, so EVP_EncryptUpdate puts out all 16 bytes itself and,
        // without padding, no final call has anything to add.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out, &length, block, 16);
        EVP_CIPHER_CTX_free(ctx);
        // length starts at 0, so if no block came out the device is not sent an answer.
        return length == 16 && SKF_DevAuth(device, out, 16) == SAR_OK;
    }
};

// A failed set-up is not tried again: later callers get the same object with ready still false.
LibrarySide& Library() {
    static LibrarySide side;
    return side;
}

// The token side alone: a card applet with the same application and containers, set up in its
// state directly, and the plain commands the library sends for each call.
constexpr uint16_t kAppId = 0x0101;

struct TokenSide {
    TokenApplet applet;
    Bytes eccSign, containerInfo, rsaSign, exportSm2, exportRsa;

    TokenSide() {
        // Writes the card state directly instead of sending set-up commands, so the applet needs
        // no administrator login or file creation first.
        applet.WithState([](CardState& state) {
            CardApplication app;
            app.name = "BENCH";
            app.appId = kAppId;
            // The open flag and the verified user PIN stand in for the open and login steps, which
            // this side does not send.
            app.open = true;
            app.verified[CARD_PIN_USER] = true;
            CardContainer sm2;
            // The ids 1 and 2 must agree with the bytes 00 01 and 00 02 that follow the
            // application id in the commands below.
            sm2.id = 1;
            sm2.name = "SM2";
            card::GenerateSm2SigningPair(sm2.keyPairs);
            CardContainer rsa;
            rsa.id = 2;
            rsa.name = "RSA";
            card::GenerateRsaSigningPair(rsa.keyPairs, 2048);
            // Copies type and size from the generated pair to the container itself. This must come
            // before the moves below, which empty the two locals.
            for (CardContainer* c : {&sm2, &rsa}) {
                c->type = c->keyPairs.type;
                c->keyBits = c->keyPairs.bits;
            }
            app.containers.push_back(std::move(sm2));
            app.containers.push_back(std::move(rsa));
            state.applications.push_back(std::move(app));
            return 0;
        });
        // High byte first. For 0x0101 both bytes are 01, so a swapped order would not show with
        // this id.
        const Bytes head{static_cast<uint8_t>(kAppId >> 8), static_cast<uint8_t>(kAppId)};
        // The data is 2 + 2 + 32 = 36 bytes, so the length byte is 0x24 and the whole command has
        // 41 bytes.
        eccSign = Command(0x74, 0x02, 0x00, Cat({head, {0x00, 0x01}, kDigest}));
        // The container is looked up by name here, not by id: a 32-byte field, "RSA" followed by
        // 29 zeros, which with the application id makes 34 data bytes.
        Bytes name(32, 0);
        std::memcpy(name.data(), "RSA", 3);
        containerInfo = Command(0x4A, 0x00, 0x00, Cat({head, name}));
        rsaSign = Command(0x58, 0x02, 0x03, Cat({head, {0x00, 0x02}, kDigest}));
        exportSm2 = Command(0x88, 0x00, 0x00, Cat({head, {0x00, 0x01}}));
        exportRsa = Command(0x88, 0x00, 0x00, Cat({head, {0x00, 0x02}}));
    }

    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Puts a five-byte header before the data. The length has a single byte, so data must not
    // exceed 255 bytes; the longest here is 36.
    static Bytes Command(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
        return Cat({{0x80, ins, p1, p2, static_cast<uint8_t>(data.size())}, data});
    }
    // True when the answer ends with 90 00.
    bool Ok(const Bytes& command) {
        // The size test comes first, since an answer shorter than two bytes has no status to
        // index. An answer of just 90 00 passes too.
        const Bytes answer = applet.Process(command);
        return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
    }
};

TokenSide& Token() {
    static TokenSide side;
    return side;
}

// Call this after the timed loop, when the iteration count is complete. The kIsRate flag divides
// it by the elapsed time: 10000 iterations in 0.5 s show as 20000 calls/s.
void Rate(benchmark::State& state) {
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A macro because it declares lib in the calling function and its return must leave that function;
// it therefore fits only functions that return void and name no other lib.
#define REQUIRE_LIBRARY(state)                                  \
    LibrarySide& lib = Library();                               \
    if (!lib.ready) {                                           \
        state.SkipWithError("library set-up failed");           \
        return;                                                 \
    }

void BM_Library_ECCSignData(benchmark::State& state) {
    REQUIRE_LIBRARY(state);
    ECCSIGNATUREBLOB signature;
    for (auto _ : state) {
        if (SKF_ECCSignData(lib.sm2, const_cast<BYTE*>(kDigest.data()), 32, &signature) != SAR_OK)
            state.SkipWithError("ECCSignData");
        benchmark::DoNotOptimize(signature);
    }
    Rate(state);
}

void BM_Token_ECCSignData(benchmark::State& state) {
    TokenSide& token = Token();
    for (auto _ : state) {
        if (!token.Ok(token.eccSign)) state.SkipWithError("ECC SIGN");
    }
    Rate(state);
}

void BM_Library_RSASignData(benchmark::State& state) {
    REQUIRE_LIBRARY(state);
    Bytes signature(256);
    for (auto _ : state) {
        // Set again on each pass, since the call takes the buffer size in this variable and writes
        // the signature length back to it.
        ULONG length = 256;
        if (SKF_RSASignData(lib.rsa, const_cast<BYTE*>(kDigest.data()), 32, signature.data(),
                            &length) != SAR_OK)
            state.SkipWithError("RSASignData");
        benchmark::DoNotOptimize(signature.data());
    }
    Rate(state);
}

void BM_Token_RSASignData(benchmark::State& state) {
    TokenSide& token = Token();
    for (auto _ : state) {
        // Both commands count as one iteration, matching the single library call. If the first
        // fails, the second is not sent.
        if (!token.Ok(token.containerInfo) || !token.Ok(token.rsaSign)) state.SkipWithError("RSA SIGN");
    }
    Rate(state);
}

void LibraryExport(benchmark::State& state, bool rsa) {
    REQUIRE_LIBRARY(state);
    Bytes blob(268);
    for (auto _ : state) {
        ULONG length = 268;
        // TRUE selects the signing pair, the one the set-up generated.
        if (SKF_ExportPublicKey(rsa ? lib.rsa : lib.sm2, TRUE, blob.data(), &length) != SAR_OK)
            state.SkipWithError("ExportPublicKey");
        benchmark::DoNotOptimize(blob.data());
    }
    Rate(state);
}

void TokenExport(benchmark::State& state, bool rsa) {
    TokenSide& token = Token();
    for (auto _ : state) {
        if (!token.Ok(rsa ? token.exportRsa : token.exportSm2)) state.SkipWithError("EXPORT");
    }
    Rate(state);
}

void BM_Library_ExportPublicKey_SM2(benchmark::State& state) { LibraryExport(state, false); }
void BM_Token_ExportPublicKey_SM2(benchmark::State& state) { TokenExport(state, false); }
void BM_Library_ExportPublicKey_RSA(benchmark::State& state) { LibraryExport(state, true); }
void BM_Token_ExportPublicKey_RSA(benchmark::State& state) { TokenExport(state, true); }

// With repetitions and aggregates only, the reporter receives the mean, median and similar rows.
// Without repetitions there would be no median and PrintRatios would skip the pair. The unit also
// sets the unit of the stored times.
BENCHMARK(BM_Library_ECCSignData)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Token_ECCSignData)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Library_RSASignData)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Token_RSASignData)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Library_ExportPublicKey_SM2)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Token_ExportPublicKey_SM2)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Library_ExportPublicKey_RSA)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Token_ExportPublicKey_RSA)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Collects the real time per call of each run (the median of the repetitions: the token's own
// cryptography varies more than the library's share) and prints that share and the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}   // no colour codes around the ratio lines
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Microseconds per call (every benchmark here reports in µs).
            if (!run.error_occurred && run.aggregate_name == "median") {
                // function_name leaves out suffixes such as "/repeats:5", so the key is the plain
                // function name that PrintRatios builds.
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const char* call : {"ECCSignData", "RSASignData", "ExportPublicKey_SM2",
                                 "ExportPublicKey_RSA"}) {
            const double* library = Time(std::string("BM_Library_") + call);
            const double* token = Time(std::string("BM_Token_") + call);
            // A pair is skipped when a filter or an error left one side without a median; the zero
            // test protects the division below.
            if (library == nullptr || token == nullptr || *library <= 0) continue;
            // With medians of 12.50 for the library and 10.00 for the token this prints 2.50 and
            // then 0.800. Noise can make the difference negative, and it is printed as it is.
            std::printf("library_us skf_%s %.2f\n", call, *library - *token);
            std::printf("ratio skf_%s %.3f\n", call, *token / *library);
        }
    }

private:
    // Null means that no median was stored, which a plain 0 could not tell apart from a measured
    // time.
    const double* Time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? nullptr : &it->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksWithRatios(argc, argv, reporter);
}
