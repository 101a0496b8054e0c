// Memory and text library: allocation wrappers, the program's printf-style formatter, text helpers.
#include "core/lib.h"

#include "host/process.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace ktr {

namespace {

// Out of memory: leave through the program's one exit, so the exit handler still shuts modules down.
[[noreturn]] void out_of_memory()
{
    winhost_exit(-1);
}

} // namespace

// A null return is possible only for size 0, where malloc may give one; a failed request of one
// byte or more ends the program, so callers need no check of their own.
void *heap_alloc(std::size_t size)
{
    void *block = std::malloc(size);
    if (block == nullptr && size != 0) {
        out_of_memory();
    }
    return block;
}

// calloc also fails when count times size overflows, so an oversized product ends the program here
// instead of yielding a short block. A null result remains possible when either factor is 0.
void *heap_alloc_zeroed(std::size_t count, std::size_t size)
{
    void *block = std::calloc(count, size);
    if (block == nullptr && count != 0 && size != 0) {
        out_of_memory();
    }
    return block;
}

// A null block makes this a fresh allocation, which OutText and util_buffer_append can rely on for
// growth. The block may move, so callers must keep the returned pointer and drop the old one.
void *heap_resize(void *block, std::size_t size)
{
    // realloc(p, 0) may free and return null; keep a valid block so callers can always release it.
    void *resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr) {
        out_of_memory();
    }
    return resized;
}

void heap_release(void *block)
{
    std::free(block);
}

