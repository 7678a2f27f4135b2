#pragma once
// The bad-input table: every export called with garbage through skf.h on one emulated token.
// A row is one case: the export it calls, what is wrong, the code the caller must see and the
// call. Rows are grouped by family in the bad_input_*_test.cpp files, which register them here;
// the fixture runs a family's rows one after another on one set of live objects and checks after
// each row that nothing was written outside the output buffers (guard bytes on both sides), that
// the token's state is unchanged and that garbage never answers SAR_OK.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulated_fixture.h"
#include "emulator/commands/rsa_key_pool.h"
#include "emulator/saved_state.h"

class BadInputWorld;

struct BadInputRow {
    const char* exportName;   // the SKF_ name, as the export table spells it
    std::string what;         // what is wrong with the call
    ULONG expected;           // SAR_OK only where the interface documents success for it
    std::function<ULONG(BadInputWorld&)> call;
};

// Registered families: each bad_input_*_test.cpp adds its rows under a family name.
using BadInputRowMaker = std::vector<BadInputRow> (*)();
struct BadInputFamily {
    const char* name;
    BadInputRowMaker make;
};
inline std::vector<BadInputFamily>& BadInputFamilies() {
    static std::vector<BadInputFamily> families;
    return families;
}
struct BadInputRegistration {
    BadInputRegistration(const char* name, BadInputRowMaker make) {
        BadInputFamilies().push_back({name, make});
    }
};

// The live objects the rows work on, the handles that are not (zero, never held, closed, of the
// wrong kind) and the buffers the rows hand out: outputs with guard bytes, inputs of exactly their
// size (so that a read past them is an AddressSanitizer report) or at the end of a readable page
// followed by an unreadable one (so that a read past them is a fault in any build).
class BadInputWorld {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;
    static constexpr uint8_t kFreshByte = 0xCC;

    // ---- live objects
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER sm2 = nullptr;     // SM2 signing pair, a certificate
    HCONTAINER rsa = nullptr;     // RSA-1024 signing pair
    HCONTAINER empty = nullptr;   // no key pair
    HANDLE key = nullptr;         // token-wide SM4 key, no session
    HANDLE encKey = nullptr;      // token-wide SM4 key, encryption running
    HANDLE decKey = nullptr;      // token-wide SM4 key, decryption running
    HANDLE containerKey = nullptr;  // SM4 key of the SM2 container
    HANDLE mac = nullptr;         // MAC running on the container key
    HANDLE hash = nullptr;        // SM3 digest running
    ECCPUBLICKEYBLOB sm2Public{};
    RSAPUBLICKEYBLOB rsaPublic{};

    // ---- handles that designate nothing (or something else)
    DEVHANDLE goneDev = nullptr;           // a device connected and disconnected
    HAPPLICATION closedApp = nullptr;      // an application opened and closed
    HCONTAINER closedContainer = nullptr;  // a container opened and closed
    HANDLE closedKey = nullptr;            // a session key released

