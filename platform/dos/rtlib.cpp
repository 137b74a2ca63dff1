// The dos build's C runtime, also compiled into the host tests (which
// include this file) so that every function is checked against the C
// library. No function here calls a standard name: in the dos build the
// standard names are aliases of these.
#include "platform/dos/rtlib.h"

// ---- memory and strings ---------------------------------------------------

void* RtMemcpy(void* dst, const void* src, size_t n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* RtMemmove(void* dst, const void* src, size_t n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    // An ascending copy is right when dst lies at or below src or starts past its end. Otherwise
    // the tail of src would be overwritten before it was read, so the loop below copies from the
    // last byte down.
    if (d <= s || d >= s + n) return RtMemcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* RtMemset(void* dst, int c, size_t n) {
    unsigned char* d = (unsigned char*)dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

// Bytes compare as unsigned, so 0x80 ranks above 0x7F whatever the signedness of char.
int RtMemcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}

size_t RtStrlen(const char* s) {
    const char* e = s;
    while (*e) ++e;
    return (size_t)(e - s);
}

char* RtStrcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++) != 0) {}
    return dst;
}

// A short src is padded with zeros up to n. A src of n or more characters leaves dst without a
// NUL, so the caller must add one.
char* RtStrncpy(char* dst, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

char* RtStrcat(char* dst, const char* src) {
    RtStrcpy(dst + RtStrlen(dst), src);
    return dst;
}

// Up to n characters are added and then a NUL, so dst needs room for its own text plus n + 1
// bytes.
char* RtStrncat(char* dst, const char* src, size_t n) {
    char* d = dst + RtStrlen(dst);
    while (n-- && *src) *d++ = *src++;
    *d = 0;
    return dst;
}

int RtStrncmp(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x != y) return x - y;
        // Both strings end here, since x equals y; reading on would pass their terminators.
        if (!x) break;
    }
    return 0;
}

// The largest size_t serves as no limit; the shared NUL or a difference ends the comparison.
int RtStrcmp(const char* a, const char* b) { return RtStrncmp(a, b, (size_t)-1); }