// The copy belongs to the caller, who frees it with heap_release. A null text ends the program
// through the same exit as a failed allocation, so callers with an optional text must test it
// first.
char *heap_copy_string(const char *text)
{
    if (text == nullptr) {
        out_of_memory();
    }
    std::size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(heap_alloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// The formatter.

namespace {

// A growing heap text: starts at 10 bytes and doubles when full.
struct OutText {
    char *data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;

    OutText() : data(static_cast<char *>(heap_alloc(10))), capacity(10) {}

    void put(char c)
    {
        // One byte stays reserved for the terminator that finish writes. With the initial 10
        // bytes, nine characters fit, and the tenth first doubles the block to 20.
        if (length + 1 >= capacity) {
            capacity *= 2;
            data = static_cast<char *>(heap_resize(data, capacity));
        }
        data[length++] = c;
    }
    void put_n(char c, int n)
    {
        for (int i = 0; i < n; i++) {
            put(c);
        }
    }
    // Trims the block to the text plus its terminator and passes ownership to the caller. The
    // resize may move the block, so the object must not be used afterwards.
    char *finish()
    {
        data[length] = '\0';
        return static_cast<char *>(heap_resize(data, length + 1));
    }
};

// The length modifier of a conversion; it decides which type va_arg reads, so it must match what
// the caller really passed.
enum class Size { Int, Short, Char, Long, LongLong, SizeT, IntMax, PtrDiff };

// One conversion as parsed from the format. A fresh one is made for each percent sign, so flags
// never carry over to the next conversion.
struct Conversion {
    bool blank = false;
    bool alternate = false;
    bool plus = false;
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1: none given
    Size size = Size::Int;
};

// Takes an explicit length, so the text need not be terminated. Width 5 with "ab" gives three
// blanks before it, or after it with the left flag; the zero flag plays no part here.
void put_padded_text(OutText &out, const Conversion &cv, const char *text, std::size_t n)
{
    int pad = cv.width > static_cast<int>(n) ? cv.width - static_cast<int>(n) : 0;
    if (!cv.left) {
        out.put_n(' ', pad);
    }
    for (std::size_t i = 0; i < n; i++) {
        out.put(text[i]);
    }
    if (cv.left) {
        out.put_n(' ', pad);
    }
}

// Lays out one number: blanks, sign, prefix, zero padding, precision zeros, digits, trailing blanks.
void put_number(OutText &out, const Conversion &cv, std::uint64_t magnitude, bool negative, bool is_signed,
                unsigned base, bool upper, const char *forced_prefix, int min_digits)
{
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are gathered lowest first and put out in reverse at the end. The longest case is a
    // 64-bit value in base 8, which takes 22 digits, so 32 places suffice.
    char digits[32];
    int ndigits = 0;
    do { // zero still prints one digit, whatever the precision
        digits[ndigits++] = digit_set[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    int precision = cv.precision >= 0 ? cv.precision : 1;
    if (precision < min_digits) {
        precision = min_digits;
    }

    char sign = 0;
    if (is_signed) {
        if (negative) {
            sign = '-';
        } else if (cv.plus) {
            sign = '+';
        } else if (cv.blank) {
            sign = ' ';
        }
    }
    const char *prefix = forced_prefix;
    if (prefix == nullptr && cv.alternate) {
        if (base == 8) {
            prefix = "0";
        } else if (base == 16) {
            prefix = upper ? "0X" : "0x";
        }
    }
    int prefix_len = prefix != nullptr ? static_cast<int>(std::strlen(prefix)) : 0;
    int precision_zeros = precision > ndigits ? precision - ndigits : 0;
    int body = (sign != 0 ? 1 : 0) + prefix_len + precision_zeros + ndigits;
    int pad = cv.width > body ? cv.width - body : 0;

    // The left flag overrides the zero flag, because zeros after the digits would change the
    // number. Zero padding goes between prefix and digits, blank padding before the sign.
    bool zero_pad = cv.zero && !cv.left;
    if (!zero_pad && !cv.left) {
        out.put_n(' ', pad);
    }
    if (sign != 0) {
        out.put(sign);
    }
    for (int i = 0; i < prefix_len; i++) {
        out.put(prefix[i]);
    }
    if (zero_pad) {
        out.put_n('0', pad);
    }
    out.put_n('0', precision_zeros);
    while (ndigits > 0) {
        out.put(digits[--ndigits]);
    }
    if (cv.left) {
        out.put_n(' ', pad);
    }
}

// The list is passed by reference so that the caller's position moves on with each argument taken.
// Types narrower than int arrive promoted, so they are read as int and then cut down: %hhd with
// 300 gives 44.
std::int64_t take_signed(std::va_list &args, Size size)
{
    switch (size) {
    case Size::Short:
        return static_cast<short>(va_arg(args, int));
    case Size::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Size::Long:
        return va_arg(args, long);
    case Size::LongLong:
        return va_arg(args, long long);
    case Size::SizeT:
        return static_cast<std::int64_t>(va_arg(args, std::size_t));
    case Size::IntMax:
        return va_arg(args, std::intmax_t);
    case Size::PtrDiff:
        return va_arg(args, std::ptrdiff_t);
    // Int leaves the switch for the return below, which also gives the function a result on every
    // path.
    case Size::Int:
        break;
    }
    return va_arg(args, int);
}

// Narrowing before widening drops the promoted sign bits: %hx with -1 yields 0xffff rather than
// eight hex digits. The 64-bit result lets put_number serve all sizes.
std::uint64_t take_unsigned(std::va_list &args, Size size)
{
    switch (size) {
    case Size::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Size::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Size::Long:
        return va_arg(args, unsigned long);
    case Size::LongLong:
        return va_arg(args, unsigned long long);
    case Size::SizeT:
        return va_arg(args, std::size_t);
    case Size::IntMax:
        return va_arg(args, std::uintmax_t);
    case Size::PtrDiff:
        return static_cast<std::uint64_t>(va_arg(args, std::ptrdiff_t));
    case Size::Int:
        break;
    }
    return va_arg(args, unsigned int);
}

// Moves the caller's pointer past the digits, including those no longer added to the value. No
// digits give 0, so "%.s" has precision 0. The test comes before the multiplication, so the result
// is at most 999999.
int parse_digits(const char *&p)
{
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000) { // widths beyond this are nonsense; keep the arithmetic bounded
            value = value * 10 + (*p - '0');
        }
        p++;
    }
    return value;
}

} // namespace

// Returns a heap text that the caller frees with heap_release. Each conversion runs through flags,
// width, precision, size and letter in that order, and arguments are taken in the same order, so a
// star width is read before the value it applies to.
char *heap_vformat(const char *format, std::va_list ap)
{
    OutText out;
    std::va_list args;
    // Working on a copy leaves the caller's list where it was; the caller still ends its own list.
    va_copy(args, ap);

    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        // Remembers the percent sign so that a conversion cut off by the end of the format can be
        // put out unchanged.
        const char *start = p++;
        if (*p == '\0') {
            out.put('%');
            break;
        }
        Conversion cv;
        for (;; p++) {
            if (*p == ' ') {
                cv.blank = true;
            } else if (*p == '#') {
                cv.alternate = true;
            } else if (*p == '+') {
                cv.plus = true;
            } else if (*p == '-') {
                cv.left = true;
            } else if (*p == '0') {
                cv.zero = true;
            } else {
                break;
            }
        }
        if (*p == '*') {
            int w = va_arg(args, int);
            // A negative width from the arguments means left alignment with its absolute value.
            // The lowest int has no positive counterpart, so it is mapped to the highest one
            // before the clamp to 100000.
            if (w < 0) {
                cv.left = true;
                w = w == -2147483647 - 1 ? 2147483647 : -w;
            }
            cv.width = w > 100000 ? 100000 : w;
            p++;
        } else {
            cv.width = parse_digits(p);
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                int pr = va_arg(args, int);
                cv.precision = pr < 0 ? 0 : (pr > 100000 ? 100000 : pr);
                p++;
            } else {
                cv.precision = parse_digits(p);
            }
        }
        if (*p == 'h') {
            p++;
            cv.size = Size::Short;
            if (*p == 'h') {
                p++;
                cv.size = Size::Char;
            }
        } else if (*p == 'l') {
            p++;
            cv.size = Size::Long;
            if (*p == 'l') {
                p++;
                cv.size = Size::LongLong;
            }
        } else if (*p == 'L') {
            p++;
            cv.size = Size::Long;
        } else if (*p == 'z') {
            p++;
            cv.size = Size::SizeT;
        } else if (*p == 'j') {
            p++;
            cv.size = Size::IntMax;
        } else if (*p == 't') {
            p++;
            cv.size = Size::PtrDiff;
        }
        char conv = *p;
        if (conv == '\0') {
            // The format ended inside a conversion: show what was there.
            for (const char *q = start; q < p; q++) {
                out.put(*q);
            }
            // This stands outside the switch, so it leaves the main loop; the breaks in the cases
            // below only end their conversion. Either way control reaches va_end and finish.
            break;
        }
        p++;
        switch (conv) {
        case '%':
            out.put('%');
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            // The length of 1 means a zero character is put too, and a reader of the result as a C
            // string stops there.
            put_padded_text(out, cv, &c, 1);
            break;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            if (text == nullptr) {
                text = "<NULL>";
            }
            std::size_t n = 0;
            if (cv.precision >= 0) {
                while (n < static_cast<std::size_t>(cv.precision) && text[n] != '\0') {
                    n++;
                }
            } else {
                n = std::strlen(text);
            }
            put_padded_text(out, cv, text, n);
            break;
        }
        case 'd':
        case 'i': {
            std::int64_t v = take_signed(args, cv.size);
            // The negation is done in unsigned arithmetic because the lowest 64-bit value cannot
            // be negated as a signed one; here it correctly becomes 2 to the power 63.
            std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            put_number(out, cv, mag, v < 0, true, 10, false, nullptr, 0);
            break;
        }
        case 'u':
            put_number(out, cv, take_unsigned(args, cv.size), false, false, 10, false, nullptr, 0);
            break;
        case 'o':
            put_number(out, cv, take_unsigned(args, cv.size), false, false, 8, false, nullptr, 0);
            break;
        case 'x':
        case 'X':
            put_number(out, cv, take_unsigned(args, cv.size), false, false, 16, conv == 'X', nullptr, 0);
            break;
        case 'p': {
            auto address = reinterpret_cast<std::uintptr_t>(va_arg(args, void *));
            // Pointers print in lower-case hex with no 0x, even with the # flag. Without a width
            // they fill up to eight digits, so 0x1234 gives 00001234; with a width only the usual
            // padding applies.
            Conversion pcv = cv;
            pcv.alternate = false;
            put_number(out, pcv, address, false, false, 16, false, nullptr, cv.width == 0 ? 8 : 0);
            break;
        }
        default:
            // Floating point, 'n' and anything unknown: shown as written, no argument taken.
            out.put('%');
            out.put(conv);
            break;
        }
    }
    va_end(args);
    return out.finish();
}

