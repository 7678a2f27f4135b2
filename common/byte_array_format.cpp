// The byte-string formatter behind ByteArray::Format: a small printf subset built from the
// array's own operations.
#include <cstdint>
#include <cstring>

#include "common/byte_array.h"

namespace {

// Padding beyond this has no use; such a field stays unpadded rather than exhausting memory.
constexpr int32_t kMaxPaddedWidth = 1 << 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits and leaves the position behind the last one. Clamping inside the loop keeps the
// 64-bit value from overflowing however many digits follow; they are still consumed.
int32_t ParseDigits(const char*& position) {
    int64_t value = 0;
    while (IsDigit(*position)) {
        value = value * 10 + (*position - '0');
        if (value > INT32_MAX) value = INT32_MAX;
        ++position;
    }
    return static_cast<int32_t>(value);
}

// Digits of a 64-bit value in base 8, 10 or 16 (lower case).
ByteArray NumberText(uint64_t value, uint32_t base) {
    static const char kDigits[] = "0123456789abcdef";
    char reversed[64];
    uint32_t n = 0;
    // Digits come out lowest first, so they are turned round below: 26 in base 16 gives 'a', then
    // '1', and ends as "1a". The test at the end lets 0 produce one digit.
    do {
        reversed[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    char text[64];
    for (uint32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    return ByteArray(text, n);
}

}  // namespace

int32_t ParseFormatWidth(const char*& position) {
    if (!IsDigit(*position)) return -1;
    return ParseDigits(position);
}

// Returns -1 when no precision is given. A dot without digits is consumed and also gives -1, so
// "%.f" falls back to six decimals.
int32_t ParseFormatPrecision(const char*& position) {
    if (*position != '.') return -1;
    ++position;
    if (!IsDigit(*position)) return -1;
    return ParseDigits(position);
}

void PadFormatField(ByteArray& field, int32_t width, bool numeric, bool zeroFlag) {
    if (width < 0 || width > kMaxPaddedWidth) return;
    uint32_t w = static_cast<uint32_t>(width);
    if (field.Length() >= w) return;
    ByteArray pad(w - field.Length(), static_cast<uint8_t>(zeroFlag ? '0' : ' '));
    // A shorter pad means its allocation failed; the field then stays unpadded.
    if (pad.Length() != w - field.Length()) return;
    // Zeros go behind a minus sign: "-2.5" with width 6 becomes "-002.5".
    uint32_t at = (numeric && field.Length() != 0 && field.Data()[0] == '-') ? 1 : 0;
    field.Insert(at, pad);
}

// Converts one argument and appends it to the result. The list comes by pointer so that each
// va_arg here moves the caller's list on to the next argument. The position is on the conversion
// character and moves past it only when the character is known.
void ConvertFormatArgument(va_list* args, ByteArray& result, const char*& position,
                           const char* specifierStart, int32_t precision, int32_t width,
                           bool zeroFlag, bool longModifier) {
    ByteArray field;
    bool numeric = true;
    switch (*position) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            // "l" reads the argument at its real width (64 bits here); otherwise 32 bits.
            uint64_t value = longModifier ? uint64_t{va_arg(*args, unsigned long)}
                                          : uint64_t{va_arg(*args, unsigned int)};
            uint32_t base = *position == 'o' ? 8 : (*position == 'x' || *position == 'X') ? 16 : 10;
            field = NumberText(value, base);
            if (*position == 'X') field = field.ToUpper();
            break;
        }
        case 'f':
            field.SetDouble(va_arg(*args, double), precision > 0 ? precision : 6);
            break;
        case 'c':
            field.AppendByte(static_cast<uint8_t>(va_arg(*args, int)));
            numeric = false;
            break;
        case 's': {
            const char* text = va_arg(*args, const char*);
            if (text != nullptr) field.Append(text);
            numeric = false;
            break;
        }
        case 'p': {
            // The whole pointer value, at least 8 digits.
            const void* pointer = va_arg(*args, const void*);
            field = NumberText(reinterpret_cast<uintptr_t>(pointer), 16);
            width = 8;
            zeroFlag = true;
            break;
        }
        default:
            // Not a conversion: the specifier so far is text; the character is read again.
            result.Append(specifierStart, static_cast<uint32_t>(position - specifierStart));
            // No argument is consumed: "%5y" adds "%5" here and the caller then copies the "y".
            return;
    }
    ++position;
    PadFormatField(field, width, numeric, zeroFlag);
    result.Append(field);
    field.Clear();
}

// Builds the text in a separate array and assigns it at the end, so arguments may point into the
// target's old content. With "%05u" and 42, the flag and width 5 are parsed, the field is "42",
// and padding makes it "00042".
ByteArray& FormatV(ByteArray& target, const char* format, va_list args) {
    if (format == nullptr || *format == '\0') {
        target.Clear();
        return target;
    }
    ByteArray result;
    va_list list;
    // The copy gives a real va_list object to pass by address; a va_list parameter may be an
    // adjusted pointer, whose address has the wrong type.
    va_copy(list, args);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            result.AppendByte(static_cast<uint8_t>(*p));
            ++p;
            continue;
        }
        const char* start = p;
        ++p;
        if (*p == '\0') {
            result.AppendByte('%');
            break;
        }
        if (*p == '%') {
            result.AppendByte('%');
            ++p;
            continue;
        }
        bool zeroFlag = false;
        while (*p == '0') {
            zeroFlag = true;
            ++p;
        }
        int32_t width = -1;
        int32_t precision = -1;
        bool longModifier = false;
        if (*p != '\0') width = ParseFormatWidth(p);
        if (*p != '\0') precision = ParseFormatPrecision(p);
        if (*p == 'l') {
            longModifier = true;
            ++p;
        }
        // The format ended inside a specifier, so its text is copied as it stands.
        if (*p == '\0') {
            result.Append(start, static_cast<uint32_t>(p - start));
            break;
        }
        ConvertFormatArgument(&list, result, p, start, precision, width, zeroFlag, longModifier);
    }
    va_end(list);
    target = result;
    if (result.IsEmpty()) target.Clear();
    return target;
}