char* RtStrchr(const char* s, int c) {
    for (;; ++s) {
        // The match is tested before the end, so searching for 0 returns the terminator's address,
        // not null.
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}

char* RtStrrchr(const char* s, int c) {
    const char* found = 0;
    for (;; ++s) {
        if (*s == (char)c) found = s;
        if (!*s) return (char*)found;
    }
}

char* RtStrstr(const char* s, const char* needle) {
    size_t n = RtStrlen(needle);
    for (; *s; ++s)
        if (!RtStrncmp(s, needle, n)) return (char*)s;
    // An empty needle matches at the first character of s. When s is empty too, the loop never
    // runs and this line returns s itself.
    return n ? 0 : (char*)s;
}

// ---- character classes and numbers ------------------------------------------

int RtIsdigit(int c) { return c >= '0' && c <= '9'; }
// The range from tab to CR also takes in line feed, vertical tab and form feed.
int RtIsspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int RtIsalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int RtIsalnum(int c) { return RtIsalpha(c) || RtIsdigit(c); }
int RtIsprint(int c) { return c >= ' ' && c < 0x7F; }
int RtToupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
int RtTolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

long RtAtol(const char* s) {
    while (RtIsspace((unsigned char)*s)) ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    // Digits gather in an unsigned value, so an overlong number wraps instead of overflowing a
    // signed type, and the most negative long can be negated from its magnitude.
    unsigned long v = 0;
    while (RtIsdigit(*s)) v = v * 10 + (unsigned long)(*s++ - '0');
    return (long)(negative ? 0 - v : v);
}

int RtAtoi(const char* s) { return (int)RtAtol(s); }

// ---- the formatter ------------------------------------------------------------

namespace {

// Output target of the formatter. Put is the one place that stores into buf, so the size limit is
// kept there.
struct Sink {
    char* buf;
    size_t size;
    size_t length;  // of the whole text, also the part cut off
};

void Put(Sink* o, char c) {
    // One byte stays free for the NUL. With size 4, "abcdef" stores "abc" while length goes on to
    // 6; with size 0 nothing is stored.
    if (o->length + 1 < o->size) o->buf[o->length] = c;
    ++o->length;
}

// A count of zero or less writes nothing, so callers pass a pad that came out negative without
// testing it.
void PutRun(Sink* o, char c, int n) {
    while (n-- > 0) Put(o, c);
}

void PutText(Sink* o, const char* s, int n) {
    while (n-- > 0) Put(o, *s++);
}

enum { F_LEFT = 1, F_ZERO = 2, F_PLUS = 4, F_SPACE = 8 };

struct Conversion {
    int flags;
    int width;
    int precision;  // -1 when not given
};

// Sign, precision zeros, padding and digits of one converted number.
void PutNumber(Sink* o, const Conversion& sp, unsigned long v, unsigned base, bool upper, char sign) {
    // Digits are produced lowest first and written out in reverse. A 64-bit value in octal takes
    // 22 digits, the longest case, so 24 is enough.
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        digits[n++] = set[v % base];
        v /= base;
    }
    // Zero leaves the loop without digits and gets a single 0, except with an explicit precision
    // of 0, which prints no digits at all.
    if (n == 0 && sp.precision != 0) digits[n++] = '0';
    int zeros = sp.precision > n ? sp.precision - n : 0;
    int pad = sp.width - n - zeros - (sign ? 1 : 0);
    // Zero padding becomes extra zeros so that it lands after the sign: "%05d" with -42 has n = 2
    // and pad = 2 and gives "-0042". Left alignment or a given precision turns it off.
    if ((sp.flags & (F_ZERO | F_LEFT)) == F_ZERO && sp.precision < 0 && pad > 0) {
        zeros += pad;
        pad = 0;
    }
    if (!(sp.flags & F_LEFT)) PutRun(o, ' ', pad);
    if (sign) Put(o, sign);
    PutRun(o, '0', zeros);
    while (n) Put(o, digits[--n]);
    if (sp.flags & F_LEFT) PutRun(o, ' ', pad);
}

void PutPadded(Sink* o, const Conversion& sp, const char* s, int n) {
    int pad = sp.width - n;
    if (!(sp.flags & F_LEFT)) PutRun(o, ' ', pad);
    PutText(o, s, n);
    if (sp.flags & F_LEFT) PutRun(o, ' ', pad);
}

// Reads a width or precision, either digits or a "*" that takes an int argument. The list comes by
// pointer so that the caller's next va_arg continues after that argument. No digits give 0, so
// "%.d" means precision 0.
int ReadCount(const char** f, va_list* ap, bool* fromArgument) {
    *fromArgument = **f == '*';
    if (*fromArgument) {
        ++*f;
        return va_arg(*ap, int);
    }
    int n = 0;
    while (RtIsdigit(**f)) n = n * 10 + (*(*f)++ - '0');
    return n;
}

}  // namespace

