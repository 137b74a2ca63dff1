// The telnet side of the demo's gate. A telnet client that is not told
// otherwise stays in line mode with its own echo, so every answer would
// reach the door only at Enter, echoed twice. Once the client has shown
// that it speaks telnet (its first command: a telnet program that
// negotiates from the start, or one told "mode character"), the gate
// offers to echo and to suppress go-ahead (the client's character mode),
// strips the client's commands out of what reaches the door, refuses any
// other option, and doubles the byte FFh in what the door sends. A client
// that never sends a command (a raw TCP client such as socat) gets the
// door's bytes and nothing else: no offer is ever sent to it.
#ifndef TOOLS_TELNET_H
#define TOOLS_TELNET_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum {
    TELNET_IAC = 255, TELNET_DONT = 254, TELNET_DO = 253, TELNET_WONT = 252, TELNET_WILL = 251,
    TELNET_SB = 250, TELNET_SE = 240,
    TELNET_ECHO = 1, TELNET_SGA = 3
};

// Sent once, ahead of the answer to the client's first command. They cross
// the client's own requests for the same (DO ECHO, WILL SGA after "mode
// character"), which then need no other answer.
inline std::string TelnetOffers() {
    const unsigned char offers[] = {TELNET_IAC, TELNET_WILL, TELNET_ECHO, TELNET_IAC, TELNET_WILL, TELNET_SGA,
                                    TELNET_IAC, TELNET_DO,   TELNET_SGA};
    return std::string((const char*)offers, sizeof offers);
}

struct TelnetFilter {
    int state = 0;        // 0 data, 1 after IAC, 2 option of a verb, 3 in SB, 4 IAC in SB
    int verb = 0;
    bool telnet = false;  // the client has sent a command
};

// The answer to the client's WILL, WONT, DO or DONT for an option: our own
// offers are agreed (the client's answer needs none), a refusal is taken,
// anything else is refused.
inline void TelnetAnswer(int verb, int option, std::string* reply) {
    bool agreed = (verb == TELNET_DO && (option == TELNET_ECHO || option == TELNET_SGA)) ||
                  (verb == TELNET_WILL && option == TELNET_SGA);
    if (agreed || verb == TELNET_WONT || verb == TELNET_DONT) return;
    reply->push_back((char)TELNET_IAC);
    reply->push_back((char)(verb == TELNET_WILL ? TELNET_DONT : TELNET_WONT));
    reply->push_back((char)option);
}

// The caller's bytes for the door, commands taken out; answers for the
// client (the offers first, at its first command) are appended to reply.
inline std::string TelnetFromCaller(TelnetFilter* f, const char* bytes, size_t length, std::string* reply) {
    std::string data;
    for (size_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)bytes[i];
        switch (f->state) {
        case 0:
            if (c == TELNET_IAC) f->state = 1;
            else data.push_back((char)c);
            break;
        case 1:
            if (!f->telnet) *reply += TelnetOffers();
            f->telnet = true;
            if (c == TELNET_IAC) {
                data.push_back((char)c);
                f->state = 0;
            } else if (c >= TELNET_WILL && c <= TELNET_DONT) {
                f->verb = c;
                f->state = 2;
            } else {
                f->state = c == TELNET_SB ? 3 : 0;
            }
            break;
        case 2:
            TelnetAnswer(f->verb, c, reply);
            f->state = 0;
            break;
        case 3:
            if (c == TELNET_IAC) f->state = 4;
            break;
        default:
            f->state = c == TELNET_SE ? 0 : 3;
            break;
        }
    }
    return data;
}

// The door's bytes for the caller.
inline std::string TelnetToCaller(const TelnetFilter& f, const char* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out.push_back(bytes[i]);
        if (f.telnet && (uint8_t)bytes[i] == TELNET_IAC) out.push_back(bytes[i]);
    }
    return out;
}

#endif
