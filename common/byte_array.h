#pragma once
// Growable byte string used for every piece of data: names, PINs, keys, command bytes, answers.
//
// - A zero byte always follows the content (except right after Attach), so Data() can be handed
//   on as a zero-terminated string.
// - Storage that held content is overwritten with zeros (SecureWipe) before it is released.
// - Positions and counts are unsigned 32-bit values; a count of -1 (all bits set) means "to the
//   end". The searches return a signed index, -1 when nothing is found.
// - Operations that change the array return 1 for success and 0 for failure unless noted.
// - No operation throws, except At() with a position outside the content (throws int 1); code
//   inside the library checks the position against Length() instead of relying on that.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

class ByteArrayBuffer;

class ByteArray {
public:
    static constexpr uint32_t kDefaultCapacity = 65;     // storage of a fresh array, zero included
    static constexpr uint32_t kMaxStringBytes = 102400;  // longest zero-terminated text taken in
    static constexpr uint32_t kToEnd = 0xFFFFFFFFu;      // count meaning "up to the end"

    ByteArray();                                  // empty, 65 bytes of storage
    ByteArray(const ByteArray& other);            // storage of exactly length + 1 bytes
    ByteArray(const void* data, uint32_t n);      // n bytes; null or n = 0 gives an empty array
    ByteArray(const char* text);                  // NOLINT: text up to its zero, at most 102400
    ByteArray(uint32_t n, uint8_t fill);          // n copies of fill
    explicit ByteArray(const ByteArrayBuffer& buffer);
    virtual ~ByteArray();                         // wipes the content, releases the storage

    // Empty with a fresh 65-byte storage; 1, or 0 (no storage, capacity 0) when allocation fails.
    int Init();

    ByteArray& operator=(const ByteArray& other);
    ByteArray& operator=(const char* text);
    ByteArray& operator=(const ByteArrayBuffer& buffer);
    ByteArray& operator+=(const ByteArray& other);

    // ---- the virtual operations, in slot order ----
    virtual int AppendByte(uint8_t byte);
    virtual int Append(const ByteArray& other);         // empty argument: 1, nothing done
    virtual int Append(const char* text);               // null: 0; at most 102400 bytes
    virtual int Append(const void* data, uint32_t n);   // null or n = 0: 0
    virtual int Insert(uint32_t position, const ByteArray& other);  // position >= length appends
    virtual int InsertByte(uint32_t position, uint8_t byte);
    virtual uint8_t At(uint32_t position) const;         // throws int 1 past the end
    virtual int SetAt(uint32_t position, uint8_t byte);  // 0 past the end
    virtual ByteArray& SetNumber(uint32_t value, uint32_t base);  // base 2..16, else empty
    virtual int32_t ToInt() const;                        // decimal, "C" locale
    virtual ByteArray& SetDouble(double value, int decimals);  // fixed notation, "C" locale
    virtual double ToDouble() const;                      // "C" locale
    virtual ByteArray ToHex() const;                      // lower-case, two digits per byte
    virtual ByteArray FromHex() const;                    // empty on odd length or a non-digit
    virtual int32_t Find(const ByteArray& pattern, uint32_t start = 0) const;
    virtual int32_t FindByte(uint8_t byte, uint32_t start = 0) const;
    virtual int32_t ReverseFind(const ByteArray& pattern) const;
    virtual int32_t ReverseFindByte(uint8_t byte) const;
    // Takes ownership of a block from `new uint8_t[n]`; length and capacity become n.
    virtual int Attach(uint8_t* buffer, uint32_t n);
    virtual void Clear();                                 // wipes the content, keeps the storage
    virtual int EnsureCapacity(uint32_t n);               // Reserve(n) when room < n
    virtual ByteArray ToUpper() const;
    virtual ByteArray ToLower() const;
    virtual bool IsEmpty() const;
    virtual int Remove(uint32_t position, uint32_t count);
    virtual ByteArray& Replace(const ByteArray& pattern, const ByteArray& replacement);
    virtual ByteArray& ReplaceRange(uint32_t position, uint32_t n, const ByteArray& replacement);
    virtual ByteArray Mid(uint32_t position, uint32_t count = kToEnd) const;  // never clipped
    virtual ByteArray Left(uint32_t n) const;             // Mid(0, n): empty when n > length
    virtual ByteArray Right(uint32_t n) const;            // whole content when n >= length
    virtual bool StartsWith(const ByteArray& prefix) const;  // empty argument: false
    virtual bool EndsWith(const ByteArray& suffix) const;    // empty argument: false
    virtual ByteArray& Reverse();                         // in place
    virtual uint32_t MaxLength() const;                   // capacity - 1
    virtual uint32_t Count(const ByteArray& pattern) const;  // non-overlapping occurrences
    virtual uint32_t CountByte(uint8_t byte) const;
    virtual uint8_t* Data();
    virtual const uint8_t* Data() const;
    virtual uint32_t Length() const;
    // printf subset: %d %i %u %o %x %X %f %c %s %p, "0" flag, width, .precision, "l".
    virtual ByteArray& Format(const char* format, ...);
    virtual ByteArray& Trim();
    virtual ByteArray& TrimLeft();
    virtual ByteArray& TrimRight();
    virtual int Reserve(uint32_t n);                      // storage becomes n + 1 bytes

    uint32_t Capacity() const { return capacity_; }

private:
    bool StartWithLength(uint32_t n);
    friend ByteArray& FormatV(ByteArray& target, const char* format, va_list args);
    void ReleaseStorage();   // wipe the whole storage and free it
    void ZeroTail(uint32_t oldLength);  // zero data_[length_ .. oldLength], spare bytes stay zero

    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* data_ = nullptr;
};

ByteArray operator+(const ByteArray& left, const ByteArray& right);
ByteArray operator+(const ByteArray& left, const char* right);
bool operator==(const ByteArray& left, const ByteArray& right);
bool operator==(const char* left, const ByteArray& right);
bool operator==(const ByteArray& left, const char* right);
inline bool operator!=(const ByteArray& left, const ByteArray& right) { return !(left == right); }

// The work of ByteArray::Format on an argument list; replaces the target's content.
ByteArray& FormatV(ByteArray& target, const char* format, va_list args);

// Test seam: called with every storage block of ByteArray and ByteArrayBuffer just before it is
// freed (after the wipe), so tests can check that nothing was left behind. Null removes it.
// Not synchronised: install it only while no other thread uses byte strings.
using ByteStorageReleaseObserver = void (*)(const uint8_t* block, uint32_t size);
void SetByteStorageReleaseObserver(ByteStorageReleaseObserver observer);
