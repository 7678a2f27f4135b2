/*
 * Checks the contents, return codes and storage of ByteArray and the fixed-capacity
 * ByteArrayBuffer. Most tests compare content as a std::string and then scan the bytes behind it,
 * because edits are expected to leave zeros there. Table-driven tests build a fresh array for each
 * row, so rows cannot affect one another. Tests about released storage hook an observer that
 * writes to one static list, so only one such log may be alive at a time.
 */
#include "common/byte_array.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_array_buffer.h"

namespace {

// Passes the length explicitly so that zero bytes inside the content survive; building from the
// pointer alone would stop at the first one.
std::string Text(const ByteArray& a) {
    return std::string(reinterpret_cast<const char*>(a.Data()), a.Length());
}

// Starts at Length(), so the zero byte right behind the content is checked too. When the content
// fills the storage exactly, as after Attach, the loop does not run and the result is true.
bool TailIsZero(const ByteArray& a) {
    for (uint32_t i = a.Length(); i < a.Capacity(); ++i) {
        if (a.Data()[i] != 0) return false;
    }
    return true;
}

// Records every released storage block and whether it was all zeros at release.
struct ReleaseLog {
    struct Block {
        uint32_t size;
        bool zero;
    };
    // The observer is a plain function pointer with no context argument, so the records have to
    // live in static storage. They outlast each log, which is why the constructor clears them.
    static std::vector<Block>& Blocks() {
        static std::vector<Block> blocks;
        return blocks;
    }
    // Reads all size bytes, so it relies on being called while the block is still allocated. The
    // list it appends to is a std::vector, so recording does not itself release ByteArray storage.
    static void Observe(const uint8_t* block, uint32_t size) {
        bool zero = true;
        for (uint32_t i = 0; i < size; ++i) zero = zero && block[i] == 0;
        Blocks().push_back({size, zero});
    }
    // Empties the list before hooking the observer, so counts start at zero for this log. A second
    // log created inside the first would erase its records, and its destructor would unhook both.
    ReleaseLog() {
        Blocks().clear();
        SetByteStorageReleaseObserver(&ReleaseLog::Observe);
    }
    ~ReleaseLog() { SetByteStorageReleaseObserver(nullptr); }
};

// As a count this means "up to the end". The tables also use 0xFFFFFFFE, which is just a very
// large count and follows the ordinary range rules.
const uint32_t kEnd = ByteArray::kToEnd;

}  // namespace

TEST(ByteArray, ConstructorsKeepZeroBehindContent) {
    ByteArray empty;
    EXPECT_EQ(empty.Length(), 0u);
    // Default storage holds 64 content bytes plus the zero byte behind them.
    EXPECT_EQ(empty.Capacity(), 65u);
    EXPECT_EQ(empty.Data()[0], 0);

    ByteArray fromText("abc");
    EXPECT_EQ(Text(fromText), "abc");
    // Built from text, the storage is exact: 3 bytes plus the zero byte gives 4.
    EXPECT_EQ(fromText.Capacity(), 4u);
    EXPECT_EQ(fromText.Data()[3], 0);

    const uint8_t raw[] = {1, 0, 2};
    ByteArray fromBytes(raw, 3);
    EXPECT_EQ(fromBytes.Length(), 3u);
    EXPECT_EQ(fromBytes.Data()[1], 0);
    // A null source gives an empty array even with a count of 5. The casts pick the overload,
    // since a bare nullptr would fit several pointer types.
    EXPECT_EQ(ByteArray(static_cast<const void*>(nullptr), 5).Length(), 0u);
    EXPECT_EQ(ByteArray(static_cast<const char*>(nullptr)).Length(), 0u);
    EXPECT_EQ(Text(ByteArray(3, 'x')), "xxx");

    ByteArray copy(fromText);
    EXPECT_EQ(copy.Capacity(), 4u);
    EXPECT_TRUE(copy == fromText);
    // A copy takes the capacity of its source, not the least that its content needs: the empty
    // array still copies to 65.
    EXPECT_EQ(ByteArray(empty).Capacity(), 65u);

    // Text longer than kMaxStringBytes is cut to that length rather than refused, so the 10 extra
    // bytes are dropped.
    std::string longText(ByteArray::kMaxStringBytes + 10, 'q');
    EXPECT_EQ(ByteArray(longText.c_str()).Length(), ByteArray::kMaxStringBytes);
}

