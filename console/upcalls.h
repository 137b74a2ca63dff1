// The three calls the lower layers make up into the console: the output
// and display layers redraw the status line (a clear or a scroll repaints
// rows 24 and 25), the key wait redraws it only when it changed, and the
// key wait hands each local key to the sysop keys, which run chat and the
// shell inside that wait. This is the only console header that terminal/
// and screen/ include, and it includes nothing above platform/.
#ifndef CONSOLE_UPCALLS_H
#define CONSOLE_UPCALLS_H

#include "platform/libc.h"

// Draws rows 24 and 25 (the page chosen with Home) in attribute 70h and
// leaves the cursor where it was.
void DrawStatusLine();
// DrawStatusLine unless rows 24 and 25 already show what it would draw:
// the last drawing's cells, untouched since, with nothing it shows changed.
// The key wait's form (a drawing costs more than a line of text).
void DrawStatusLineUnlessShown();

// Reads one local key (waiting for one). Returns it, or 0 when it was a
// sysop key that has been acted on; F9 ends the program with exit code 0.
int16_t LocalKeyDispatch();

#endif