// The caller owns the returned text. The list started here must be ended here, since heap_vformat
// ends only its own copy.
char *heap_format(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    char *text = heap_vformat(format, args);
    va_end(args);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Text helpers.

char *util_join_strings(const char *first, ...)
{
    constexpr int max_more = 127;
    const char *parts[max_more + 1];
    std::size_t lengths[max_more + 1];
    int count = 0;
    std::size_t total = 0;

    if (first != nullptr) {
        parts[count] = first;
        lengths[count] = std::strlen(first);
        // The length is added with the old index and count moves on afterwards, so parts and
        // lengths stay in step for the copying pass.
        total += lengths[count++];
        std::va_list args;
        va_start(args, first);
        for (int i = 0; i < max_more; i++) {
            const char *next = va_arg(args, const char *);
            if (next == nullptr) {
                break;
            }
            parts[count] = next;
            lengths[count] = std::strlen(next);
            total += lengths[count++];
        }
        va_end(args);
    }
    char *joined = static_cast<char *>(heap_alloc(total + 1));
    char *w = joined;
    for (int i = 0; i < count; i++) {
        std::memcpy(w, parts[i], lengths[i]);
        w += lengths[i];
    }
    *w = '\0';
    return joined;
}

// *text must be null or a heap block, since it is released and replaced. Null on either side
// counts as empty, so the result is a valid string even when both are null.
void util_append_string(char **text, const char *more)
{
    const char *old = *text != nullptr ? *text : "";
    const char *add = more != nullptr ? more : "";
    std::size_t a = std::strlen(old);
    std::size_t b = std::strlen(add);
    char *joined = static_cast<char *>(heap_alloc(a + b + 1));
    std::memcpy(joined, old, a);
    std::memcpy(joined + a, add, b + 1);
    // Released only after both copies are made, so more may point into the old text.
    heap_release(*text);
    *text = joined;
}

// Takes over more as well, which must be a heap block separate from *text, because both get
// released. A null more is fine.
void util_append_string_free(char **text, char *more)
{
    util_append_string(text, more);
    heap_release(more);
}

// The caller must store the returned pointer, as growing may move the buffer; for the same reason
// data must not lie inside it. A null buffer is allocated even when n is 0.
std::uint8_t *util_buffer_append(std::uint8_t *buffer, std::size_t *length, std::size_t *capacity,
                                 const std::uint8_t *data, std::size_t n)
{
    if (*length + n > *capacity || buffer == nullptr) {
        *capacity = ((*length + n) / 4096) * 4096 + 4096;
        buffer = static_cast<std::uint8_t *>(heap_resize(buffer, *capacity));
    }
    // With n of 0, data may be null, and memcpy must not be given a null pointer even for no
    // bytes.
    if (n != 0) {
        std::memcpy(buffer + *length, data, n);
    }
    *length += n;
    return buffer;
}

// Returns -1 only when the slot already holds an equal text, and 0 otherwise, also when both are
// null. A null text frees the slot. The slot owns its string, so it must hold null or a heap
// block.
int util_replace_string(char **slot, const char *text)
{
    if (*slot != nullptr && text == nullptr) {
        heap_release(*slot);
        *slot = nullptr;
        return 0;
    }
    // text cannot be null from here on with a filled slot, since that case returned above; strcmp
    // depends on it.
    if (*slot != nullptr) {
        if (std::strcmp(*slot, text) == 0) {
            return -1;
        }
        std::size_t n = std::strlen(text) + 1;
        *slot = static_cast<char *>(heap_resize(*slot, n));
        std::memcpy(*slot, text, n);
        return 0;
    }
    if (text != nullptr) {
        *slot = heap_copy_string(text);
    }
    return 0;
}

// -1 is the yes answer here and 0 the no, so the result works as a condition but is not a failure
// code.
int util_is_empty_name(const char *name)
{
    return (name == nullptr || *name == '\0') ? -1 : 0;
}

// Counts the matches first to size the result exactly, then copies. Matches are taken left to
// right without overlap: replacing "aa" by "b" in "aaa" finds one match and gives "ba". The caller
// frees the result.
char *util_replace_all(const char *text, const char *pattern, const char *replacement)
{
    std::size_t plen = std::strlen(pattern);
    // strstr finds an empty pattern at every position, and a step of 0 would never move the
    // counting loop on.
    if (plen == 0) {
        return heap_copy_string(text);
    }
    std::size_t rlen = std::strlen(replacement);
    std::size_t count = 0;
    for (const char *p = std::strstr(text, pattern); p != nullptr; p = std::strstr(p + plen, pattern)) {
        count++;
    }
    std::size_t tlen = std::strlen(text);
    char *result = static_cast<char *>(heap_alloc(tlen - count * plen + count * rlen + 1));
    char *w = result;
    const char *r = text;
    for (const char *p = std::strstr(r, pattern); p != nullptr; p = std::strstr(r, pattern)) {
        std::memcpy(w, r, static_cast<std::size_t>(p - r));
        w += p - r;
        std::memcpy(w, replacement, rlen);
        w += rlen;
        // The search goes on in the source text after the match, so inserted text is never
        // searched again and this loop finds the same matches as the counting one.
        r = p + plen;
    }
    std::strcpy(w, r);
    return result;
}

namespace {

// The value of a digit character in the given radix, or -1. Decimal digits count at any radix.
int digit_value(char c, int radix)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (radix > 10) {
        int v = -1;
        if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 10;
        }
        if (v >= 0 && v < radix) {
            return v;
        }
    }
    return -1;
}

