// Cases that RTCHECK.EXE runs under DOS and the DOSBox test recomputes with
// the host's C library: X(format, arguments...) for the formatter, and
// X(dividend, divisor) for the compiler's 64-bit division helpers. Values
// fit in 32 bits where the two builds' long differs.
#ifndef TESTS_DOSBOX_TOOLS_RTCASES_H
#define TESTS_DOSBOX_TOOLS_RTCASES_H

#define RT_FORMAT_CASES(X)                                                         \
    X("%d|%5d|%-5d|%05d|%+d|% d", 42, -42, 7, -7, 0, 5)                             \
    X("%i|%d|%d", -2147483647 - 1, 2147483647, -1)                                 \
    X("%u|%x|%X|%o|%08x|%-6x|", 4000000000u, 0xBEEFu, 0xBEEFu, 511u, 0x1234u, 10u) \
    X("%ld|%lu|%lx|%12ld|%-+12ld|", -2147483647L - 1, 4294967295UL, 0xDEADBEEFUL,   \
      123456789L, 99L)                                                             \
    X("%hd|%hu|%hx|%hd", 70000, 70000, -1, -32768)                                 \
    X("%.3d|%8.3d|%-8.3d|%08.3d|%.0d|", 5, -5, 5, 5, 0)                            \
    X("%s|%10s|%-10s|%.3s|%10.2s|%.0s|", "door", "door", "door", "door", "door", "x") \
    X("%c%c%c|%3c|%-3c|", 'a', 'b', 'c', 'x', 'y')                                 \
    X("%*d|%-*d|%.*d|%*.*s|%*d|", 6, 42, 6, 42, 4, 42, 8, 3, "chatting", -4, 1)      \
    X("%d%%|%%%s|%5.1s|", 100, "x", "yz")

#define RT_DIVISION_CASES(X)                        \
    X(0x123456789ABCDEFLL, 12345LL)                 \
    X(-0x123456789ABCDEFLL, 12345LL)                \
    X(0x7FFFFFFFFFFFFFFFLL, -0x100000001LL)         \
    X(1000000000000LL, 1000000LL)                   \
    X(-7LL, 2LL)                                    \
    X(5LL, 0x100000000LL)

#endif