// 64 bytes fill the default 65-byte storage, leaving room for the zero byte only. The 65th append
// has to grow it, to 2 * 65 + 1 = 131.
TEST(ByteArray, GrowthDoublesFromDefaultStorage) {
    ByteArray a;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a.AppendByte('a'), 1);
    EXPECT_EQ(a.Capacity(), 65u);
    ASSERT_EQ(a.AppendByte('b'), 1);
    EXPECT_EQ(a.Capacity(), 131u);
    EXPECT_EQ(a.Length(), 65u);
    EXPECT_TRUE(TailIsZero(a));
}

// Appending an empty array or "" counts as success with nothing to do, while a null pointer or an
// explicit length of 0 is refused with 0.
TEST(ByteArray, AppendVariantsAndRefusals) {
    ByteArray a("ab");
    EXPECT_EQ(a.Append(ByteArray()), 1);
    EXPECT_EQ(a.Append(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(a.Append(""), 1);
    EXPECT_EQ(a.Append(static_cast<const void*>(nullptr), 3), 0);
    EXPECT_EQ(a.Append("cd", 0), 0);
    EXPECT_EQ(a.Append("cd"), 1);
    EXPECT_EQ(Text(a), "abcd");
    // Appending the array to itself (source inside the storage that growth releases).
    ByteArray big(60, 'z');
    // The result needs 120 bytes plus the zero byte, so the storage must be replaced while it is
    // still the source. The count of 'z' shows that all 60 bytes were copied before the old block
    // went.
    ASSERT_EQ(big.Append(big), 1);
    EXPECT_EQ(big.Length(), 120u);
    EXPECT_EQ(big.CountByte('z'), 120u);
    EXPECT_EQ(Text(ByteArray("ab") + ByteArray("cd") + "ef"), "abcdef");
}

TEST(ByteArray, InsertAndAt) {
    ByteArray a("ace");
    EXPECT_EQ(a.InsertByte(1, 'b'), 1);
    EXPECT_EQ(a.Insert(3, ByteArray("d")), 1);
    EXPECT_EQ(a.Insert(99, ByteArray("f")), 1);  // past the end appends
    // Unlike Append, inserting an empty array returns 0.
    EXPECT_EQ(a.Insert(0, ByteArray()), 0);
    EXPECT_EQ(Text(a), "abcdef");
    // The source is the whole old content even though its tail moves to make room: "abc" +
    // "abcdef" + "def".
    EXPECT_EQ(a.Insert(3, a), 1);
    EXPECT_EQ(Text(a), "abcabcdefdef");
    EXPECT_TRUE(TailIsZero(a));

    EXPECT_EQ(a.At(0), 'a');
    // The index must be below Length(). The zero byte behind the content exists in storage but is
    // not readable through At, which throws the int 1.
    EXPECT_THROW(a.At(a.Length()), int);
    ByteArray empty;
    try {
        empty.At(0);
        FAIL() << "no exception";
    } catch (int e) {
        EXPECT_EQ(e, 1);
    }
    // A refused SetAt must not write, or it would overwrite the zero byte that stands at index 0
    // of an empty array.
    EXPECT_EQ(empty.SetAt(0, 'x'), 0);
    EXPECT_EQ(empty.Data()[0], 0);
    EXPECT_EQ(a.SetAt(0, 'X'), 1);
    EXPECT_EQ(a.At(0), 'X');
}

// The second number, b, is read only for Mid; Left and Right rows leave it at 0.
struct SliceCase {
    const char* name;
    char op;  // 'M' Mid, 'L' Left, 'R' Right
    uint32_t a;
    uint32_t b;
    const char* expected;
};

TEST(ByteArray, MidLeftRightNeverClipAsTabled) {
    const ByteArray s("abcdefgh");  // 8 bytes
    // Mid returns nothing when its range passes the end: 3 + 10 = 13 is more than 8, so the result
    // is empty, not "defgh". Left does the same when asked for too much, but Right returns the
    // whole array. In the no-wrap row, 5 + 0xFFFFFFFE would become 3 in 32 bits and look like a
    // valid end.
    const SliceCase cases[] = {
        {"mid in range", 'M', 3, 2, "de"},
        {"mid oversize count is empty", 'M', 3, 10, ""},
        {"mid to end from last", 'M', 7, kEnd, "h"},
        {"mid to end from end", 'M', 8, kEnd, ""},
        {"mid to end", 'M', 3, kEnd, "defgh"},
        {"mid exact end", 'M', 3, 5, "defgh"},
        {"mid zero count", 'M', 2, 0, ""},
        {"mid no wrap", 'M', 5, 0xFFFFFFFEu, ""},
        {"left oversize", 'L', 9, 0, ""},
        {"left whole", 'L', 8, 0, "abcdefgh"},
        {"left some", 'L', 3, 0, "abc"},
        {"right oversize", 'R', 9, 0, "abcdefgh"},
        {"right whole", 'R', 8, 0, "abcdefgh"},
        {"right some", 'R', 3, 0, "fgh"},
        {"right zero", 'R', 0, 0, ""},
    };
    for (const SliceCase& c : cases) {
        ByteArray out = c.op == 'M' ? s.Mid(c.a, c.b) : c.op == 'L' ? s.Left(c.a) : s.Right(c.a);
        EXPECT_EQ(Text(out), c.expected) << c.name;
    }
    EXPECT_TRUE(ByteArray().Mid(0, kEnd).IsEmpty());
    EXPECT_TRUE(s.StartsWith(ByteArray("abc")));
    // An empty pattern is neither a prefix nor a suffix, and one longer than the array is
    // rejected, while the whole array counts as its own suffix.
    EXPECT_FALSE(s.StartsWith(ByteArray()));
    EXPECT_FALSE(s.StartsWith(ByteArray("abcdefghi")));
    EXPECT_TRUE(s.EndsWith(ByteArray("gh")));
    EXPECT_TRUE(s.EndsWith(s));
    EXPECT_FALSE(s.EndsWith(ByteArray()));
    EXPECT_FALSE(s.EndsWith(ByteArray("xabcdefgh")));
}

// The start offset applies to Find only. ReverseFind and Count look at the whole text, so "abab"
// searched from 1 gives 2 for Find but still counts 2 matches.
struct FindCase {
    const char* text;
    const char* pattern;
    uint32_t start;
    int32_t find;
    int32_t reverse;
    uint32_t count;
};

TEST(ByteArray, FindReverseFindCountAsTabled) {
    // An empty pattern matches nowhere. With start 0xFFFFFFFF and a one-byte pattern, a 32-bit sum
    // would be 0 and pass a range check, so the offset has to be compared without adding. In
    // "aaaa" the matches of "aa" counted are those at 0 and 2.
    const FindCase cases[] = {
        {"xxab", "ab", 2, 2, 2, 1},    // a match ending at the last byte counts
        {"abcd", "abcd", 0, 0, 0, 1},
        {"abab", "ab", 0, 0, 2, 2},
        {"abab", "ab", 1, 2, 2, 2},
        {"aaaa", "aa", 0, 0, 2, 2},    // non-overlapping count
        {"abc", "abcd", 0, -1, -1, 0},
        {"abc", "", 0, -1, -1, 0},
        {"", "a", 0, -1, -1, 0},
        {"abc", "c", 3, -1, 2, 1},
        {"abc", "c", 0xFFFFFFFFu, -1, 2, 1},   // start + length must not wrap
    };
    for (const FindCase& c : cases) {
        ByteArray text(c.text), pattern(c.pattern);
        EXPECT_EQ(text.Find(pattern, c.start), c.find) << c.text << " / " << c.pattern;
        EXPECT_EQ(text.ReverseFind(pattern), c.reverse) << c.text << " / " << c.pattern;
        EXPECT_EQ(text.Count(pattern), c.count) << c.text << " / " << c.pattern;
    }
    ByteArray s("abcabc");
    EXPECT_EQ(s.FindByte('c', 0), 2);
    // The start index is included in the search but the result is counted from the front of the
    // array: from 3, 'c' is found at 5. A start equal to the length finds nothing.
    EXPECT_EQ(s.FindByte('c', 3), 5);
    EXPECT_EQ(s.FindByte('c', 6), -1);
    EXPECT_EQ(s.FindByte('z', 0), -1);
    EXPECT_EQ(s.ReverseFindByte('a'), 3);
    EXPECT_EQ(s.ReverseFindByte('z'), -1);
    EXPECT_EQ(s.CountByte('b'), 2u);
}

// The expected text applies to refused calls as well, where it must equal the starting content.
struct RemoveCase {
    uint32_t position;
    uint32_t count;
    int result;
    const char* expected;
};

TEST(ByteArray, RemoveAsTabled) {
    // A position equal to the length is refused for an ordinary count but accepted with kEnd,
    // where there is simply nothing to cut. One past that, both fail. For {1, 2}, "abcde" loses
    // "bc" and becomes "ade".
    const RemoveCase cases[] = {
        {2, 100, 1, "ab"},        // count reaching past the end cuts to the end
        {5, 1, 0, "abcde"},       // position at the end fails
        {5, kEnd, 1, "abcde"},    // -1 at the end: nothing, success
        {6, kEnd, 0, "abcde"},
        {1, kEnd, 1, "a"},
        {1, 2, 1, "ade"},
        {0, 0, 1, "abcde"},
        {4, 1, 1, "abcd"},
        {1, 0xFFFFFFFEu, 1, "a"},   // position + count must not wrap
    };
    for (const RemoveCase& c : cases) {
        ByteArray a("abcde");
        EXPECT_EQ(a.Remove(c.position, c.count), c.result) << c.position << "," << c.count;
        EXPECT_EQ(Text(a), c.expected) << c.position << "," << c.count;
        EXPECT_TRUE(TailIsZero(a));
    }
}

struct ReplaceCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
};

TEST(ByteArray, ReplaceAsTabled) {
    // Matches are taken from the left and do not overlap: in "aaa" the first "aa" becomes "b" and
    // the single 'a' left over stays, giving "ba". The rows cover results that shrink, keep their
    // length and grow, since each moves the remaining bytes differently.
    const ReplaceCase cases[] = {
        {"a\\b", "\\", "/", "a/b"},
        {"abXab", "ab", "", "X"},
        {"aXa", "a", "bb", "bbXbb"},
        {"aX", "a", "bb", "bbX"},
        {"abc", "z", "y", "abc"},
        {"aaa", "aa", "b", "ba"},
        {"ab", "ab", "", ""},
    };
    for (const ReplaceCase& c : cases) {
        ByteArray a(c.text);
        a.Replace(ByteArray(c.pattern), ByteArray(c.replacement));
        EXPECT_EQ(Text(a), c.expected) << c.text;
        // Matters most for the shrinking rows: "abXab" becomes "X", so four bytes given up must be
        // zeroed.
        EXPECT_TRUE(TailIsZero(a));
    }
    ByteArray self("abab");
    // The pattern is the array being rewritten, so it has to stay intact until matching is done.
    // The whole content matches once and becomes "x".
    self.Replace(self, ByteArray("x"));
    EXPECT_EQ(Text(self), "x");
}

// The range must end before the last byte is reached: position + n has to be less than the length.
// With {1, 2}, 3 is below 6 and "bc" is swapped; with {4, 2}, 6 is not and nothing changes. In the
// last row 2 + 0xFFFFFFFF would wrap to 1 and wrongly pass.
TEST(ByteArray, ReplaceRange) {
    struct {
        uint32_t position, n;
        const char* with;
        const char* expected;
    } cases[] = {
        {1, 2, "XYZ", "aXYZdef"},
        {1, 2, "", "adef"},
        {0, 1, "Q", "Qbcdef"},
        {1, 0, "Q", "abcdef"},           // n = 0: nothing
        {4, 2, "Q", "abcdef"},           // reaching the end: nothing
        {2, 0xFFFFFFFFu, "Q", "abcdef"}, // no wrap
    };
    for (const auto& c : cases) {
        ByteArray a("abcdef");
        a.ReplaceRange(c.position, c.n, ByteArray(c.with));
        EXPECT_EQ(Text(a), c.expected) << c.position << "," << c.n;
        EXPECT_TRUE(TailIsZero(a));
    }
    ByteArray grow(60, 'a');
    // One byte leaves and 40 arrive, 60 - 1 + 40 = 99, which is more than the default storage
    // could hold.
    grow.ReplaceRange(1, 1, ByteArray(40, 'b'));
    EXPECT_EQ(grow.Length(), 99u);
    EXPECT_EQ(grow.CountByte('b'), 40u);
}

TEST(ByteArray, HexConversions) {
    const uint8_t bytes[] = {0x00, 0xAB};
    EXPECT_EQ(Text(ByteArray(bytes, 2).ToHex()), "00ab");
    EXPECT_TRUE(ByteArray("00AB").FromHex() == ByteArray(bytes, 2));
    EXPECT_TRUE(ByteArray("00ab").FromHex() == ByteArray(bytes, 2));
    // Any fault empties the whole result instead of keeping the pairs decoded so far: a bad digit
    // in either half of a pair, an odd length, or a blank, which number parsers in the C library
    // would skip.
    for (const char* bad : {"0g", "abc", "g0", " 0", ""}) {
        EXPECT_TRUE(ByteArray(bad).FromHex().IsEmpty()) << bad;
    }
    // Round trip over every byte value, including 0, so no value may act as a terminator in either
    // direction.
    ByteArray all;
    for (int i = 0; i < 256; ++i) all.AppendByte(static_cast<uint8_t>(i));
    EXPECT_TRUE(all.ToHex().FromHex() == all);
}

TEST(ByteArray, SetNumberBases) {
    struct {
        uint32_t value, base;
        const char* expected;
    } cases[] = {
        {255, 16, "ff"}, {0, 10, "0"},       {5, 17, ""},   {5, 1, ""},
        {5, 2, "101"},   {8, 8, "10"},       {4294967295u, 10, "4294967295"},
        {35, 16, "23"},  {4294967295u, 16, "ffffffff"},
    };
    for (const auto& c : cases) {
        // Starts with content so that the rows with bases 1 and 17 show that an unsupported base
        // empties the array rather than leaving it as it was.
        ByteArray a("old content");
        EXPECT_EQ(Text(a.SetNumber(c.value, c.base)), c.expected) << c.value << " base " << c.base;
    }
}

TEST(ByteArray, TextToNumberConversions) {
    // Leading blanks and a sign are accepted, and parsing stops at the first character that does
    // not fit, so "  -17xyz" gives -17 and "3.75" gives 3 as an integer. Integers beyond 32 bits
    // stop at the nearest limit. The lowest one is written as -2147483647 - 1 because 2147483648
    // does not fit an int.
    struct {
        const char* text;
        int32_t integer;
        double real;
    } cases[] = {
        {"42", 42, 42.0},     {"  -17xyz", -17, -17.0}, {"+8", 8, 8.0},
        {"abc", 0, 0.0},      {"", 0, 0.0},             {"3.75", 3, 3.75},
        {"\t\n12", 12, 12.0}, {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteArray(c.text).ToInt(), c.integer) << c.text;
        EXPECT_DOUBLE_EQ(ByteArray(c.text).ToDouble(), c.real) << c.text;
    }
    ByteArray d;
    EXPECT_EQ(Text(d.SetDouble(3.14159, 2)), "3.14");
    EXPECT_EQ(Text(d.SetDouble(-1.5, 0)), "-2");
    // 257 modulo 256 leaves one decimal.
    EXPECT_EQ(Text(d.SetDouble(1.0, 256 + 1)), "1.0");   // decimals taken modulo 256
    // 1e300 has 301 digits before the point; with the point and two decimals that makes 304, so
    // the text must not be limited to the default storage.
    EXPECT_EQ(d.SetDouble(1e300, 2).Length(), 304u);
}

// Builds a German locale (decimal comma) in a fresh temporary directory when the host has none
// installed; LOCPATH then points the C library at it for the rest of the test.
class CommaLocale {
public:
    // With nullptr, setlocale only reports the current locale. The name is copied into a string
    // because later setlocale calls may overwrite the buffer it points to.
    CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
        const char* installed[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8",
                                   "de_DE", "fr_FR"};
        for (const char* name : installed) {
            // A failed setlocale returns null and leaves the current locale in place, so trying
            // names in turn has no side effect until one succeeds.
            if (std::setlocale(LC_ALL, name) != nullptr) {
                name_ = name;
                return;
            }
        }
        // Must be a writable array: mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/skf-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        // Stored before localedef runs, so the destructor removes the directory even when building
        // the locale fails.
        dir_ = pattern;
        const std::string command = "localedef -i de_DE -f ISO-8859-1 " + dir_ +
                                    "/de_DE.ISO-8859-1 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        // Has to be set before the next setlocale call, which looks the new locale up there.
        setenv("LOCPATH", dir_.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr) name_ = "de_DE.ISO-8859-1";
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, saved_.c_str());
        if (!dir_.empty()) {
            unsetenv("LOCPATH");
            // Taking an error_code makes remove_all report file errors there instead of throwing
            // out of a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    const char* Name() const { return name_; }

private:
    std::string saved_;
    // Points at string literals, so it needs no copy. It stays null when no comma locale could be
    // set, and the test then skips.
    const char* name_ = nullptr;
    std::string dir_;
};

TEST(ByteArray, NumbersUseTheCLocaleWhateverTheHostLocale) {
    CommaLocale comma;
    if (comma.Name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
    // Confirms that the comma is really in force; under a locale with a decimal point the checks
    // below would pass without proving anything.
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    ByteArray d;
    // Under this locale plain printf would write "2,5" and strtod would stop at the point and
    // return 2, so the conversions must not follow the global locale.
    EXPECT_EQ(Text(d.SetDouble(2.5, 1)), "2.5");
    EXPECT_DOUBLE_EQ(ByteArray("2.5").ToDouble(), 2.5);
    EXPECT_EQ(ByteArray(" 1234").ToInt(), 1234);
    EXPECT_EQ(Text(ByteArray().Format("%.2f", 0.25)), "0.25");
}

TEST(ByteArray, TrimsCaseAndReverse) {
    // Arrays made only of blanks are the edge case: the scan from either side must stop when it
    // runs out of content.
    for (const char* blanks : {"   ", " \t\r\n\v\f"}) {
        EXPECT_TRUE(ByteArray(blanks).Trim().IsEmpty());
        EXPECT_TRUE(ByteArray(blanks).TrimLeft().IsEmpty());
        EXPECT_TRUE(ByteArray(blanks).TrimRight().IsEmpty());
    }
    EXPECT_EQ(Text(ByteArray(" a b ").Trim()), "a b");
    EXPECT_EQ(Text(ByteArray(" a b ").TrimLeft()), "a b ");
    EXPECT_EQ(Text(ByteArray(" a b ").TrimRight()), " a b");
    ByteArray t(" a b ");
    // Trim edits the array itself. Dropping the leading blank shifts the content left, so the old
    // last byte must be cleared along with the trailing blank.
    t.Trim();
    EXPECT_TRUE(TailIsZero(t));
    EXPECT_TRUE(ByteArray().Trim().IsEmpty());

    EXPECT_EQ(Text(ByteArray("aZ1-q").ToUpper()), "AZ1-Q");
    EXPECT_EQ(Text(ByteArray("aZ1-Q").ToLower()), "az1-q");
    EXPECT_EQ(Text(ByteArray("abc").Reverse()), "cba");
    EXPECT_TRUE(ByteArray().Reverse().IsEmpty());
}

TEST(ByteArray, AssignmentStorageRules) {
    ByteArray hundred(100, 'h');
    ByteArray target;
    target = hundred;
    // Content too large for the target makes it adopt the capacity of the source.
    EXPECT_EQ(target.Capacity(), hundred.Capacity());
    EXPECT_TRUE(target == hundred);

    ByteArray small;
    small = ByteArray(10, 't');
    // Ten bytes fit the default storage, so the target keeps its own 65 bytes instead of shrinking
    // to the source.
    EXPECT_EQ(small.Capacity(), 65u);
    EXPECT_EQ(small.Length(), 10u);
    EXPECT_TRUE(TailIsZero(small));

    small = small;  // self-assignment keeps the content
    EXPECT_EQ(small.Length(), 10u);
    small = ByteArray();
    EXPECT_TRUE(small.IsEmpty());

    ByteArray fromText;
    fromText = "xyz";
    EXPECT_EQ(Text(fromText), "xyz");
    fromText = static_cast<const char*>(nullptr);
    EXPECT_TRUE(fromText.IsEmpty());

    EXPECT_TRUE(ByteArray() == ByteArray());
    EXPECT_TRUE("" == ByteArray());
    EXPECT_TRUE("ab" == ByteArray("ab"));
    // Text and array must agree in length as well as bytes, so a prefix is unequal whichever side
    // is shorter.
    EXPECT_FALSE("ab" == ByteArray("abc"));
    EXPECT_FALSE("abc" == ByteArray("ab"));
    EXPECT_FALSE(ByteArray("ab") == ByteArray("ac"));
}

// Reserve sets the capacity to exactly n + 1, even when that cuts content, while EnsureCapacity
// only ever grows it. MaxLength is the capacity without the zero byte, so ensuring 10 reports 10.
TEST(ByteArray, ReserveAndAttach) {
    ByteArray a("abcdef");
    EXPECT_EQ(a.Reserve(0), 0);
    EXPECT_EQ(a.Reserve(0xFFFFFFFFu), 0);   // n + 1 would wrap: refused, unchanged
    EXPECT_EQ(Text(a), "abcdef");
    EXPECT_EQ(a.Reserve(3), 1);             // shorter than the content: cut
    EXPECT_EQ(Text(a), "abc");
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_EQ(a.EnsureCapacity(2), 1);
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_EQ(a.EnsureCapacity(10), 1);
    EXPECT_EQ(a.MaxLength(), 10u);

    uint8_t* block = new uint8_t[4]{'w', 'x', 'y', 'z'};
    EXPECT_EQ(a.Attach(nullptr, 4), 0);
    // On success the array owns the new[] block, so the test does not delete it. The block is used
    // as it is, with all 4 bytes as content and no room for a zero byte behind them.
    ASSERT_EQ(a.Attach(block, 4), 1);
    EXPECT_EQ(a.Length(), 4u);
    EXPECT_EQ(a.Capacity(), 4u);
    EXPECT_EQ(a.Remove(3, 1), 1);           // room appears behind the content again
    EXPECT_EQ(a.Data()[3], 0);
    // Three bytes remain and five arrive, which exceeds the attached 4-byte block, so this also
    // covers growing out of foreign storage.
    ASSERT_EQ(a.Append("12345"), 1);
    EXPECT_EQ(Text(a), "wxy12345");
}

// Appends clear only what they touch, so every edit that gives content up must clear it: after
// any mix of shrinking edits and appends no earlier byte lingers behind the content.
TEST(ByteArray, SpareStorageHoldsNoEarlierContentAfterMixedEdits) {
    ByteArray a;
    ASSERT_EQ(a.Append("secret-pin-0123456789-secret-pin"), 1);
    // The edits share one array and run in order, each starting from what the last one left. After
    // the first the content is "secr"; the second makes it "secr  padded"; the third appends 26
    // bytes and cuts 20, leaving "seabcdef0123456789". Reordering them changes how much old
    // content each has to clear.
    const std::vector<std::function<void(ByteArray&)>> edits = {
        [](ByteArray& x) { x.Remove(4, ByteArray::kToEnd); },
        [](ByteArray& x) { x.Append("  padded  "); x.TrimRight(); },
        [](ByteArray& x) { x.Append("0123456789abcdef0123456789"); x.Remove(2, 20); },
        [](ByteArray& x) { x.ReplaceRange(0, 3, ByteArray("z")); },
        [](ByteArray& x) { x.Insert(0, ByteArray("   ")); x.TrimLeft(); },
        [](ByteArray& x) { x.Replace(ByteArray("0"), ByteArray("")); },
        [](ByteArray& x) { x.Clear(); x.AppendByte('q'); },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        edits[i](a);
        EXPECT_TRUE(TailIsZero(a)) << "edit " << i;
    }
    uint8_t* block = new uint8_t[6]{'s', 'e', 'c', 'r', 'e', 't'};
    ASSERT_EQ(a.Attach(block, 6), 1);
    // Leaves "st" in a block that had no spare bytes before, so the four freed ones must all be
    // zeroed.
    a.Remove(1, 4);
    EXPECT_TRUE(TailIsZero(a));
}

TEST(ByteArray, ClearGrowthAndDestructionLeaveNoContent) {
    const char* pin = "123456secret";
    ByteArray a(pin);
    // Taken before Clear and read afterwards, which relies on Clear wiping the storage in place
    // instead of releasing it.
    const uint8_t* storage = a.Data();
    uint32_t capacity = a.Capacity();
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    for (uint32_t i = 0; i < capacity; ++i) EXPECT_EQ(storage[i], 0) << i;

    {
        // Declared outside the inner scope so that it is still observing when b and c are
        // destroyed at its end.
        ReleaseLog log;
        {
            ByteArray b(pin);
            b.Append(ByteArray(200, 'k'));  // growth releases the first block
            ByteArray c(b);
        }
        // b's first block (grown away), the temporary, c and b.
        ASSERT_EQ(log.Blocks().size(), 4u);
        for (const auto& block : log.Blocks()) EXPECT_TRUE(block.zero) << block.size;
        // The first block released is the one b outgrew: 12 bytes of text plus the zero byte.
        EXPECT_EQ(log.Blocks()[0].size, 13u);
    }
}

TEST(ByteArrayBuffer, CapacityRefusalLeavesBufferUnchanged) {
    ByteArrayBuffer buffer;
    // One byte of the capacity is kept for the zero byte, so the buffer accepts 5119 content
    // bytes. Unlike ByteArray it never grows here: an append that does not fit is refused whole.
    EXPECT_EQ(buffer.MaxLength(), 5119u);
    ByteArray almost(5119, 'a');
    ASSERT_EQ(buffer.Append(almost), 1);
    EXPECT_EQ(buffer.Append("b", 1), 0);
    EXPECT_EQ(buffer.Length(), 5119u);
    EXPECT_EQ(buffer.Data()[5118], 'a');
    EXPECT_EQ(buffer.Data()[5119], 0);

    ByteArrayBuffer pin(513);
    EXPECT_EQ(pin.Append(ByteArray(513, 'p')), 0);
    EXPECT_EQ(pin.Length(), 0u);
    EXPECT_EQ(pin.Append(ByteArray(512, 'p')), 1);

    ByteArrayBuffer part(33);
    ASSERT_EQ(part.Append("0123456789", 10), 1);
    // A capacity of 33 leaves 32 for content, and 10 + 23 = 33 is one too many.
    EXPECT_EQ(part.Append(ByteArray(23, 'x')), 0);   // does not fit whole: nothing appended
    EXPECT_EQ(part.Length(), 10u);
    // Here an empty append returns 0, where ByteArray returns 1; assigning an empty array below
    // does succeed and empties the buffer.
    EXPECT_EQ(part.Append(ByteArray()), 0);
    EXPECT_EQ(part.Append(nullptr, 1), 0);

    EXPECT_EQ(part.Assign(ByteArray(40, 'y')), 0);
    EXPECT_EQ(part.Length(), 10u);
    EXPECT_EQ(part.Assign(ByteArray("new")), 1);
    EXPECT_EQ(part.Length(), 3u);
    EXPECT_EQ(part.Data()[3], 0);
    EXPECT_EQ(part.Assign(ByteArray()), 1);
    EXPECT_EQ(part.Length(), 0u);

    // With no capacity at all, MaxLength must report 0; subtracting the zero byte unchecked would
    // wrap to a huge value.
    ByteArrayBuffer none(0);
    EXPECT_EQ(none.MaxLength(), 0u);
    EXPECT_EQ(none.Append("a", 1), 0);
}

TEST(ByteArrayBuffer, ConversionsWithByteArray) {
    ByteArrayBuffer buffer(64);
    // The length of 5 takes in the literal's terminator, so the conversions below must go by
    // length and not stop at a zero byte.
    buffer.Append("list", 5);  // with its zero byte
    ByteArray a(buffer);
    EXPECT_EQ(a.Length(), 5u);
    ByteArray b("replaced");
    b = buffer;
    EXPECT_TRUE(a == b);
    ByteArrayBuffer copy(buffer);
    // The copy keeps the capacity of 64, not just the 5 bytes in use.
    EXPECT_EQ(copy.MaxLength(), 63u);
    EXPECT_EQ(copy.Length(), 5u);
    EXPECT_EQ(ByteArray(ByteArrayBuffer()).Length(), 0u);
}

TEST(ByteArrayBuffer, ClearAndDestructionWipeWholeCapacity) {
    ByteArrayBuffer buffer(32);
    buffer.Append("secret-pin", 10);
    buffer.Clear();
    EXPECT_EQ(buffer.Length(), 0u);
    // Covers all 32 bytes, including those the 10-byte text never reached.
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(buffer.Data()[i], 0) << i;

    // The outer buffer was declared before the log and is destroyed after it, so its release is
    // not recorded and only b's 40-byte block appears.
    ReleaseLog log;
    {
        ByteArrayBuffer b(40);
        b.Append("secret-pin", 10);
    }
    ASSERT_EQ(log.Blocks().size(), 1u);
    EXPECT_EQ(log.Blocks()[0].size, 40u);
    EXPECT_TRUE(log.Blocks()[0].zero);
}