bool is_blank(char c)
{
    // isspace is undefined for negative values other than EOF, which a plain char above 127 may
    // become without the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// Returns 0 on success and -1 on failure, leaving *value and *end untouched then. Parsing stops at
// the first non-digit, which *end receives, so trailing text is no error: "0x10" in radix 16 gives
// 0 with *end at the x.
int util_parse_integer(const char *text, const char **end, int radix, long *value)
{
    if (text == nullptr || radix < 2 || radix > 36) {
        return -1;
    }
    const char *p = text;
    char c = *p;
    if (!(is_blank(c) || digit_value(c, radix) >= 0 || c == '+' || c == '-')) {
        return -1;
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        p++;
    }
    // Blanks may follow a sign, so "- 5" gives -5, while "  -5" fails because the minus is no
    // digit.
    while (is_blank(*p)) {
        p++;
    }
    // Blanks before the sign are not allowed: after skipping them there must be a digit.
    std::uint32_t sum = 0;
    const char *digits = p;
    for (int d; (d = digit_value(*p, radix)) >= 0; p++) {
        sum = sum * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
    }
    if (p == digits) {
        return -1;
    }
    if (end != nullptr) {
        *end = p;
    }
    // The sum wraps at 32 bits and is then read as signed, so "ffffffff" in radix 16 gives -1.
    // Negating while unsigned avoids signed overflow.
    std::uint32_t signed_sum = negative ? 0u - sum : sum;
    *value = static_cast<std::int32_t>(signed_sum);
    return 0;
}

} // namespace ktr
