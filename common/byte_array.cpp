/*
 * Keeps bytes in a block the array owns: length_ counts the content, capacity_ the whole block,
 * and a zero byte follows the content unless an attached buffer is filled to its end. Growth runs
 * from Append, Insert or ReplaceRange into Reserve, which copies the content to a new block and
 * wipes and frees the old one. Edits in place change length_ first and then call ZeroTail with the
 * old length. Constructors cannot return an error, so a failed allocation leaves an empty array,
 * and the callers here detect it by comparing lengths.
 */
#include "common/byte_array.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <string>

#include "common/byte_array_buffer.h"
#include "common/byte_storage.h"
#include "common/secure_wipe.h"

// ---------------------------------------------------------------------------------------------
// Storage helpers shared with ByteArrayBuffer.

namespace {
// One observer for the whole process, with no lock around it, so set it while no other thread is
// releasing storage.
ByteStorageReleaseObserver g_releaseObserver = nullptr;

// With content of 0xFFFFFFFE bytes, length + 1 is 0xFFFFFFFF, the largest block size a uint32_t
// can express; one more would wrap to 0.
constexpr uint32_t kMaxContent = 0xFFFFFFFEu;  // the zero byte must still fit behind the content

// Replaces the `removed` bytes at `position` of `data` by `insertLength` bytes from `insert`:
// moves the `tail` bytes behind the range, then copies the replacement into the gap. The storage
// must hold position + insertLength + tail bytes; `insert` must not lie inside `data`.
void SpliceBytes(uint8_t* data, uint32_t position, uint32_t removed, uint32_t tail,
                 const uint8_t* insert, uint32_t insertLength) {
    // The tail has to move before the copy, which may overwrite its first bytes. Replacing 2 bytes
    // at position 3 by 4 moves the tail from offset 5 to offset 7; the two ranges can overlap,
    // hence memmove.
    std::memmove(data + position + insertLength, data + position + removed, tail);
    if (insertLength != 0) std::memcpy(data + position, insert, insertLength);
}

// Space and 0x09 to 0x0D only, whatever the locale; the trimming methods and ToInt share this
// definition.
bool IsWhiteSpace(uint8_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// Digits of `value` in `base` (2 to 16), most significant first, into `out` (at least 65 bytes);
// returns the number of digits.
uint32_t NumberDigits(uint64_t value, uint32_t base, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    // Base 2 is the longest case: a 64-bit value has at most 64 digits.
    char reversed[64];
    uint32_t n = 0;
    // Testing after the first round makes 0 come out as the single digit "0". For 10 in base 2 the
    // remainders are 0, 1, 0, 1, which the loop below turns round to "1010". No zero byte is
    // written behind the digits.
    do {
        reversed[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

// Takes both letter cases; -1 marks a byte that is no hex digit, so callers must test the sign
// before combining two values.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void SetByteStorageReleaseObserver(ByteStorageReleaseObserver observer) {
    g_releaseObserver = observer;
}

// Returns null instead of throwing when memory runs out, and also for size 0. The bytes are
// uninitialised, so the caller must fill them and write the zero behind the content.
uint8_t* AllocateByteStorage(uint32_t size) {
    if (size == 0) return nullptr;
    return new (std::nothrow) uint8_t[size];
}

// The block must come from new uint8_t[] and size must be its full allocated size, because the
// wipe covers exactly that many bytes. The wipe runs before the observer, which therefore sees the
// block after wiping but before it is freed.
void ReleaseByteStorage(uint8_t* block, uint32_t size) {
    if (block == nullptr) return;
    SecureWipe(block, size);
    if (g_releaseObserver != nullptr) g_releaseObserver(block, size);
    delete[] block;
}

// Created once, on first use, and kept for the life of the process. It is null if newlocale fails,
// so callers must handle that.
locale_t CNumericLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// ---------------------------------------------------------------------------------------------
// Construction, assignment, release.

ByteArray::ByteArray() { Init(); }

// Allocates only what the content needs, not the other array's capacity, so the first append to
// the copy will usually reallocate. If the allocation fails the copy is empty while the source is
// not.
ByteArray::ByteArray(const ByteArray& other) {
    if (other.length_ == 0) {
        Init();
        return;
    }
    data_ = AllocateByteStorage(other.length_ + 1);
    if (data_ == nullptr) {
        Init();
        return;
    }
    capacity_ = other.length_ + 1;
    std::memcpy(data_, other.data_, other.length_);
    data_[other.length_] = 0;
    length_ = other.length_;
}

ByteArray::ByteArray(const void* data, uint32_t n) {
    if (!StartWithLength(data == nullptr ? 0 : n)) return;
    std::memcpy(data_, data, n);
}

// Null text gives an empty array, and text is cut at kMaxStringBytes.
ByteArray::ByteArray(const char* text)
    : ByteArray(text, text == nullptr ? 0u : static_cast<uint32_t>(strnlen(text, kMaxStringBytes))) {}

ByteArray::ByteArray(uint32_t n, uint8_t fill) {
    if (!StartWithLength(n)) return;
    std::memset(data_, fill, n);
}

// Storage of exactly n + 1 bytes with length n and the zero behind it, for the constructors
// that fill n bytes; false (and an empty array, as Init leaves it) when n is 0, too large, or
// cannot be allocated.
bool ByteArray::StartWithLength(uint32_t n) {
    if (n == 0 || n > kMaxContent || (data_ = AllocateByteStorage(n + 1)) == nullptr) {
        Init();
        return false;
    }
    capacity_ = n + 1;
    data_[n] = 0;
    length_ = n;
    return true;
}

// Init must come first, since Append reads length_, capacity_ and data_. An empty buffer makes
// Append return 0, which leaves the array empty as intended.
ByteArray::ByteArray(const ByteArrayBuffer& buffer) {
    Init();
    Append(buffer.Data(), buffer.Length());
}

ByteArray::~ByteArray() {
    ReleaseStorage();
    length_ = 0;
}

// Brings the array to the empty state with default storage. On failure it returns 0 and leaves
// data_ null with capacity_ and length_ 0, a state the other methods have to cope with.
int ByteArray::Init() {
    // Constructors call Init too, so data_ must already be null or own a block at this point.
    ReleaseStorage();
    length_ = 0;
    data_ = AllocateByteStorage(kDefaultCapacity);
    if (data_ == nullptr) return 0;
    capacity_ = kDefaultCapacity;
    std::memset(data_, 0, capacity_);
    return 1;
}

void ByteArray::ReleaseStorage() {
    ReleaseByteStorage(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

// Storage past the content is kept zero, so an edit clears only what it touched: the bytes the
// content gave up (up to the old length) and the zero behind the content. Appends thus cost what
// they append, not the whole spare room.
void ByteArray::ZeroTail(uint32_t oldLength) {
    // An attached buffer that is full has no byte behind its content, so there is nothing to
    // clear.
    if (data_ == nullptr || capacity_ <= length_) return;
    // Shrinking from 10 to 6 bytes clears offsets 6 to 10. The sum is 64-bit so that adding 1
    // cannot wrap, and it is capped at the end of the block.
    uint64_t end = uint64_t{std::max(oldLength, length_)} + 1;
    if (end > capacity_) end = capacity_;
    std::memset(data_ + length_, 0, static_cast<size_t>(end - length_));
}

ByteArray& ByteArray::operator=(const ByteArray& other) {
    if (this == &other) return *this;
    if (other.length_ == 0) {
        Clear();
        return *this;
    }
    // Existing storage is reused when it has room for the content and its zero byte.
    if (capacity_ == 0 || capacity_ - 1 < other.length_) {
        // The other array's spare room is taken over as well. An attached source may have capacity
        // equal to length, say 8 and 8, and then length + 1 = 9 wins.
        uint32_t size = std::max(other.capacity_, other.length_ + 1);
        uint8_t* block = AllocateByteStorage(size);
        if (block == nullptr) {
            // The old content is not kept here: after a failed allocation the target is empty.
            Init();
            return *this;
        }
        ReleaseStorage();
        data_ = block;
        capacity_ = size;
    }
    // Clears the whole block, so no old bytes remain behind a shorter new content and the zero
    // byte is in place.
    std::memset(data_, 0, capacity_);
    std::memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
    return *this;
}

ByteArray& ByteArray::operator=(const char* text) {
    // Clear would wipe the text before Append could read it, so text inside this block is copied
    // out first.
    if (text != nullptr && data_ != nullptr && text >= reinterpret_cast<const char*>(data_) &&
        text < reinterpret_cast<const char*>(data_) + capacity_) {
        ByteArray copy(text);   // the text lives in this array's own storage
        return *this = copy;
    }
    Clear();
    Append(text);
    return *this;
}

ByteArray& ByteArray::operator=(const ByteArrayBuffer& buffer) {
    ByteArray copy(buffer);
    // The constructor cannot report failure; a length that differs from the buffer's is the sign
    // of it.
    if (copy.Length() != buffer.Length()) {   // allocation failed
        Init();
        return *this;
    }
    return *this = copy;
}

ByteArray& ByteArray::operator+=(const ByteArray& other) {
    Append(other);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Appending and inserting.

int ByteArray::AppendByte(uint8_t byte) { return Append(&byte, 1); }

// Appending an empty array or an empty string counts as success, while the pointer overload below
// returns 0 for n == 0. Replace depends on this when the replacement is empty.
int ByteArray::Append(const ByteArray& other) {
    if (other.length_ == 0) return 1;
    return Append(other.data_, other.length_);
}

int ByteArray::Append(const char* text) {
    if (text == nullptr) return 0;
    uint32_t n = static_cast<uint32_t>(strnlen(text, kMaxStringBytes));
    if (n == 0) return 1;
    return Append(text, n);
}

// Returns 1 when the bytes were added, and 0 with the content unchanged for null data, n == 0, too
// long a result or a failed allocation.
int ByteArray::Append(const void* data, uint32_t n) {
    if (data == nullptr || n == 0) return 0;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    uint64_t needed = uint64_t{length_} + n;
    if (needed > kMaxContent) return 0;
    // One byte is set aside for the zero: length 60 in capacity 64 leaves room for 3.
    uint32_t room = (capacity_ > length_) ? capacity_ - length_ - 1 : 0;
    if (room < n) {
        // The source may lie inside our own storage, which Reserve releases.
        if (data_ != nullptr && source >= data_ && source < data_ + capacity_) {
            ByteArray copy(source, n);
            if (copy.Length() != n) return 0;
            return Append(copy.data_, n);
        }
        // Doubling keeps repeated small appends from reallocating each time. Appending 10 bytes to
        // 60 in a block of 64 needs 70, so it reserves 140 and the block becomes 141. Near the
        // size limit only the exact need is reserved.
        uint64_t want = 2 * needed;
        if (want > kMaxContent) want = needed;
        if (!Reserve(static_cast<uint32_t>(want))) return 0;
    }
    // The source may still overlap this block when no growth was needed, so memcpy would not do.
    std::memmove(data_ + length_, source, n);
    length_ += n;
    ZeroTail(length_);
    return 1;
}

// A position at or past the end appends, and an empty array returns 0 here, unlike in Append.
int ByteArray::Insert(uint32_t position, const ByteArray& other) {
    if (other.length_ == 0) return 0;
    if (position >= length_) return Append(other);
    // Growing would free the source and shifting the tail would change it, so inserting an array
    // into itself goes through a copy. The second call gets a different object and does not come
    // back here.
    if (&other == this) {
        ByteArray copy(other);
        if (copy.length_ != length_) return 0;
        return Insert(position, copy);
    }
    uint32_t n = other.length_;
    uint64_t needed = uint64_t{length_} + n;
    if (needed > kMaxContent) return 0;
    uint32_t room = (capacity_ > length_) ? capacity_ - length_ - 1 : 0;
    if (room < n) {
        uint64_t want = 2 * needed;
        if (want > kMaxContent) want = needed;
        if (!Reserve(static_cast<uint32_t>(want))) return 0;
    }
    // Opens the gap from the old length_, which must therefore not be raised until both copies are
    // done.
    std::memmove(data_ + position + n, data_ + position, length_ - position);
    std::memcpy(data_ + position, other.data_, n);
    length_ += n;
    ZeroTail(length_);
    return 1;
}

int ByteArray::InsertByte(uint32_t position, uint8_t byte) {
    ByteArray one(&byte, 1);
    if (one.length_ != 1) return 0;
    return Insert(position, one);
}

// ---------------------------------------------------------------------------------------------
// Element access, numbers.

uint8_t ByteArray::At(uint32_t position) const {
    // Throws a plain int, so only a handler for int or a catch-all receives it; SetAt reports the
    // same condition by returning 0.
    if (position >= length_) throw 1;
    return data_[position];
}

int ByteArray::SetAt(uint32_t position, uint8_t byte) {
    if (position >= length_) return 0;
    data_[position] = byte;
    return 1;
}

ByteArray& ByteArray::SetNumber(uint32_t value, uint32_t base) {
    Clear();
    // A base outside 2 to 16 leaves the array empty, since the old content is already cleared.
    if (base < 2 || base > 16) return *this;
    char digits[65];
    uint32_t n = NumberDigits(value, base, digits);
    Append(digits, n);
    return *this;
}

// Skips leading white space, takes one optional sign and stops at the first byte that is no digit:
// " -12ab" gives -12. Without digits the result is 0.
int32_t ByteArray::ToInt() const {
    uint32_t i = 0;
    while (i < length_ && IsWhiteSpace(data_[i])) ++i;
    bool negative = false;
    if (i < length_ && (data_[i] == '+' || data_[i] == '-')) {
        negative = data_[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // The negative side reaches one further, so -2147483648 is returned exactly. Capping after
    // each digit keeps value * 10 well within int64_t however many digits follow.
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    for (; i < length_ && data_[i] >= '0' && data_[i] <= '9'; ++i) {
        value = value * 10 + (data_[i] - '0');
        if (value > limit) value = limit;   // saturate, as the C library's strtol does
    }
    return static_cast<int32_t>(negative ? -value : value);
}

ByteArray& ByteArray::SetDouble(double value, int decimals) {
    Clear();
    // Brings the count into 0 to 255, which bounds the length of the format; -1 becomes 255 and
    // 256 becomes 0.
    unsigned precision = static_cast<unsigned>(decimals) % 256u;
    char format[16];
    // The doubled percent sign gives a literal one, so a precision of 2 yields "%.2f".
    std::snprintf(format, sizeof format, "%%.%uf", precision);
    locale_t c = CNumericLocale();
    // snprintf takes its decimal separator from the current locale, so this thread switches to "C"
    // for the conversion. An early return between here and the restoring call below would leave
    // the thread in the wrong locale.
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    char small[64];
    int n = std::snprintf(small, sizeof small, format, value);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        Append(small, static_cast<uint32_t>(n));
    } else if (n > 0) {
        std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (big) {
            std::snprintf(big.get(), static_cast<size_t>(n) + 1, format, value);
            Append(big.get(), static_cast<uint32_t>(n));
        }
    }
    if (previous) uselocale(previous);
    return *this;
}

double ByteArray::ToDouble() const {
    if (length_ == 0) return 0.0;
    // strtod needs a zero byte at the end, which a full attached buffer lacks; the string copy
    // supplies it. Parsing also ends at a zero byte inside the content.
    std::string text(reinterpret_cast<const char*>(data_), length_);
    locale_t c = CNumericLocale();
    double value = c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
    return value;
}

// Two lower-case digits per byte, high half first: 0x3F becomes "3f". An empty result can mean
// empty input, input too long to double, or a failed allocation.
ByteArray ByteArray::ToHex() const {
    if (length_ == 0 || length_ > kMaxContent / 2) return ByteArray();
    static const char kDigits[] = "0123456789abcdef";
    ByteArray out(length_ * 2, '0');
    if (out.length_ != length_ * 2) return ByteArray();
    for (uint32_t i = 0; i < length_; ++i) {
        out.data_[2 * i] = static_cast<uint8_t>(kDigits[data_[i] >> 4]);
        out.data_[2 * i + 1] = static_cast<uint8_t>(kDigits[data_[i] & 0x0F]);
    }
    return out;
}

// All or nothing: an odd length or a single invalid digit gives an empty array, never a partial
// one. "3f" becomes (3 << 4) | 15 = 63.
ByteArray ByteArray::FromHex() const {
    if (length_ == 0 || length_ % 2 != 0) return ByteArray();
    ByteArray out(length_ / 2, 0);
    if (out.length_ != length_ / 2) return ByteArray();
    for (uint32_t i = 0; i < out.length_; ++i) {
        int high = HexValue(data_[2 * i]);
        int low = HexValue(data_[2 * i + 1]);
        if (high < 0 || low < 0) return ByteArray();
        out.data_[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Searching.

int32_t ByteArray::Find(const ByteArray& pattern, uint32_t start) const {
    uint32_t n = pattern.length_;
    if (n == 0 || length_ == 0) return -1;
    // Added in 64 bits, so a large start cannot wrap and slip past the check.
    if (uint64_t{start} + n > length_) return -1;
    for (uint32_t i = start; i + n <= length_; ++i) {
        // Comparing the first byte spares a memcmp call at most positions that cannot match.
        if (data_[i] == pattern.data_[0] && std::memcmp(data_ + i, pattern.data_, n) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t ByteArray::FindByte(uint8_t byte, uint32_t start) const {
    if (start >= length_) return -1;
    const void* hit = std::memchr(data_ + start, byte, length_ - start);
    if (hit == nullptr) return -1;
    return static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data_);
}

int32_t ByteArray::ReverseFind(const ByteArray& pattern) const {
    uint32_t n = pattern.length_;
    if (n == 0 || length_ == 0 || n > length_) return -1;
    // With length 10 and a pattern of 3, i starts at 8 and is lowered before use, so the first
    // offset tried is 7 and the last is 0. This form also ends properly with an unsigned index.
    for (uint32_t i = length_ - n + 1; i-- > 0;) {
        if (std::memcmp(data_ + i, pattern.data_, n) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t ByteArray::ReverseFindByte(uint8_t byte) const {
    for (uint32_t i = length_; i-- > 0;) {
        if (data_[i] == byte) return static_cast<int32_t>(i);
    }
    return -1;
}

uint32_t ByteArray::Count(const ByteArray& pattern) const {
    if (pattern.length_ == 0 || pattern.length_ > length_) return 0;
    uint32_t count = 0;
    int32_t index = Find(pattern, 0);
    while (index >= 0) {
        ++count;
        // Skips the whole match, so overlapping ones are not counted: "aa" occurs twice in "aaaa"
        // and once in "aaa". Replace steps the same way, which keeps its size estimate in line
        // with this count.
        index = Find(pattern, static_cast<uint32_t>(index) + pattern.length_);
    }
    return count;
}

uint32_t ByteArray::CountByte(uint8_t byte) const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < length_; ++i) count += data_[i] == byte;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Storage management.

int ByteArray::Attach(uint8_t* buffer, uint32_t n) {
    if (buffer == nullptr || n == 0) return 0;
    // Releasing the old storage would free the very buffer being attached.
    if (buffer == data_) return 0;
    ReleaseStorage();
    data_ = buffer;
    capacity_ = n;
    length_ = n;
    return 1;
}

void ByteArray::Clear() {
    // Only the content needs wiping, because the bytes behind it are kept zero. The block stays,
    // ready for the next append.
    if (data_ != nullptr) SecureWipe(data_, length_);
    length_ = 0;
}

int ByteArray::EnsureCapacity(uint32_t n) {
    // Written as capacity_ - 1 < n because n + 1 could wrap; the test for 0 keeps the subtraction
    // from wrapping.
    if (capacity_ == 0 || capacity_ - 1 < n) return Reserve(n);
    return 1;
}

// Always moves to a new block of n + 1 bytes, even if the present one is large enough, and cuts
// the content when n is smaller: Reserve(3) on 10 bytes keeps the first 3. EnsureCapacity is the
// call that only grows. Pointers obtained from Data become invalid.
int ByteArray::Reserve(uint32_t n) {
    if (n == 0 || n > kMaxContent) return 0;
    uint8_t* block = AllocateByteStorage(n + 1);
    // The old block is still untouched here, so a failure loses nothing.
    if (block == nullptr) return 0;
    std::memset(block, 0, n + 1);
    uint32_t keep = std::min(length_, n);
    if (keep != 0) std::memcpy(block, data_, keep);
    ReleaseStorage();
    data_ = block;
    capacity_ = n + 1;
    length_ = keep;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Derived arrays.

ByteArray ByteArray::ToUpper() const {
    ByteArray out(*this);
    for (uint32_t i = 0; i < out.length_; ++i) {
        // Changes ASCII letters only; bytes from 0x80 up pass through, so the result does not
        // depend on the locale.
        if (out.data_[i] >= 'a' && out.data_[i] <= 'z') out.data_[i] = out.data_[i] - 'a' + 'A';
    }
    return out;
}

ByteArray ByteArray::ToLower() const {
    ByteArray out(*this);
    for (uint32_t i = 0; i < out.length_; ++i) {
        if (out.data_[i] >= 'A' && out.data_[i] <= 'Z') out.data_[i] = out.data_[i] - 'A' + 'a';
    }
    return out;
}

bool ByteArray::IsEmpty() const { return length_ == 0; }

ByteArray ByteArray::Mid(uint32_t position, uint32_t count) const {
    if (position >= length_) return ByteArray();
    if (count == kToEnd) return ByteArray(data_ + position, length_ - position);
    // A count past the end gives an empty array, not a shortened one: Mid(8, 5) on 10 bytes is
    // empty because 13 > 10.
    if (uint64_t{position} + count > length_) return ByteArray();
    return ByteArray(data_ + position, count);
}

// Asking for more than the length gives an empty array through Mid, whereas Right returns the
// whole content in that case.
ByteArray ByteArray::Left(uint32_t n) const { return Mid(0, n); }

ByteArray ByteArray::Right(uint32_t n) const {
    if (n < length_) return ByteArray(data_ + (length_ - n), n);
    return ByteArray(*this);
}

// An empty prefix does not match, and EndsWith treats an empty suffix likewise.
bool ByteArray::StartsWith(const ByteArray& prefix) const {
    if (prefix.length_ == 0 || prefix.length_ > length_) return false;
    return std::memcmp(data_, prefix.data_, prefix.length_) == 0;
}

bool ByteArray::EndsWith(const ByteArray& suffix) const {
    if (suffix.length_ == 0) return false;
    if (suffix.length_ > length_) return false;
    return std::memcmp(data_ + (length_ - suffix.length_), suffix.data_, suffix.length_) == 0;
}

// ---------------------------------------------------------------------------------------------
// In-place edits.

int ByteArray::Remove(uint32_t position, uint32_t count) {
    const uint32_t oldLength = length_;
    // Cutting to the end at exactly the current length succeeds with nothing to do; with an
    // ordinary count that position is refused.
    if (count == kToEnd) {
        if (position == length_) return 1;
        if (position > length_) return 0;
        length_ = position;
        ZeroTail(oldLength);
        return 1;
    }
    if (position >= length_) return 0;
    if (count == 0) return 1;
    // A count that runs past the end is shortened: Remove(7, 5) on 10 bytes leaves 7. Comparing
    // with length_ - position avoids a sum that could wrap.
    if (count >= length_ - position) {
        length_ = position;
        ZeroTail(oldLength);
        return 1;
    }
    std::memmove(data_ + position, data_ + position + count, length_ - position - count);
    length_ -= count;
    ZeroTail(oldLength);
    return 1;
}

// Builds the new content in a separate array and leaves this one alone until the final assignment.
// Matches are sought in the copy of the old content, so inserted text is never searched again.
ByteArray& ByteArray::Replace(const ByteArray& pattern, const ByteArray& replacement) {
    uint32_t n = Count(pattern);
    if (n == 0) return *this;
    // Work from copies: pattern or replacement may be this array.
    const ByteArray source(*this);
    const ByteArray what(pattern);
    const ByteArray with(replacement);
    if (source.length_ != length_ || what.length_ != pattern.length_ ||
        with.length_ != replacement.length_) {
        return *this;   // allocation failed: unchanged
    }
    ByteArray result;
    // Two one-byte matches replaced by 3 bytes each turn 5 bytes into 5 + 2 * 2 = 9. Signed 64-bit
    // arithmetic allows for replacements shorter than the pattern.
    int64_t expected = int64_t{length_} + int64_t{n} * (int64_t{with.length_} - int64_t{what.length_});
    if (expected > 0 && expected <= int64_t{kMaxContent}) {
        // Merely saves reallocations, so its result can be ignored: Append grows by itself and
        // reports failure.
        result.EnsureCapacity(static_cast<uint32_t>(expected));
    }
    bool ok = true;
    uint32_t from = 0;
    int32_t index = source.Find(what, 0);
    while (index >= 0) {
        uint32_t at = static_cast<uint32_t>(index);
        // Adjacent matches leave no bytes between them, and Append with a count of 0 would return
        // 0 and be taken for a failure.
        if (at > from) ok = ok && result.Append(source.data_ + from, at - from);
        ok = ok && result.Append(with);
        from = at + what.length_;
        index = source.Find(what, from);
    }
    if (from < source.length_) ok = ok && result.Append(source.data_ + from, source.length_ - from);
    if (!ok) return *this;
    if (result.length_ == 0) {
        Clear();
        return *this;
    }
    *this = result;
    return *this;
}

ByteArray& ByteArray::ReplaceRange(uint32_t position, uint32_t n, const ByteArray& replacement) {
    if (n == 0 || uint64_t{position} + n >= length_) return *this;
    if (&replacement == this) {
        ByteArray copy(replacement);
        if (copy.length_ != length_) return *this;
        return ReplaceRange(position, n, copy);
    }
    uint64_t newLength = uint64_t{length_} - n + replacement.length_;
    if (newLength > kMaxContent) return *this;
    // The block must be large enough before the splice, which writes without checking. As
    // newLength is at least 1 and growth only happens when the block is too small, Reserve does
    // not cut content here.
    if (!EnsureCapacity(static_cast<uint32_t>(newLength))) return *this;
    SpliceBytes(data_, position, n, length_ - position - n, replacement.data_, replacement.length_);
    const uint32_t oldLength = length_;
    length_ = static_cast<uint32_t>(newLength);
    ZeroTail(oldLength);
    return *this;
}

ByteArray& ByteArray::Reverse() {
    if (length_ > 1) std::reverse(data_, data_ + length_);
    return *this;
}

ByteArray& ByteArray::Trim() {
    // The right end goes first, so TrimLeft has fewer bytes to move.
    TrimRight();
    return TrimLeft();
}

ByteArray& ByteArray::TrimLeft() {
    uint32_t k = 0;
    while (k < length_ && IsWhiteSpace(data_[k])) ++k;
    if (k == 0) return *this;
    std::memmove(data_, data_ + k, length_ - k);
    const uint32_t oldLength = length_;
    length_ -= k;
    ZeroTail(oldLength);
    return *this;
}

ByteArray& ByteArray::TrimRight() {
    uint32_t end = length_;
    while (end > 0 && IsWhiteSpace(data_[end - 1])) --end;
    if (end == length_) return *this;
    const uint32_t oldLength = length_;
    length_ = end;
    ZeroTail(oldLength);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Accessors.

uint32_t ByteArray::MaxLength() const { return capacity_ == 0 ? 0 : capacity_ - 1; }
// Null if no storage could be allocated. The pointer holds only until the array reallocates or is
// destroyed.
uint8_t* ByteArray::Data() { return data_; }
const uint8_t* ByteArray::Data() const { return data_; }
uint32_t ByteArray::Length() const { return length_; }

ByteArray& ByteArray::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(*this, format, args);
    va_end(args);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Free operators.

ByteArray operator+(const ByteArray& left, const ByteArray& right) {
    ByteArray out(left);
    out.Append(right);
    return out;
}

ByteArray operator+(const ByteArray& left, const char* right) {
    ByteArray out(left);
    // Append ignores a null text, so the result is then just the left operand.
    out.Append(right);
    return out;
}

bool operator==(const ByteArray& left, const ByteArray& right) {
    if (&left == &right) return true;
    if (left.Length() != right.Length()) return false;
    // Keeps memcmp away from empty arrays, whose data pointer may be null.
    if (left.Length() == 0) return true;
    return std::memcmp(left.Data(), right.Data(), left.Length()) == 0;
}

bool operator==(const char* left, const ByteArray& right) {
    uint32_t n = right.Length();
    // Null text equals an empty array.
    if (left == nullptr) return n == 0;
    // Never read the text further than one byte past the array's length.
    if (strnlen(left, static_cast<size_t>(n) + 1) != n) return false;
    return n == 0 || std::memcmp(left, right.Data(), n) == 0;
}

bool operator==(const ByteArray& left, const char* right) { return right == left; }
