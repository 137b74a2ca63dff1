// The dos build's C runtime: memory and string functions, character classes,
// number conversion, the formatter, the heap, 64-bit division and the command
// tail splitter. Written under their own names so that the host tests can
// compare them with the C library; the dos build gives the standard names to
// them (rtlib.cpp, under VRLA_DOS).
#ifndef PLATFORM_DOS_RTLIB_H
#define PLATFORM_DOS_RTLIB_H

#include "platform/libc.h"

extern "C" {
void* RtMemcpy(void* dst, const void* src, size_t n);
void* RtMemmove(void* dst, const void* src, size_t n);
void* RtMemset(void* dst, int c, size_t n);
int RtMemcmp(const void* a, const void* b, size_t n);
size_t RtStrlen(const char* s);
char* RtStrcpy(char* dst, const char* src);
char* RtStrncpy(char* dst, const char* src, size_t n);
char* RtStrcat(char* dst, const char* src);
char* RtStrncat(char* dst, const char* src, size_t n);
int RtStrcmp(const char* a, const char* b);
int RtStrncmp(const char* a, const char* b, size_t n);
char* RtStrchr(const char* s, int c);
char* RtStrrchr(const char* s, int c);
char* RtStrstr(const char* s, const char* needle);
// Character classes of the "C" locale, for 0 to 255 and EOF.
int RtToupper(int c);
int RtTolower(int c);
int RtIsdigit(int c);
int RtIsspace(int c);
int RtIsalpha(int c);
int RtIsalnum(int c);
int RtIsprint(int c);
int RtAtoi(const char* s);
long RtAtol(const char* s);
// Flags - 0 + space, width and precision (also *), h and l, conversions
// d i u x X o c s %. A null %s prints "(null)". Returns the length the whole
// text would have; writes at most size-1 characters and a NUL.
int RtVsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
}

// 64-bit division by shifts and subtractions (the compiler's helpers call
// these). Division by zero gives all ones and leaves the dividend as the
// remainder, without a trap.
uint64_t RtUdivmod64(uint64_t a, uint64_t b, uint64_t* rem);
int64_t RtDivmod64(int64_t a, int64_t b, int64_t* rem);

// A first-fit heap over one block of memory, blocks joined again when freed.
// RtHeapAlloc returns 0 when no free block is large enough. RtHeapFree(0)
// does nothing.
void RtHeapInit(void* base, size_t size);
void* RtHeapAlloc(size_t size);
void RtHeapFree(void* p);
size_t RtHeapLargestFree();

// Splits a DOS command tail (length byte already taken off) in place into
// words separated by blanks and tabs; stops at CR or after length bytes.
// Stores at most maxWords pointers into words and returns how many it
// stored. tail must have room for length + 1 bytes.
int RtSplitTail(char* tail, int length, char** words, int maxWords);

#endif
