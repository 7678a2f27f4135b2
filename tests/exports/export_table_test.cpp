// The export table against every place that states it: the module-definition file, the linker
// version script, the public header and the dynamic symbols of the built libskf.so.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "skf.h"
#include "skf/export_table.h"

namespace {

using skf_export_table::OrdinalOf;

// Ordinals that callers bind to.
static_assert(OrdinalOf("SKF_AsyPrvKeyDecrypt") == 1);
// OrdinalOf runs at compile time here, so a renumbered entry stops the build of this test instead
// of failing when it runs.
static_assert(OrdinalOf("SKF_ECCExportSessionKeyByHandle") == 2);
static_assert(OrdinalOf("SKF_GenerateKey") == 3);
static_assert(OrdinalOf("SKF_PrvKeyDecrypt") == 4);
static_assert(OrdinalOf("SKF_RSAExportSessionKeyByHandle") == 5);
static_assert(OrdinalOf("SKF_CancelWaitForDevEvent") == 6);
static_assert(OrdinalOf("SKF_ECCDecrypt") == 30);
static_assert(OrdinalOf("SKF_Encrypt") == 34);
// This pair is tied by distance: inserting a name between the two breaks the line even if both
// keep rising.
static_assert(OrdinalOf("SKF_GenRSAKeyPair") + 1 == OrdinalOf("SKF_GenRandom"));
static_assert(OrdinalOf("SKF_WriteFile") == 87);
// An unknown name yields 0 and not an error, so a misspelt name in the lines above fails its
// comparison.
static_assert(OrdinalOf("SKF_NoSuchFunction") == 0);

// Every name of the table is declared by the header as a function returning ULONG.
template <typename F>
struct ReturnType;
// Only a pointer to a function matches. The primary template has no definition, so a listed name
// that the header declares as anything else does not compile.
template <typename R, typename... A>
struct ReturnType<R (*)(A...)> {
    using type = R;
};
// Taking the address needs a declaration but no call. The text of the name is joined to the
// message, so a failure tells which function is wrong.
#define SKF_CHECK_DECLARED(ordinal, name) \
    static_assert(std::is_same_v<ReturnType<decltype(&name)>::type, ULONG>, #name " returns ULONG");
// Expands to one static_assert per table entry. The ordinal argument is unused, since the header
// states no ordinals.
SKF_EXPORT_LIST(SKF_CHECK_DECLARED)
#undef SKF_CHECK_DECLARED

// Argument lists that differ from a plain reading of the names.
static_assert(std::is_same_v<decltype(&SKF_EncryptInit), ULONG (*)(HANDLE, BLOCKCIPHERPARAM)>);
static_assert(std::is_same_v<decltype(&SKF_DecryptInit), ULONG (*)(HANDLE, BLOCKCIPHERPARAM)>);
// The parameter block goes by pointer here but by value in the two Init functions above. The
// compared types are exact, so mixing them up does not compile.
static_assert(std::is_same_v<decltype(&SKF_MacInit),
                             ULONG (*)(HANDLE, BLOCKCIPHERPARAM*, HANDLE*)>);
static_assert(std::is_same_v<decltype(&SKF_ChangeDevAuthKey),
                             ULONG (*)(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG)>);
// The BOOL comes last, behind the in-out length pointer.
static_assert(std::is_same_v<decltype(&SKF_RSAPriDecrypt),
                             ULONG (*)(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*, BOOL)>);
static_assert(std::is_same_v<decltype(&SKF_PrvKeyDecrypt),
                             ULONG (*)(HCONTAINER, ULONG, PECCCIPHERBLOB, BYTE*, ULONG*)>);
static_assert(std::is_same_v<decltype(&SKF_CancelWaitForDevEvent), ULONG (*)()>);

// Record layouts at the offsets the token and the host code read and write.
static_assert(sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4);
// Size alone would accept the wrong signedness, which changes comparisons and widening in callers.
static_assert(std::is_unsigned_v<ULONG> && std::is_signed_v<BOOL>);
// The three 4-byte fields at 32, 36 and 40 end at 44, so the size also rules out padding at the
// end.
static_assert(sizeof(BLOCKCIPHERPARAM) == 44);
static_assert(offsetof(BLOCKCIPHERPARAM, IVLen) == 32);
static_assert(offsetof(BLOCKCIPHERPARAM, PaddingType) == 36);
static_assert(offsetof(BLOCKCIPHERPARAM, FeedBitLen) == 40);
// A size is a multiple of its type's alignment. 294 is not a multiple of 4, so the record cannot
// have 4-byte alignment, and adding padding for a 4-byte member would move the offsets below.
static_assert(sizeof(DEVINFO) == 294);
static_assert(offsetof(DEVINFO, Label) == 130);
static_assert(offsetof(DEVINFO, SerialNumber) == 162);
static_assert(offsetof(DEVINFO, AlgSymCap) == 198);
static_assert(offsetof(DEVINFO, Reserved) == 230);
static_assert(offsetof(RSAPUBLICKEYBLOB, BitLen) == 4);
// 264 leaves 256 bytes behind the 4-byte BitLen at 4.
static_assert(offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264);
static_assert(offsetof(RSAPRIVATEKEYBLOB, PrivateExponent) == 268);
static_assert(offsetof(RSAPRIVATEKEYBLOB, Prime1) == 524);
// From Prime1 to here are 1036 - 524 = 512 bytes, and 1164 - 1036 = 128 remain for this last part.
static_assert(offsetof(RSAPRIVATEKEYBLOB, Coefficient) == 1036);
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164);
static_assert(offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68);
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68);
static_assert(offsetof(ECCCIPHERBLOB, HASH) == 128);
// HASH takes 160 - 128 = 32 bytes, and Cipher follows this 4-byte length directly at 164.
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) == 160);
static_assert(offsetof(ECCCIPHERBLOB, Cipher) == 164);
static_assert(offsetof(ECCSIGNATUREBLOB, s) == 64);
static_assert(offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID) == 4);
static_assert(offsetof(ENVELOPEDKEYBLOB, ulBits) == 8);
static_assert(offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12);
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) == 76);
// Offsets inside nested records are checked as sums, as a reader of the flat bytes sees them: 76 +
// 68 = 144.
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) + offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 144);
// The nested cipher record thus starts at 336 - 128 = 208, and the next two lines follow from it:
// 208 + 160 = 368 and 208 + 164 = 372.
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, HASH) == 336);
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, CipherLen) ==
              368);
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher) == 372);
static_assert(offsetof(FILEATTRIBUTE, FileSize) == 32 && sizeof(FILEATTRIBUTE) == 44);