    static HANDLE Raw(uint64_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }
    static uint64_t Value(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

    // ---- buffers
    // An output of `size` bytes between guards, filled with kFreshByte.
    BYTE* Out(size_t size) {
        auto block = std::make_unique<std::vector<uint8_t>>(size + 2 * kGuard, kGuardByte);
        std::memset(block->data() + kGuard, kFreshByte, size);
        outputs_.push_back({std::move(block), size});
        return outputs_.back().block->data() + kGuard;
    }
    template <typename T>
    T* Record() { return reinterpret_cast<T*>(Out(sizeof(T))); }
    // A guarded 32-bit in/out length holding `value`.
    ULONG* Len(ULONG value) {
        ULONG* length = reinterpret_cast<ULONG*>(Out(sizeof(ULONG)));
        std::memcpy(length, &value, sizeof value);
        return length;
    }
    // An input of exactly `size` bytes (one byte when `size` is 0, so the pointer is not null).
    BYTE* In(size_t size, uint8_t fill = 0x11) {
        inputs_.push_back(std::make_unique<std::vector<uint8_t>>(size == 0 ? 1 : size, fill));
        return inputs_.back()->data();
    }
    // An input of `size` bytes (at most a page) that ends where an unreadable page begins.
    BYTE* AtPageEnd(size_t size, uint8_t fill = 0x11) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = size <= page ? mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : MAP_FAILED;
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "no page pair for a " << size << "-byte input";
            return In(size, fill);
        }
        pages_.push_back(std::unique_ptr<GuardedPages>(new GuardedPages{map, 2 * page}));
        BYTE* base = static_cast<BYTE*>(map);
        EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
        std::memset(base + page - size, fill, size);
        return base + page - size;
    }
    // A zero-terminated text of exactly its length.
    char* Text(const std::string& text) {
        BYTE* bytes = In(text.size() + 1, 0);
        std::memcpy(bytes, text.data(), text.size());
        return reinterpret_cast<char*>(bytes);
    }
    char* LongText(size_t length, char c = 'N') { return Text(std::string(length, c)); }
    // A copy of a record in a buffer of exactly its size.
    template <typename T>
    T* Copy(const T& record) {
        BYTE* bytes = In(sizeof(T));
        std::memcpy(bytes, &record, sizeof(T));
        return reinterpret_cast<T*>(bytes);
    }
    // A cipher record of `bytes` in all (head of 164 and the cipher) whose CipherLen says `claimed`.
    PECCCIPHERBLOB CipherBlob(size_t bytes, ULONG claimed) {
        BYTE* raw = In(bytes < 164 ? 164 : bytes, 0x22);
        PECCCIPHERBLOB blob = reinterpret_cast<PECCCIPHERBLOB>(raw);
        std::memcpy(&blob->CipherLen, &claimed, sizeof claimed);
        return blob;
    }

    // Guard bytes damaged since the row began: empty when none.
    std::string DamagedGuards() const {
        std::string damaged;
        for (size_t i = 0; i < outputs_.size(); ++i) {
            const std::vector<uint8_t>& b = *outputs_[i].block;
            for (size_t at = 0; at < b.size(); ++at) {
                const bool guard = at < kGuard || at >= kGuard + outputs_[i].size;
                if (guard && b[at] != kGuardByte) {
                    damaged += "output " + std::to_string(i) + " byte " +
                               std::to_string(static_cast<long>(at) - static_cast<long>(kGuard)) + "; ";
                    break;
                }
            }
        }
        return damaged;
    }
    void BeginRow() {
        outputs_.clear();
        inputs_.clear();
        pages_.clear();
    }

private:
    struct GuardedPages {
        void* map;
        size_t length;
        ~GuardedPages() { munmap(map, length); }
    };
    struct Output {
        std::unique_ptr<std::vector<uint8_t>> block;
        size_t size;
    };
    std::vector<Output> outputs_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> inputs_;
    std::vector<std::unique_ptr<GuardedPages>> pages_;
};

// What a handle argument is made of in the generated rows.
enum class HandleKind { Device, Application, Container, SessionKey, Mac, Hash, Agreement };

// The rows of one handle argument: zero, never held, closed, and handles of other kinds, each
// with the export's other arguments sound (`call` gets the handle). `zeroCode` is what a zero
// handle gives, `otherCode` what every other bad handle gives.
std::vector<BadInputRow> HandleRows(const char* exportName, HandleKind kind, ULONG zeroCode,
                                    ULONG otherCode,
                                    std::function<ULONG(BadInputWorld&, HANDLE)> call);
// Sets the expected code of the rows of `exportName` whose description contains `whatPart`.
inline void ExpectFor(std::vector<BadInputRow>& rows, const char* exportName, const char* whatPart,
                      ULONG code) {
    for (BadInputRow& row : rows) {
        if (std::strcmp(row.exportName, exportName) == 0 && row.what.find(whatPart) != std::string::npos)
            row.expected = code;
    }
}
inline void Append(std::vector<BadInputRow>& rows, std::vector<BadInputRow> more) {
    for (BadInputRow& row : more) rows.push_back(std::move(row));
}
// The rows with `note` added to what each says is wrong (for a second set of rows of one export).
inline std::vector<BadInputRow> Noted(std::vector<BadInputRow> rows, const std::string& note) {
    for (BadInputRow& row : rows) row.what += note;
    return rows;
}

class BadInputTest : public EmulatedTokenTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the rows of one family; `loggedIn` false clears the login (and the PIN cache) first.
    void RunFamily(const char* family, bool loggedIn = true);
    // The token's state: its saved-state encoding and the volatile part (logins, open objects,
    // session keys, device authentication).
    std::string TokenState();

    TokenApplet& Card() { return *FindTokenApplet(*token_); }

    static constexpr ULONG kFileSize = 32;
    BadInputWorld world_;
};

inline const char* kBadAppName = "BAD_INPUT";
inline const char* kBadFileName = "FILE1";
inline const char* kBadEmptyContainer = "EMPTY";

// A size query (null output, a length to fill) answered SAR_OK with a length set, nothing else
// written: SAR_FAIL when the length stayed as it was.
inline ULONG SizeQuery(BadInputWorld& w, const std::function<ULONG(ULONG*)>& call) {
    ULONG* length = w.Len(0);
    const ULONG result = call(length);
    if (result == SAR_OK && *length == 0) return SAR_FAIL;
    return result;
}
