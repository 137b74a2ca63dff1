// The small set of C functions the door uses, with their standard names and
// meaning. The host build takes them from the C library; the dos build from
// our own runtime (platform/dos/), which is tested against the C library.
#ifndef PLATFORM_LIBC_H
#define PLATFORM_LIBC_H

#include <stdint.h>
#include <stdarg.h>
#include <stddef.h>

#ifdef VRLA_DOS
extern "C" {
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
char* strcpy(char* dst, const char* src);
char* strncpy(char* dst, const char* src, size_t n);
char* strcat(char* dst, const char* src);
char* strncat(char* dst, const char* src, size_t n);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strstr(const char* s, const char* needle);
int toupper(int c);
int tolower(int c);
int isdigit(int c);
int isspace(int c);
int isalpha(int c);
int isalnum(int c);
int isprint(int c);
int atoi(const char* s);
long atol(const char* s);
int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int snprintf(char* buf, size_t size, const char* fmt, ...);
}
#else
#include <string.h>
#include <stdlib.h>
#include <ctype.h>
#include <stdio.h>
#endif

#endif