int RtVsnprintf(char* buf, size_t size, const char* fmt, va_list args) {
    Sink o = {buf, size, 0};
    va_list ap;
    // The copy is a true va_list object whose address can go to ReadCount; where va_list is an
    // array type, the parameter args is only a pointer.
    va_copy(ap, args);
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            Put(&o, *f);
            continue;
        }
        // The position of the "%" is kept so that the default case can show the whole sequence.
        const char* start = f++;
        Conversion sp = {0, 0, -1};
        // Flags may come in any order and repeat. A leading 0 is consumed here, so a width starts
        // at the first nonzero digit.
        for (;; ++f) {
            if (*f == '-') sp.flags |= F_LEFT;
            else if (*f == '0') sp.flags |= F_ZERO;
            else if (*f == '+') sp.flags |= F_PLUS;
            else if (*f == ' ') sp.flags |= F_SPACE;
            else break;
        }
        bool star;
        sp.width = ReadCount(&f, &ap, &star);
        // A negative width can only come from "*" and means left alignment in a field of its
        // magnitude.
        if (sp.width < 0) {
            sp.flags |= F_LEFT;
            sp.width = -sp.width;
        }
        if (*f == '.') {
            ++f;
            sp.precision = ReadCount(&f, &ap, &star);
            if (sp.precision < 0) sp.precision = -1;
        }
        char size = 0;
        // At most one modifier letter is taken, so in "%lld" the second l is the conversion letter
        // and goes to the default case.
        if (*f == 'h' || *f == 'l') size = *f++;
        char conv = *f;
        switch (conv) {
        case 'd':
        case 'i': {
            // Arguments narrower than int are promoted when passed, so "h" is fetched as an int
            // and cut down afterwards.
            long v = size == 'l' ? va_arg(ap, long) : va_arg(ap, int);
            if (size == 'h') v = (short)v;
            char sign = v < 0 ? '-' : (sp.flags & F_PLUS) ? '+' : (sp.flags & F_SPACE) ? ' ' : 0;
            // Negating in unsigned arithmetic keeps the most negative long from overflowing.
            unsigned long magnitude = v < 0 ? 0 - (unsigned long)v : (unsigned long)v;
            PutNumber(&o, sp, magnitude, 10, false, sign);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long v = size == 'l' ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
            if (size == 'h') v = (unsigned short)v;
            unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
            PutNumber(&o, sp, v, base, conv == 'X', 0);
            break;
        }
        case 'c': {
            char c = (char)va_arg(ap, int);
            PutPadded(&o, sp, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            // The precision is tested before the character is read, so "%.8s" can print an 8-byte
            // field that has no NUL.
            int n = 0;
            while ((sp.precision < 0 || n < sp.precision) && s[n]) ++n;
            PutPadded(&o, sp, s, n);
            break;
        }
        case '%':
            Put(&o, '%');
            break;
        default:
            // Not a conversion of ours: shown as written. The loop's own
            // test stops at a format that ends inside the conversion.
            PutText(&o, start, (int)(f - start) + (conv ? 1 : 0));
            // Stepping back makes the loop's ++f land on the NUL again rather than beyond it.
            if (!conv) --f;
            break;
        }
    }
    va_end(ap);
    // The text is terminated even when cut, unless size is 0. The result counts the full length,
    // so a result of size or more tells the caller that text was lost.
    if (size) buf[o.length < size ? o.length : size - 1] = 0;
    return (int)o.length;
}

// ---- 64-bit division ----------------------------------------------------------

uint64_t RtUdivmod64(uint64_t a, uint64_t b, uint64_t* rem) {
    // Long division bit by bit: r takes in the next bit of a, and whenever b fits it is subtracted
    // and that quotient bit set. For 7 / 2 this ends with q = 3 and r = 1. The 64-bit operators /
    // and % must stay out of here, since in the dos build they call the helpers that lead back to
    // this function. A zero b does not trap: q comes out all ones and r equals a.
    uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((a >> bit) & 1);
        if (r >= b) {
            r -= b;
            q |= (uint64_t)1 << bit;
        }
    }
    if (rem) *rem = r;
    return q;
}

int64_t RtDivmod64(int64_t a, int64_t b, int64_t* rem) {
    // Divides the magnitudes and restores the signs afterwards. The quotient is negative when the
    // signs differ and the remainder follows a, so -7 / 2 gives -3 with remainder -1.
    uint64_t ua = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
    uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
    uint64_t ur;
    uint64_t uq = RtUdivmod64(ua, ub, &ur);
    if (rem) *rem = (int64_t)(a < 0 ? 0 - ur : ur);
    return (int64_t)((a < 0) != (b < 0) ? 0 - uq : uq);
}

