// Text attributes and ANSI colour: an attribute is one byte, bits 0-2
// foreground, bit 3 intensity, bits 4-6 background, bit 7 blink; on the
// line it travels as an SGR sequence.
#ifndef SCREEN_COLOUR_H
#define SCREEN_COLOUR_H

#include "platform/libc.h"

enum { ANSI_COLOR_SIZE = 15 };   // longest colour sequence and its NUL

// The attribute of fg on bg; each is taken modulo 16 so that a colour out
// of range cannot spill into the other's bits.
uint8_t ColorAttr(int16_t fg, int16_t bg);

// Writes the SGR sequence for attr, starting with the reset parameter, into
// buf (at least ANSI_COLOR_SIZE bytes); returns buf.
char* AttrToAnsi(uint8_t attr, char* buf);

// The attribute after one SGR number (0, 1, 5, 30-37, 40-47; others keep it).
uint8_t SgrToAttr(uint8_t attr, int16_t number);

#endif