// A map keeps one ordinal per name, so a name listed twice in the table would show only its later
// ordinal here.
std::map<std::string, unsigned> TableOrdinals() {
    std::map<std::string, unsigned> out;
    for (const SkfExportEntry& e : kSkfExports) out[e.name] = e.ordinal;
    return out;
}

std::set<std::string> TableNames() {
    std::set<std::string> out;
    for (const SkfExportEntry& e : kSkfExports) out.insert(e.name);
    return out;
}

// A file that cannot be opened gives an empty string, not an error. Callers therefore assert that
// the text, or the tokens made from it, is not empty.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes /* */ and // comments.
std::string StripComments(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            // Leaves i on the closing slash, and the loop's ++i steps past it. An unclosed comment
            // swallows the rest of the text.
            i = end == std::string::npos ? text.size() : end + 1;
            out += ' ';
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
            // The newline is put back because it ends the line comment without being part of it.
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits text into identifiers (letters, digits, '_', '.') and single punctuation characters.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The ctype functions are undefined for negative values, which a plain char can hold for
        // bytes above 127.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalnum(c) || c == '_' || c == '.') {
            // Takes the longest run, so "SKF_Encrypt @34" gives "SKF_Encrypt", "@" and "34".
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                       text[j] == '_' || text[j] == '.'))
                ++j;
            out.push_back(text.substr(i, j - i));
            i = j;
        } else {
            // Punctuation is never joined: "};" gives two tokens, which the version script test
            // relies on.
            out.push_back(std::string(1, text[i]));
            ++i;
        }
    }
    return out;
}

// Accepts plain decimal digits only. The empty check is needed because find_first_not_of finds
// nothing in an empty string either.
bool IsNumber(const std::string& token) {
    return !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
}

// Names that appear more than once in a list, and the list as a set.
struct NameList {
    std::set<std::string> names;
    // Holds the second and later occurrences, so a name added three times stands here twice.
    // Comparing the sets alone would hide repeats.
    std::vector<std::string> duplicates;
    void Add(const std::string& name) {
        if (!names.insert(name).second) duplicates.push_back(name);
    }
};

// Parses the file line by line into name and ordinal, then compares the whole map with the table,
// so a missing name, an extra name and a changed ordinal all fail.
TEST(export_table, ModuleDefinitionFileHasTheOrdinalsOfTheTable) {
    const std::string text = ReadFile(SKF_DEF_FILE);
    ASSERT_FALSE(text.empty()) << SKF_DEF_FILE;
    std::istringstream lines(text);
    std::string line;
    bool in_exports = false;
    std::map<std::string, unsigned> ordinals;
    NameList listed;
    std::set<unsigned> used_ordinals;
    std::vector<unsigned> repeated_ordinals;
    while (std::getline(lines, line)) {
        // A semicolon starts a comment in a module-definition file. Without one, find returns npos
        // and substr keeps the whole line.
        const std::vector<std::string> t = Tokens(line.substr(0, line.find(';')));
        if (t.empty()) continue;
        if (t[0] == "LIBRARY") continue;
        if (t[0] == "EXPORTS") {
            in_exports = true;
            continue;
        }
        ASSERT_TRUE(in_exports) << "line before EXPORTS: " << line;
        // Exactly three tokens are allowed, so a trailing keyword such as NONAME or DATA fails
        // too. The digit check comes before stoul, which would throw on other text.
        ASSERT_TRUE(t.size() == 3 && t[1] == "@" && IsNumber(t[2]))
            << "not a 'name @ordinal' line: " << line;
        const unsigned ordinal = static_cast<unsigned>(std::stoul(t[2]));
        listed.Add(t[0]);
        // Two names with the same ordinal are caught here, independently of the comparison with
        // the table.
        if (!used_ordinals.insert(ordinal).second) repeated_ordinals.push_back(ordinal);
        ordinals[t[0]] = ordinal;
    }
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(listed.duplicates.empty()) << listed.duplicates.front();
    EXPECT_TRUE(repeated_ordinals.empty()) << repeated_ordinals.front();
    EXPECT_EQ(ordinals, TableOrdinals());
}