// ---- the heap ---------------------------------------------------------------------
//
// Blocks lie end to end from base; each starts with a header word holding
// the block's whole size, the lowest bit set while the block is in use.
// Sizes are multiples of the header size, so that bit is free.

namespace {

const size_t kUnit = sizeof(size_t);
const size_t kUsed = 1;

struct Heap {
    unsigned char* base;
    unsigned char* end;
};

// Until RtHeapInit runs, both pointers are null, the walks see no blocks and RtHeapAlloc returns
// 0.
Heap heap;

size_t* HeaderAt(unsigned char* p) { return (size_t*)p; }

// Joins the free block at p with the free blocks that follow it.
void JoinFree(unsigned char* p) {
    // The block at p must be free, because its header is used as a plain size without masking the
    // used bit. Joining goes forward only; a free block before p is merged when a later walk
    // reaches it.
    size_t* h = HeaderAt(p);
    for (;;) {
        unsigned char* next = p + *h;
        if (next >= heap.end || (*HeaderAt(next) & kUsed)) return;
        *h += *HeaderAt(next);
    }
}

}  // namespace

void RtHeapInit(void* base, size_t size) {
    unsigned char* b = (unsigned char*)base;
    // Bytes up to the next header boundary: with 4-byte units, an address ending in 3 skips 1 and
    // an aligned one skips 0.
    size_t skip = (kUnit - (size_t)((uintptr_t)b % kUnit)) % kUnit;
    // A region that cannot hold one header becomes an empty heap, so each allocation fails
    // cleanly.
    if (size < skip + kUnit) {
        heap.base = heap.end = b;
        return;
    }
    heap.base = b + skip;
    // Leftover bytes short of a whole unit are dropped, and the rest starts out as one free block.
    heap.end = heap.base + (size - skip) / kUnit * kUnit;
    *HeaderAt(heap.base) = (size_t)(heap.end - heap.base);
}

void* RtHeapAlloc(size_t size) {
    // Turning down sizes beyond the heap first also keeps the rounding below from wrapping for
    // huge requests.
    if (size > (size_t)(heap.end - heap.base)) return 0;
    // Rounded up to whole units plus the header: with 4-byte units, 5 bytes need 12. A size of 0
    // still takes a header and gets a pointer of its own.
    size_t need = (size + kUnit - 1) / kUnit * kUnit + kUnit;
    for (unsigned char* p = heap.base; p < heap.end; p += *HeaderAt(p) & ~kUsed) {
        size_t* h = HeaderAt(p);
        if (*h & kUsed) continue;
        // First fit, with neighbours freed earlier joined before the size is judged, so fragments
        // can together satisfy the request.
        JoinFree(p);
        if (*h < need) continue;
        // Splits only when the rest can hold a header and at least one unit. A smaller rest stays
        // with the block and returns with it on free. The new header is written first, as it is
        // computed from the old size in *h.
        if (*h - need >= 2 * kUnit) {
            *HeaderAt(p + need) = *h - need;
            *h = need;
        }
        *h |= kUsed;
        return p + kUnit;
    }
    return 0;
}

void RtHeapFree(void* block) {
    if (!block) return;
    // block must be a pointer that RtHeapAlloc returned, as its header is found one unit below.
    // The used bit is cleared before JoinFree, which relies on a free header.
    unsigned char* p = (unsigned char*)block - kUnit;
    *HeaderAt(p) &= ~kUsed;
    JoinFree(p);
}

size_t RtHeapLargestFree() {
    size_t largest = 0;
    for (unsigned char* p = heap.base; p < heap.end; p += *HeaderAt(p) & ~kUsed) {
        if (*HeaderAt(p) & kUsed) continue;
        JoinFree(p);
        // The header is taken off, so the result is a size that RtHeapAlloc can grant at that
        // moment.
        if (*HeaderAt(p) - kUnit > largest) largest = *HeaderAt(p) - kUnit;
    }
    return largest;
}

