// The lists of files, containers and applications at the edge of what one answer of the token
// can carry: the token refuses the creation whose name would no longer fit its list (as a full
// card refuses it), so the last name that fits is listed and nothing is lost.
#include <functional>
#include <string>
#include <vector>

#include "file_container_fixture.h"

namespace {

// The token's longest name list (names each followed by a zero byte, then one more): what one
// answer carries on the link (2048 bytes) less the status word, the secure channel's block
// padding and the status word inside it.
constexpr size_t kTokenListMax = 2037;

class NameListLimitTest : public FileContainerTest {
protected:
    void SetUp() override {
        FileContainerTest::SetUp();
        LoginUser(app_);
        // More applications than the token's default number of 16, so that their names, not
        // their number, reach the limit.
        Card().WithState([](CardState& state) { state.defaults.maxApplications = 255; });
    }
};

// One family of named objects and the exported functions on it.
struct Family {
    const char* what;
    size_t longestName;
    // Bytes of the token's list the exported list leaves out (the hidden index file's name).
    size_t hidden;
    std::function<ULONG(std::string)> create;
    std::function<ULONG(std::string)> remove;
    std::function<ULONG(char*, ULONG*)> list;
};

// The `n`-th name of `length` bytes (n below 62 to the power of the length).
std::string NameOf(size_t n, size_t length) {
    static const char kDigits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string name(length, '_');
    for (size_t i = length; i-- > 0 && n != 0; n /= 62) name[i] = kDigits[n % 62];
    return name;
}

// The exported list in two passes (size, then the list); empty when either pass fails.
std::string Listed(const Family& family, ULONG& result) {
    ULONG size = 0;
    result = family.list(nullptr, &size);
    if (result != SAR_OK) return std::string();
    std::vector<char> list(size + 1, 0);
    result = family.list(list.data(), &size);
    return result == SAR_OK ? std::string(list.data(), size) : std::string();
}

TEST_F(NameListLimitTest, TheCreationThatWouldOverflowTheListIsRefusedAndTheListStaysWhole) {
    const Family families[] = {
        {"files", 32, 32,
         [&](std::string name) {
             return SKF_CreateFile(app_, &name[0], 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
         },
         [&](std::string name) { return SKF_DeleteFile(app_, &name[0]); },
         [&](char* list, ULONG* size) { return SKF_EnumFiles(app_, list, size); }},
        {"containers", 32, 0,
         [&](std::string name) {
             HCONTAINER container = nullptr;
             const ULONG result = SKF_CreateContainer(app_, &name[0], &container);
             if (result == SAR_OK) SKF_CloseContainer(container);
             return result;
         },
         [&](std::string name) { return SKF_DeleteContainer(app_, &name[0]); },
         [&](char* list, ULONG* size) { return SKF_EnumContainer(app_, list, size); }},
        {"applications", 32, 0,
         [&](std::string name) {
             HAPPLICATION app = nullptr;
             const ULONG result = SKF_CreateApplication(
                 device_, &name[0], const_cast<char*>(kAdminPin), 3, const_cast<char*>(kUserPin),
                 3, SECURE_ANYONE_ACCOUNT, &app);
             if (result == SAR_OK) SKF_CloseApplication(app);
             return result;
         },
         [&](std::string name) { return SKF_DeleteApplication(device_, &name[0]); },
         [&](char* list, ULONG* size) { return SKF_EnumApplication(device_, list, size); }},
    };
    Authenticate(device_);
    for (const Family& family : families) {
        SCOPED_TRACE(family.what);
        ULONG result = 0;
        std::string before = Listed(family, result);
        ASSERT_EQ(result, SAR_OK);
        if (!before.empty()) before.pop_back();  // the list's final zero
        std::vector<std::string> created;
        // Names of the longest kind until the token refuses one, then ever shorter ones until
        // even a name of one byte no longer fits.
        std::string refused;
        for (size_t length = family.longestName; length >= 1; --length) {
            for (size_t n = 0;; ++n) {
                const std::string name = NameOf(n, length);
                result = family.create(name);
                if (result != SAR_OK) {
                    if (length == 1) refused = name;
                    break;
                }
                created.push_back(name);
                ASSERT_LT(created.size(), 1000u) << "no limit";
            }
            EXPECT_EQ(result, SAR_UNKNOWNERR) << "length " << length;
        }
        auto listOf = [&](const std::vector<std::string>& names) {
            std::string list = before;
            for (const std::string& name : names) list += name + '\0';
            return list + '\0';
        };

        // Full to the last byte, and listed whole.
        const std::string listed = Listed(family, result);
        ASSERT_EQ(result, SAR_OK);
        EXPECT_EQ(listed, listOf(created));
        EXPECT_EQ(listed.size() + family.hidden, kTokenListMax);

        // Room made by a deletion takes the refused name, which is then listed.
        ASSERT_EQ(family.remove(created.front()), SAR_OK);
        created.erase(created.begin());
        ASSERT_EQ(family.create(refused), SAR_OK);
        created.push_back(refused);
        EXPECT_EQ(Listed(family, result), listOf(created));
        EXPECT_EQ(result, SAR_OK);
    }
}

}  // namespace
