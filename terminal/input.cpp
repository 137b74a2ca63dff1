// Door input and the caller's time. The wait polls without sleeping and
// gives the processor away on every pass through ReleaseTimeSlice.
#include "terminal/input.h"

#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/screen.h"
#include "terminal/output.h"

static int32_t SecondsSinceMidnight() {
    DosTime now;
    DosGetTime(&now);
    return (int32_t)now.hour * 3600 + (int32_t)now.minute * 60 + now.second;
}

// Seconds from mark to now, allowing for one midnight crossing.
static int32_t SecondsSince(int32_t mark, int32_t now) {
    if (now < mark) now += SECONDS_PER_DAY;
    return now - mark;
}

int16_t DoorTimeOn() {
    int32_t start = (int32_t)DoorContext.startHour * 3600 + (int32_t)DoorContext.startMinute * 60 +
                    DoorContext.startSecond;
    return (int16_t)(SecondsSince(start, SecondsSinceMidnight()) / 60);
}

// Worked in 32 bits so a very low limit stays negative instead of wrapping.
int16_t DoorTimeLeft() {
    int32_t left = (int32_t)DoorContext.timeLimit - DoorTimeOn();
    return (int16_t)(left < -32768 ? -32768 : left);
}

char* StrAppendChar(char* s, int16_t c) {
    size_t n = strlen(s);
    s[n] = (char)c;
    s[n + 1] = 0;
    return s;
}

static bool CallerConnected() { return DoorContext.baudRate != 0; }

static void EndCallIfCarrierLost() {
    if (CallerConnected() && !ComCarrier()) PlatExit(0);
}

[[noreturn]] static void EndCallWith(const char* message) {
    DoorSetColor(14, 0);
    DoorPuts(message);
    DelaySeconds(1);
    PlatExit(0);
}

static bool KeyWaiting() {
    return LocalKeyPeek() || (CallerConnected() && ComCharReady());
}

// One wait cycle: returns once a key from either side is waiting, or ends
// the call.
static void WaitForKey() {
    int32_t mark = SecondsSinceMidnight();
    int16_t idlePeriods = 0;
    while (!KeyWaiting()) {
        EndCallIfCarrierLost();
        if (SecondsSince(mark, SecondsSinceMidnight()) > IDLE_PERIOD_SECONDS) {
            DrawStatusLine();
            mark = SecondsSinceMidnight();
            if (++idlePeriods >= IDLE_PERIODS_ALLOWED) EndCallWith("\nKeyboard input time has expired!\n");
        }
        if (DoorTimeLeft() < 1) EndCallWith("\nSorry, your time has expired!\n");
        ReleaseTimeSlice();
    }
}

int16_t DoorGetKey() {
    for (;;) {
        DrawStatusLine();
        EndCallIfCarrierLost();
        WaitForKey();
        if (!LocalKeyPeek()) return ComReceiveByte();
        int16_t key = LocalKeyDispatch();
        if (key != 0) return key;
    }
}

char* DoorInputLine(char* buf, int16_t size) {
    if (size < 1) return buf;
    buf[0] = 0;
    for (;;) {
        int16_t key = DoorGetKey();
        size_t length = strlen(buf);
        if (key == 8) {
            if (length == 0) continue;
            buf[length - 1] = 0;
            DoorPuts("\b \b");
        } else if (key == 13) {
            DoorPutChar(10);
            return buf;
        } else if (length < (size_t)(size - 1)) {
            StrAppendChar(buf, key);
            DoorPutChar((uint8_t)key);
        }
    }
}