TEST(export_table, VersionScriptExportsTheTableAndHidesTheRest) {
    const std::vector<std::string> t = Tokens(StripComments(ReadFile(SKF_MAP_FILE)));
    ASSERT_FALSE(t.empty()) << SKF_MAP_FILE;
    // { global: name; ... local: *; };
    ASSERT_GE(t.size(), 10u);
    // The brace comes first, so the script has a single node without a version name.
    EXPECT_EQ(t[0], "{");
    ASSERT_EQ(t[1], "global");
    ASSERT_EQ(t[2], ":");
    NameList listed;
    std::size_t i = 3;
    // Each step takes a name and its semicolon. The bound on i + 1 keeps the access to the
    // separator inside the vector when "local" is missing.
    for (; i + 1 < t.size() && t[i] != "local"; i += 2) {
        ASSERT_EQ(t[i + 1], ";") << "after " << t[i];
        listed.Add(t[i]);
    }
    EXPECT_TRUE(listed.duplicates.empty()) << listed.duplicates.front();
    EXPECT_EQ(listed.names, TableNames());
    // Everything from "local" on must be exactly the catch-all that hides other symbols. If the
    // loop ran out without finding "local", this tail does not match.
    const std::vector<std::string> rest(t.begin() + static_cast<std::ptrdiff_t>(i), t.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"local", ":", "*", ";", "}", ";"}));
}

TEST(export_table, HeaderDeclaresEachFunctionOnce) {
    // Comments go first, so a prototype that is commented out does not count as a declaration.
    const std::string text = StripComments(ReadFile(SKF_HEADER_FILE));
    ASSERT_FALSE(text.empty()) << SKF_HEADER_FILE;
    NameList declared;
    const std::vector<std::string> t = Tokens(text);
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        // Matches the four tokens "ULONG DEVAPI SKF_x (" wherever they stand, so line breaks
        // inside a prototype do not matter. The loop bound keeps i + 3 valid.
        if (t[i] == "ULONG" && t[i + 1] == "DEVAPI" && t[i + 2].rfind("SKF_", 0) == 0 &&
            t[i + 3] == "(")
            declared.Add(t[i + 2]);
    }
    EXPECT_TRUE(declared.duplicates.empty()) << declared.duplicates.front();
    EXPECT_EQ(declared.names, TableNames());
}

// nm's symbols that every shared object defines and that are not ours.
bool IsLinkerSymbol(const std::string& name) {
    static const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end",
                                                 "__bss_start", "_DYNAMIC", "_GLOBAL_OFFSET_TABLE_"};
    return linker.count(name) != 0;
}

// The dynamic symbols that the library defines, by nm.
void ExpectExportsExactlyTheTable(const char* library) {
    // Adds the library's path to each failure below, since the helper may run for more than one
    // library.
    SCOPED_TRACE(library);
    // The quotes keep paths with spaces whole, and 2>&1 puts nm's own error text into the output
    // shown on failure.
    const std::string command =
        std::string("'") + SKF_NM_TOOL + "' -D --defined-only '" + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // A missing tool still gives a pipe, because the shell starts; it shows up here as a nonzero
    // status. The output must be drained before this call.
    ASSERT_EQ(pclose(pipe), 0) << command << "\n" << output;

    NameList exported;
    std::vector<std::string> not_code;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value, type, name;
        // Lines without value, type and name are skipped, such as blank ones.
        if (!(fields >> value >> type >> name)) continue;
        // "SKF_x@@V1" becomes "SKF_x"; a name without '@' stays whole.
        name = name.substr(0, name.find('@'));  // version suffix, if any
        if (IsLinkerSymbol(name)) continue;
        exported.Add(name);
        // nm prints "T" for a global symbol in the text section, so exported data or a weak symbol
        // is reported with its letter.
        if (type != "T") not_code.push_back(name + " " + type);
    }
    EXPECT_TRUE(exported.duplicates.empty()) << exported.duplicates.front();
    EXPECT_TRUE(not_code.empty()) << not_code.front();
    EXPECT_EQ(exported.names, TableNames()) << output;
}

TEST(export_table, LibraryExportsExactlyTheTable) {
    // A fatal assertion inside the helper returns only from the helper, so a second library is
    // still checked after the first fails.
    ExpectExportsExactlyTheTable(SKF_LIBRARY_FILE);
#ifdef SKF_EMULATED_LIBRARY_FILE
    ExpectExportsExactlyTheTable(SKF_EMULATED_LIBRARY_FILE);
#endif
}

}  // namespace
