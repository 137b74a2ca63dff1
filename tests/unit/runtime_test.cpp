// The dos build's runtime, compiled here under its own names and held against
// the host C library over tables of cases.
#include "platform/dos/rtlib.cpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What one format call leaves behind: the text in the buffer and the returned length, which is
// larger than the text when the output was cut.
struct Formatted {
    std::string text;
    int result;
};

// Runs the runtime's formatter in a scratch buffer. Size 0 passes a null pointer, the measuring
// call that may write nothing. The text is read up to its terminator, so the formatter has to put
// one within size.
Formatted Ours(size_t size, const char* fmt, ...) {
    std::vector<char> buf(size + 1, '#');
    va_list ap;
    va_start(ap, fmt);
    int n = RtVsnprintf(size ? buf.data() : nullptr, size, fmt, ap);
    va_end(ap);
    return {size ? std::string(buf.data()) : std::string(), n};
}

// The same call through the host library. It needs its own variable arguments, because a va_list
// cannot be walked a second time once a formatter has used it.
Formatted Libc(size_t size, const char* fmt, ...) {
    std::vector<char> buf(size + 1, '#');
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(size ? buf.data() : nullptr, size, fmt, ap);
    va_end(ap);
    return {size ? std::string(buf.data()) : std::string(), n};
}

// Formats into the caller's own buffer, so that a test can look at the bytes past size, which Ours
// does not hand back.
int OursInto(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = RtVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Being a macro, it reports a failure at the line of the calling test. The arguments are evaluated
// twice, once for each formatter, so they must have no side effects.
#define EXPECT_SAME_FORMAT(size, fmt, ...)                                  \
    do {                                                                    \
        Formatted ours = Ours(size, fmt, __VA_ARGS__);                      \
        Formatted libc = Libc(size, fmt, __VA_ARGS__);                      \
        EXPECT_EQ(libc.text, ours.text) << "format \"" << fmt << "\"";      \
        EXPECT_EQ(libc.result, ours.result) << "format \"" << fmt << "\"";  \
    } while (0)

TEST(RuntimeFormat, IntegerConversionsMatchLibc) {
    const char* formats[] = {
        "%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%+5d", "% 05d", "%-+6d|",
        "%.3d", "%8.3d", "%-8.3d|", "%08.3d", "%.0d", "%+.0d", "%5.0d", "%-05d|",
        "%u", "%8u", "%.10u", "%x", "%X", "%08x", "%-8X|", "%.6x", "%o", "%6o", "%.4o",
        "%hd", "%hu", "%hx", "%+hd", "%06hd", "[%3d] [%-3d] [%03d]",
    };
    // The h conversions cut these to 16 bits, so 65535 prints as -1 with %hd and 65536 as 0.
    // INT_MIN is here because its magnitude does not fit in an int.
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 32767, -32768, 65535, 65536,
                          0x12345678, INT_MAX, INT_MIN};
    // The value is passed three times for the one format with three conversions; the others ignore
    // the surplus arguments.
    for (const char* fmt : formats)
        for (int v : values) EXPECT_SAME_FORMAT(64, fmt, v, v, v);
}

TEST(RuntimeFormat, LongConversionsMatchLibc) {
    const char* formats[] = {"%ld", "%li", "%lu", "%lx", "%lX", "%lo", "%12ld", "%-+12ld|",
                             "%012ld", "%.12ld", "% ld"};
    // The last two lie at the edge of 32 bits, which is inside the range on hosts where long is 64
    // bits.
    const long values[] = {0L, -1L, 123456789L, -123456789L, LONG_MAX, LONG_MIN, 0x7FFFFFFFL,
                           -0x80000000L};
    for (const char* fmt : formats)
        for (long v : values) EXPECT_SAME_FORMAT(64, fmt, v);
}

TEST(RuntimeFormat, StringsAndCharactersMatchLibc) {
    const char* formats[] = {"%s", "%10s", "%-10s|", "%.3s", "%10.3s", "%-10.3s|", "%.0s",
                             "%.20s", "<%s>", "%2s"};
    const char* texts[] = {"", "a", "hello", "hello world!", "\xFE sysop"};
    for (const char* fmt : formats)
        for (const char* s : texts) EXPECT_SAME_FORMAT(64, fmt, s);
    // 0xFE checks a character above 127, and '%' checks that an argument is printed as it is and
    // not read as a format.
    const int chars[] = {'A', ' ', 0xFE, '%'};
    for (int c : chars) {
        EXPECT_SAME_FORMAT(16, "%c", c);
        EXPECT_SAME_FORMAT(16, "%4c|", c);
        EXPECT_SAME_FORMAT(16, "%-4c|", c);
        EXPECT_SAME_FORMAT(16, "x%cy%%z", c);
    }
}