// ---- the command tail ---------------------------------------------------------------

int RtSplitTail(char* tail, int length, char** words, int maxWords) {
    int count = 0;
    int i = 0;
    for (;;) {
        while (i < length && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= length || tail[i] == '\r' || count == maxWords) break;
        words[count++] = tail + i;
        while (i < length && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r') ++i;
        if (i >= length || tail[i] == '\r') {
            tail[i] = 0;
            break;
        }
        tail[i++] = 0;
    }
    return count;
}

// ---- the standard names in the dos build ------------------------------------------

#ifdef VRLA_DOS
#define RT_ALIAS(name, rt) __attribute__((alias(#rt))) name
// What the compiler itself calls (block copies and clears, 64-bit division):
// those calls appear only once the whole program is compiled at link time,
// after unreferenced functions are gone, so these must stay.
#define RT_HELPER __attribute__((used))
extern "C" {
void* RT_HELPER RT_ALIAS(memcpy(void*, const void*, size_t), RtMemcpy);
void* RT_HELPER RT_ALIAS(memmove(void*, const void*, size_t), RtMemmove);
void* RT_HELPER RT_ALIAS(memset(void*, int, size_t), RtMemset);
int RT_HELPER RT_ALIAS(memcmp(const void*, const void*, size_t), RtMemcmp);
size_t RT_ALIAS(strlen(const char*), RtStrlen);
char* RT_ALIAS(strcpy(char*, const char*), RtStrcpy);
char* RT_ALIAS(strncpy(char*, const char*, size_t), RtStrncpy);
char* RT_ALIAS(strcat(char*, const char*), RtStrcat);
char* RT_ALIAS(strncat(char*, const char*, size_t), RtStrncat);
int RT_ALIAS(strcmp(const char*, const char*), RtStrcmp);
int RT_ALIAS(strncmp(const char*, const char*, size_t), RtStrncmp);
char* RT_ALIAS(strchr(const char*, int), RtStrchr);
char* RT_ALIAS(strrchr(const char*, int), RtStrrchr);
char* RT_ALIAS(strstr(const char*, const char*), RtStrstr);
int RT_ALIAS(toupper(int), RtToupper);
int RT_ALIAS(tolower(int), RtTolower);
int RT_ALIAS(isdigit(int), RtIsdigit);
int RT_ALIAS(isspace(int), RtIsspace);
int RT_ALIAS(isalpha(int), RtIsalpha);
int RT_ALIAS(isalnum(int), RtIsalnum);
int RT_ALIAS(isprint(int), RtIsprint);
int RT_ALIAS(atoi(const char*), RtAtoi);
long RT_ALIAS(atol(const char*), RtAtol);
int RT_ALIAS(vsnprintf(char*, size_t, const char*, va_list), RtVsnprintf);

// Being variadic, this cannot be an alias of RtVsnprintf, which takes a va_list.
int snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = RtVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// The compiler's 64-bit helpers.
RT_HELPER uint64_t __udivmoddi4(uint64_t a, uint64_t b, uint64_t* rem) { return RtUdivmod64(a, b, rem); }
RT_HELPER int64_t __divmoddi4(int64_t a, int64_t b, int64_t* rem) { return RtDivmod64(a, b, rem); }
RT_HELPER uint64_t __udivdi3(uint64_t a, uint64_t b) { return RtUdivmod64(a, b, 0); }
RT_HELPER int64_t __divdi3(int64_t a, int64_t b) { return RtDivmod64(a, b, 0); }
RT_HELPER uint64_t __umoddi3(uint64_t a, uint64_t b) {
    uint64_t r;
    RtUdivmod64(a, b, &r);
    return r;
}
RT_HELPER int64_t __moddi3(int64_t a, int64_t b) {
    int64_t r;
    RtDivmod64(a, b, &r);
    return r;
}
}
#endif
