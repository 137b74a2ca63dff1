// Sysop chat: the sysop breaks into the call and types with the caller.
// With colour the screen is split, the sysop in white in rows 1 to 10, the
// caller in light cyan in rows 12 to 21, each half scrolling by itself and
// wrapping at word boundaries; without colour both type into one running
// text. Esc from the sysop ends it, and the screen the caller had before is
// painted again on both sides. Everything goes through door output, so both
// screens show the same.
#ifndef CONSOLE_CHAT_H
#define CONSOLE_CHAT_H

#include "platform/libc.h"
#include "platform/platform.h"
#include "screen/screen.h"

enum {
    CHAT_SYSOP_COLOR = 15,
    CHAT_CALLER_COLOR = 11,
    CHAT_LINE_CHARS = 79,                  // column 80 is never written by typing
    CHAT_TEXT_SIZE = CHAT_LINE_CHARS + 2,  // a carried word, the key typed and the NUL
    CHAT_KEPT_ROWS = 4                     // lines a half keeps when it scrolls
};

struct ChatStateRecord {
    uint8_t screenCopy[SCREEN_BYTES];   // the local screen at entry
};

extern ChatStateRecord ChatState;
inline void ChatReset() { ResetToZero(&ChatState, sizeof ChatState); }  // the load values

// Runs the whole chat and returns to the wait it was called from (F10).
void SysopChat();

// Scrolls the half whose colour is given (CHAT_SYSOP_COLOR or
// CHAT_CALLER_COLOR): its last four lines move to its first four rows and
// the rest is cleared; typing goes on at row 5 or 16.
void ChatScrollHalf(int16_t color);

// Word wrap of a full line (the CHAT_LINE_CHARS characters of line, the
// cursor after them) for the key k: erases the last word and the space
// before it on both screens and leaves the word and k in word (at least
// CHAT_TEXT_SIZE bytes), or sends a new line and leaves just k when there
// is no space. A space carries nothing.
void ChatWrapWord(const char* line, char* word, int16_t k);

// Echo of k in line chat: at column 80 the last word of the row moves to a
// new line with k after it; without a word to move, k starts a new line.
void ChatPutWrapped(int16_t k);

#endif