TEST(RuntimeFormat, StarWidthAndPrecisionMatchLibc) {
    // A negative width means left-justified in its absolute value, and a negative precision counts
    // as none given. So width -8 with 42 gives 42 and six blanks before the bar.
    const int counts[] = {-8, -1, 0, 1, 3, 12};
    for (int w : counts)
        for (int p : counts) {
            EXPECT_SAME_FORMAT(64, "%*d|", w, 42);
            EXPECT_SAME_FORMAT(64, "%.*d|", p, -42);
            EXPECT_SAME_FORMAT(64, "%*.*d|", w, p, 1234);
            EXPECT_SAME_FORMAT(64, "%-*.*s|", w, p, "chatting");
            // With a negative width the left-justify flag overrides the zero flag: -8 gives beef
            // and four blanks, not leading zeros.
            EXPECT_SAME_FORMAT(64, "%0*x|", w, 0xBEEF);
        }
}

TEST(RuntimeFormat, OutputIsCutToTheBufferAndTheFullLengthReturned) {
    // "hello 12345" has 11 characters, so size 11 loses the last one to the terminator and size 12
    // is the first that holds it all. The second format makes 14 characters and is cut at every
    // size here.
    const size_t sizes[] = {0, 1, 2, 5, 11, 12, 13};
    for (size_t size : sizes) {
        EXPECT_SAME_FORMAT(size, "%s %d", "hello", 12345);
        EXPECT_SAME_FORMAT(size, "%-8s|%5u", "node", 7u);
    }
    // Nothing beyond the given size is touched.
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    // Four bytes hold abc and the terminator, so buf[4] is the first byte outside; the result is
    // still the full length, 6.
    EXPECT_EQ(OursInto(buf, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ('Z', buf[4]);
}

TEST(RuntimeFormat, OurOwnChoicesWhereTheLanguageLeavesItOpen) {
    // A null string, an unknown conversion and a format ending in the middle
    // of a conversion are printed, and nothing past the format is read.
    EXPECT_EQ("(null)", Ours(32, "%s", (const char*)nullptr).text);
    // The substitute text obeys the width like any string: six characters in a field of eight get
    // two leading blanks.
    EXPECT_EQ("[  (null)]", Ours(32, "[%8s]", (const char*)nullptr).text);
    EXPECT_EQ("100%", Ours(32, "100%", 0).text);
    // The lone percent sign counts towards the returned length.
    EXPECT_EQ(4, Ours(32, "100%", 0).result);
    EXPECT_EQ("a%-5", Ours(32, "a%-5", 0).text);
    // The unknown conversion takes no argument, so the 3 is still there for %d.
    EXPECT_EQ("%y and 3", Ours(32, "%y and %d", 3).text);
}

TEST(RuntimeStrings, SearchAndCompareMatchLibc) {
    const char* texts[] = {"", "a", "abc", "abcabc", "ABC", "ab", "\xFE\x01", "node 12\r\n"};
    for (const char* a : texts) {
        EXPECT_EQ(strlen(a), RtStrlen(a));
        for (const char* b : texts) {
            // C fixes only the sign of a comparison result, so the sizes are reduced to -1, 0 or 1
            // before they are compared.
            auto sign = [](int v) { return (v > 0) - (v < 0); };
            EXPECT_EQ(sign(strcmp(a, b)), sign(RtStrcmp(a, b))) << a << " vs " << b;
            for (size_t n : {0, 1, 2, 3, 10})
                EXPECT_EQ(sign(strncmp(a, b, n)), sign(RtStrncmp(a, b, n))) << a << " " << b << n;
            // Compares pointers, so the first match must be found at the same place. An empty
            // search string matches at the start, even in an empty text.
            EXPECT_EQ(strstr(a, b), RtStrstr(a, b)) << a << " in " << b;
        }
        // Searching for 0 must find the terminator. 0xFE must be converted to char before
        // comparing, or it would never match where plain char is signed.
        for (int c : {(int)'a', (int)'c', (int)'b', 0, 0xFE, (int)'\n', (int)'z'}) {
            EXPECT_EQ(strchr(a, c), RtStrchr(a, c)) << a << " " << c;
            EXPECT_EQ(strrchr(a, c), RtStrrchr(a, c)) << a << " " << c;
        }
    }
}

TEST(RuntimeStrings, CopiesMatchLibc) {
    const char* sources[] = {"", "hi", "exactly8", "a longer line of text"};
    for (const char* src : sources) {
        for (size_t n : {0, 1, 2, 8, 9, 16}) {
            char ours[32], libc[32];
            memset(ours, 'x', sizeof ours);
            memset(libc, 'x', sizeof libc);
            RtStrncpy(ours, src, n);
            strncpy(libc, src, n);
            // Comparing all 32 bytes checks the padding as well: "exactly8" with n 8 gets no
            // terminator, with n 9 just one, and with n 16 eight zeros.
            EXPECT_EQ(0, memcmp(ours, libc, sizeof ours)) << "strncpy " << src << " " << n;

            // The copy above may have left no terminator, so both buffers restart from a short
            // string before anything is appended.
            strcpy(ours, "ab");
            strcpy(libc, "ab");
            RtStrncat(ours, src, n);
            strncat(libc, src, n);
            EXPECT_STREQ(libc, ours) << "strncat " << src << " " << n;
        }
        char ours[48] = "x:", libc[48] = "x:";
        // Both the append and the copy must return the destination pointer, not the end of the
        // text.
        EXPECT_EQ(ours, RtStrcat(ours, src));
        strcat(libc, src);
        EXPECT_STREQ(libc, ours);
        EXPECT_EQ(ours, RtStrcpy(ours, src));
        EXPECT_STREQ(src, ours);
    }
}

TEST(RuntimeStrings, MemoryFunctionsHandleOverlapAndHighBytes) {
    for (int from = 0; from < 8; ++from)
        for (int to = 0; to < 8; ++to)
            for (size_t n : {0, 1, 5, 8}) {
                // The highest byte touched is 7 + 8 - 1 = 14, within the 16. Multiples of 17 up to
                // 255 make every byte different, so a misplaced one shows.
                unsigned char ours[16], libc[16];
                for (int i = 0; i < 16; ++i) ours[i] = libc[i] = (unsigned char)(i * 17);
                RtMemmove(ours + to, ours + from, n);
                memmove(libc + to, libc + from, n);
                EXPECT_EQ(0, memcmp(ours, libc, 16)) << from << "->" << to << " n=" << n;
            }
    unsigned char block[10];
    // Only the low byte of the fill value counts: 0x1FE fills with 0xFE.
    EXPECT_EQ(block, RtMemset(block, 0x1FE, sizeof block));
    for (unsigned char b : block) EXPECT_EQ(0xFE, b);
    // 0x7F against 0x80 tells unsigned from signed comparison, since as signed bytes the order
    // would be reversed.
    const unsigned char low[] = {1, 2, 0x7F}, high[] = {1, 2, 0x80};
    EXPECT_LT(RtMemcmp(low, high, 3), 0);
    EXPECT_GT(RtMemcmp(high, low, 3), 0);
    EXPECT_EQ(0, RtMemcmp(low, high, 2));
}

TEST(RuntimeCtype, EveryByteAndEofMatchTheCLocale) {
    // Starts at -1, the value of EOF, which these functions must accept besides the bytes. The
    // class tests may return any nonzero value for true, hence the double negation; the case
    // conversions must match exactly.
    for (int c = -1; c < 256; ++c) {
        EXPECT_EQ(!!isdigit(c), !!RtIsdigit(c)) << c;
        EXPECT_EQ(!!isspace(c), !!RtIsspace(c)) << c;
        EXPECT_EQ(!!isalpha(c), !!RtIsalpha(c)) << c;
        EXPECT_EQ(!!isalnum(c), !!RtIsalnum(c)) << c;
        EXPECT_EQ(!!isprint(c), !!RtIsprint(c)) << c;
        EXPECT_EQ(toupper(c), RtToupper(c)) << c;
        EXPECT_EQ(tolower(c), RtTolower(c)) << c;
    }
}

TEST(RuntimeNumbers, AtoiAndAtolMatchLibc) {
    // A sign counts only right before a digit, so "- 5" and "+-3" both give 0. Nothing here
    // exceeds an int, because C leaves the result of atoi undefined then.
    const char* texts[] = {"42", "  42", "-17", "+5", "\t\n 9x", "abc", "", "- 5", "0042",
                           "12 34", "2147483647", "-2147483648", "+-3", "7\xFE"};
    for (const char* s : texts) {
        EXPECT_EQ(atoi(s), RtAtoi(s)) << s;
        EXPECT_EQ(atol(s), RtAtol(s)) << s;
    }
}

TEST(RuntimeDivision, SixtyFourBitQuotientsAndRemaindersMatchTheCompiler) {
    const uint64_t values[] = {0, 1, 2, 3, 7, 10, 0xFFFF, 0x10000, 0xFFFFFFFFull, 0x100000000ull,
                               0x123456789ABCDEFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                               0xFFFFFFFFFFFFFFFFull};
    for (uint64_t a : values)
        for (uint64_t b : values) {
            // Dividing by zero is undefined for the compiler's operators, so it has its own check
            // after the loops.
            if (!b) continue;
            // A preset value, so that a remainder that is never stored does not pass as 0.
            uint64_t r = 7;
            EXPECT_EQ(a / b, RtUdivmod64(a, b, &r)) << a << "/" << b;
            EXPECT_EQ(a % b, r) << a << "%" << b;
            int64_t sa = (int64_t)a, sb = (int64_t)b, sr = 7;
            // The quotient of INT64_MIN and -1 does not fit in 64 bits, so there is no compiler
            // result to compare with.
            if (sa != INT64_MIN || sb != -1) {
                EXPECT_EQ(sa / sb, RtDivmod64(sa, sb, &sr)) << sa << "/" << sb;
                EXPECT_EQ(sa % sb, sr) << sa << "%" << sb;
            }
            // INT64_MIN cannot be negated. The others give the opposite sign for the dividend,
            // where the quotient rounds towards zero and the remainder follows the dividend: -7 /
            // 3 is -2, remainder -1.
            if (sa != INT64_MIN) {
                EXPECT_EQ(-sa / sb, RtDivmod64(-sa, sb, &sr)) << -sa << "/" << sb;
                EXPECT_EQ(-sa % sb, sr) << -sa << "%" << sb;
            }
        }
    uint64_t r = 0;
    // A zero divisor gives a quotient of all ones and the dividend as remainder.
    EXPECT_EQ(~0ull, RtUdivmod64(1234, 0, &r));
    EXPECT_EQ(1234u, r);
}

// The heap keeps its state outside the test, so SetUp hands it this arena anew before each one,
// and every test starts with one free block.
class RuntimeHeap : public ::testing::Test {
protected:
    alignas(16) unsigned char arena[4096];
    void SetUp() override { RtHeapInit(arena, sizeof arena); }
};

TEST_F(RuntimeHeap, FreedNeighboursJoinIntoOneBlock) {
    size_t whole = RtHeapLargestFree();
    // The bookkeeping of an empty heap may cost at most two words.
    EXPECT_GE(whole, sizeof arena - 2 * sizeof(size_t));
    void* a = RtHeapAlloc(1000);
    void* b = RtHeapAlloc(1000);
    void* c = RtHeapAlloc(1000);
    ASSERT_TRUE(a && b && c);
    // Three blocks of 1000 leave less than 1096 bytes at the end.
    EXPECT_EQ(nullptr, RtHeapAlloc(2000));
    RtHeapFree(b);
    EXPECT_EQ(nullptr, RtHeapAlloc(2000));  // b alone and the tail are too small
    // Now a and b are free side by side. Only when they are joined can 2000 bytes fit, and the
    // result must start where a did.
    RtHeapFree(a);
    void* ab = RtHeapAlloc(2000);
    EXPECT_EQ(a, ab);
    RtHeapFree(ab);
    RtHeapFree(c);
    RtHeapFree(nullptr);
    // The full size comes back only if ab, c and the tail have become one block again; the null
    // free changes nothing.
    EXPECT_EQ(whole, RtHeapLargestFree());
}

TEST_F(RuntimeHeap, AskingForMoreThanThereIsFailsCleanly) {
    EXPECT_EQ(nullptr, RtHeapAlloc(sizeof arena));
    // Adding a header or rounding up would wrap these sizes round to small ones, which must not be
    // granted.
    EXPECT_EQ(nullptr, RtHeapAlloc((size_t)-1));
    EXPECT_EQ(nullptr, RtHeapAlloc((size_t)-1 - 3));
    // The reported largest block has to be obtainable to the last byte, after which not even one
    // byte is left.
    EXPECT_NE(nullptr, RtHeapAlloc(RtHeapLargestFree()));
    EXPECT_EQ(nullptr, RtHeapAlloc(1));
}

TEST_F(RuntimeHeap, RandomAllocationsNeverOverlapAndAllComeBack) {
    size_t whole = RtHeapLargestFree();
    // A fixed seed, so a failure comes back at the same step.
    std::mt19937 rng(12345);
    // A block in use, with its length and the byte it was filled with.
    struct Live {
        unsigned char* p;
        size_t n;
        unsigned char tag;
    };
    std::vector<Live> live;
    for (int step = 0; step < 5000; ++step) {
        // About two steps in three allocate, so the arena fills up and failed requests occur as
        // well; those steps are skipped.
        if (live.empty() || rng() % 3) {
            size_t n = rng() % 300;
            auto* p = (unsigned char*)RtHeapAlloc(n);
            if (!p) continue;
            EXPECT_EQ(0u, (uintptr_t)p % sizeof(size_t));
            ASSERT_GE(p, arena);
            ASSERT_LE(p + n, arena + sizeof arena);
            unsigned char tag = (unsigned char)step;
            memset(p, tag, n);
            live.push_back({p, n, tag});
        } else {
            size_t i = rng() % live.size();
            // Another block reaching into this one would have changed its fill byte, which shows
            // when the block is about to be freed.
            for (size_t k = 0; k < live[i].n; ++k)
                ASSERT_EQ(live[i].tag, live[i].p[k]) << "block overwritten at step " << step;
            RtHeapFree(live[i].p);
            live.erase(live.begin() + (long)i);
        }
    }
    for (Live& l : live) RtHeapFree(l.p);
    EXPECT_EQ(whole, RtHeapLargestFree());
}

TEST(RuntimeHeapSetup, UnalignedOrTinyArenasAreHandled) {
    alignas(16) unsigned char arena[64];
    // Three bytes cannot hold even the bookkeeping, so a request for 0 bytes fails too.
    RtHeapInit(arena + 1, 3);
    EXPECT_EQ(nullptr, RtHeapAlloc(0));
    // The start is three bytes off alignment and the end is exactly arena + 64. The heap has to
    // move the start up without moving the end past the array.
    RtHeapInit(arena + 3, 61);
    auto* p = (unsigned char*)RtHeapAlloc(8);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, (uintptr_t)p % sizeof(size_t));
    EXPECT_LE(p + 8, arena + 64);
}

TEST(RuntimeCommandTail, WordsAreSplitAtBlanksAndEndAtCrOrLength) {
    // The length can differ from the text on purpose: " ABCDEF" with length 4 yields ABC, and " A
    // B\r C" stops at the CR though its length is 7. maxWords may not exceed the 8 entries of the
    // words array below.
    struct Case {
        const char* tail;
        int length;
        int maxWords;
        std::vector<std::string> words;
    } cases[] = {
        {" DOORWAY.CFG LOCAL\r", 19, 8, {"DOORWAY.CFG", "LOCAL"}},
        {" DOORWAY.CFG\t5\r", 15, 8, {"DOORWAY.CFG", "5"}},
        {"", 0, 8, {}},
        {"    \r", 5, 8, {}},
        {"\r", 1, 8, {}},
        {" A B\r C", 7, 8, {"A", "B"}},
        {" ABCDEF", 4, 8, {"ABC"}},
        {"ONE", 3, 8, {"ONE"}},
        {" A B C D", 8, 2, {"A", "B"}},
        {"  X   ", 6, 8, {"X"}},
    };
    for (const Case& c : cases) {
        char buf[32] = {};
        memcpy(buf, c.tail, strlen(c.tail));
        char* words[8];
        int n = RtSplitTail(buf, c.length, words, c.maxWords);
        std::vector<std::string> got(words, words + n);
        EXPECT_EQ(c.words, got) << "tail \"" << c.tail << "\" length " << c.length;
    }
}

}  // namespace
