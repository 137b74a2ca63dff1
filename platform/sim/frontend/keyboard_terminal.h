// Turning what a Linux terminal sends for a key press into the BIOS key
// word the PC's keyboard would give (scan code high, ASCII low). Used by
// the interactive front end; kept apart from the machine model.
#ifndef PLATFORM_SIM_FRONTEND_KEYBOARD_TERMINAL_H
#define PLATFORM_SIM_FRONTEND_KEYBOARD_TERMINAL_H

#include <stddef.h>
#include <stdint.h>

// Decodes the key at the front of the bytes. Returns the number of bytes it
// took, with *key the BIOS word (0: bytes of no key, dropped), or 0 when the
// bytes may still be the start of a longer sequence. With `idle` (no more
// bytes came for a while) a lone Esc is the Esc key and an unfinished
// sequence is taken as it stands.
size_t SimTermDecodeKey(const unsigned char* bytes, size_t length, bool idle, uint16_t* key);

#endif
