// Swapping the door out for the sysop's shell: the part that runs with the
// door whole and may use all of it. It finds a medium, makes it ready and
// fills in the record; the platform's resident part (PlatSwappedRun) does
// the rest from its own stack.
#include "console/swap.h"

#include "comm/com.h"
#include "door/context.h"
#include "platform/dosserv.h"
#include "platform/emsprobe.h"
#include "platform/stream.h"
#include "platform/uartregs.h"

SwapStateRecord SwapState;

namespace {

// Appends text to a NUL-terminated field of size bytes, cut to fit.
void AppendText(char* field, uint16_t size, const char* text) {
    uint16_t n = (uint16_t)strlen(field);
    while (*text && n + 1 < size) field[n++] = *text++;
    field[n] = 0;
}

// Appends a number of at least width digits to a NUL-terminated field of
// size bytes, cut to fit.
void AppendDecimal(char* field, uint16_t size, uint16_t value, uint8_t width) {
    char text[6];
    text[5] = 0;
    int i = 5;
    do {
        text[--i] = (char)('0' + value % 10);
        value /= 10;
    } while ((value || 5 - i < width) && i > 0);
    AppendText(field, size, text + i);
}

enum {
    XMS_QUERY_FREE = 0x08,
    XMS_ALLOCATE = 0x09,
    EMS_STATUS = 0x40,
    EMS_FRAME = 0x41,
    EMS_FREE_PAGES = 0x42,
    EMS_ALLOCATE = 0x43
};

// Every register cleared but AX: a call's registers, filled in place.
void Regs(CpuRegs* r, uint16_t ax) {
    CpuRegsClear(r);
    r->eax = ax;
}

uint16_t XmsCall(const SwapRecord* s, CpuRegs* r) {
    CpuFarCall(s->xmsEntry, r);
    return (uint16_t)r->eax;
}

uint8_t EmsCall(CpuRegs* r) {
    CpuInterrupt(0x67, r);
    return RegHigh(r->eax);
}

uint16_t EmsPages(const SwapRecord* s) {
    return (uint16_t)((SwapImageBytes(s) + SWAP_EMS_PAGE - 1) / SWAP_EMS_PAGE);
}

// ---- the writing part ---------------------------------------------------

// A line on the local screen for a medium that is there but failed.
void SayCannot(const char* medium, const char* why, uint16_t code) {
    ConPrintf(code ? "Cannot swap to %s: %s %Xh.\n" : "Cannot swap to %s: %s.\n", medium, why, code);
}

bool SwapToXms(SwapRecord* s) {
    CpuRegs r;
    Regs(&r, 0x4300);
    CpuInterrupt(0x2F, &r);
    if (RegLow(r.eax) != 0x80) return false;
    Regs(&r, 0x4310);
    CpuInterrupt(0x2F, &r);
    s->xmsEntry = ((uint32_t)r.es << 16) | (uint16_t)r.ebx;
    uint16_t kb = (uint16_t)((SwapImageBytes(s) + 1023) / 1024);
    Regs(&r, XMS_QUERY_FREE << 8);
    if (XmsCall(s, &r) < kb) {
        SayCannot("XMS", "not enough free", 0);
        return false;
    }
    Regs(&r, XMS_ALLOCATE << 8);
    r.edx = kb;
    if (XmsCall(s, &r) != 1) {
        SayCannot("XMS", "allocation failed, error", RegLow(r.ebx));
        return false;
    }
    s->handle = (uint16_t)r.edx;
    s->medium = SWAP_XMS;
    return true;
}

bool SwapToEms(SwapRecord* s) {
    if (!EmsPresent()) return false;
    CpuRegs r;
    Regs(&r, EMS_STATUS << 8);
    uint8_t status = EmsCall(&r);
    if (!status) {
        Regs(&r, EMS_FRAME << 8);
        status = EmsCall(&r);
        s->emsFrame = (uint16_t)r.ebx;
    }
    if (!status) {
        Regs(&r, EMS_FREE_PAGES << 8);
        status = EmsCall(&r);
    }
    if (status) {
        SayCannot("EMS", "manager error", status);
        return false;
    }
    if ((uint16_t)r.ebx < EmsPages(s)) {
        SayCannot("EMS", "not enough free", 0);
        return false;
    }
    Regs(&r, EMS_ALLOCATE << 8);
    r.ebx = EmsPages(s);
    if ((status = EmsCall(&r)) != 0) {
        SayCannot("EMS", "allocation failed, error", status);
        return false;
    }
    s->handle = (uint16_t)r.edx;
    s->medium = SWAP_EMS;
    return true;
}

// dir as a full directory name with its trailing "\": a directory without
// a drive is on the current drive, one without a leading "\" below the
// current directory, because the shell may change both.
bool FullDirectory(char* out, uint16_t size, const char* dir, uint16_t length) {
    out[0] = 0;
    char drive[3] = {(char)('A' + DosGetDrive()), ':', 0};
    if (length >= 2 && dir[1] == ':') {
        drive[0] = dir[0];
        dir += 2;
        length = (uint16_t)(length - 2);
    }
    AppendText(out, size, drive);
    if (!length || (dir[0] != '\\' && dir[0] != '/')) {
        char current[65];
        if (!DosGetDir(current)) return false;
        AppendText(out, size, "\\");
        AppendText(out, size, current);
        if (current[0]) AppendText(out, size, "\\");
    }
    uint16_t n = (uint16_t)strlen(out);
    if (n + length + 1 >= size) return false;
    memcpy(out + n, dir, length);
    n = (uint16_t)(n + length);
    if (n && out[n - 1] != '\\' && out[n - 1] != '/' && out[n - 1] != ':') out[n++] = '\\';
    out[n] = 0;
    return true;
}

enum { SWAP_NAME_TRIES = 16 };

// This run's swap file in the directory s->path holds: VRnnnnXX.SWP, nnnn
// the node, XX two letters from the run's token. Made with DOS's
// create-new, so that a file of that name (another run's: two nodes may
// share a number) is never opened; the next XX is tried instead. 0, or the
// DOS error, with s->path the directory again.
uint16_t CreateRunFile(SwapRecord* s) {
    uint16_t dirLength = (uint16_t)strlen(s->path);
    uint16_t error = 0;
    for (uint16_t n = 0; n < SWAP_NAME_TRIES; ++n) {
        s->path[dirLength] = 0;
        AppendText(s->path, sizeof s->path, "VR");
        AppendDecimal(s->path, sizeof s->path, (uint16_t)(DoorContext.nodeNumber % 10000), 4);
        uint8_t run = (uint8_t)(s->token + n);
        const char letters[3] = {(char)('A' + (run & 15)), (char)('A' + (run >> 4)), 0};
        AppendText(s->path, sizeof s->path, letters);
        AppendText(s->path, sizeof s->path, ".SWP");
        CpuRegs r;
        Regs(&r, 0x5B00);
        r.nearDx = s->path;
        if (DosCall(&r)) {
            s->fileHandle = (uint16_t)r.eax;
            return 0;
        }
        error = (uint16_t)r.eax;
        if (error != DOSERR_FILE_EXISTS) break;
    }
    s->path[dirLength] = 0;
    return error;
}

// The swap file in dir (length characters; which names it when its name
// is too long), the medium ready on success. A failure is said with the
// directory it was tried in.
bool SwapFileIn(SwapRecord* s, const char* dir, uint16_t length, const char* which) {
    if (!FullDirectory(s->path, sizeof s->path - 13, dir, length)) {
        ConPrintf("Cannot swap to disk in %s: its name is too long.\n", which);
        return false;
    }
    if (uint16_t error = CreateRunFile(s)) {
        ConPrintf("Cannot swap to disk in %s: create failed, DOS error %Xh.\n", s->path, error);
        return false;
    }
    s->medium = SWAP_FILE;
    return true;
}

// TEMP when set, then (also when TEMP will not take the file) the
// directory the door's program is in.
bool SwapToFile(SwapRecord* s) {
    const char* temp = PlatGetEnv("TEMP");
    if (temp && *temp && SwapFileIn(s, temp, (uint16_t)strlen(temp), "TEMP")) return true;
    const char* program = DoorReport.programPath ? DoorReport.programPath : "";
    const char* cut = strrchr(program, '\\');
    if (!cut) cut = strrchr(program, ':');
    return SwapFileIn(s, program, cut ? (uint16_t)(cut - program + 1) : 0, "the door's directory");
}

// Differs from run to run and from one shell to the next: the clock, the
// tick count, where DOS loaded the door.
uint32_t RunToken(const SwapRecord* s) {
    CpuRegs r;
    Regs(&r, 0x2C00);
    DosCall(&r);
    uint32_t t = BiosTicks() ^ ((uint32_t)(uint16_t)r.ecx << 16) ^ (uint16_t)r.edx ^ ((uint32_t)s->psp << 4);
    t = (t ^ ((uint32_t)++SwapState.shells << 24)) * 2654435761u;
    return t ? t : 1;
}

// The resident part could not write the image to the medium.
void SayWriteFailed(const SwapRecord* s, uint8_t medium) {
    uint16_t error = s->writeError;
    if (medium == SWAP_XMS) SayCannot("XMS", "write failed, error", error);
    else if (medium == SWAP_EMS) SayCannot("EMS", "write failed, error", error);
    else if (error == DOSERR_DISK_FULL) SayCannot(s->path, "disk full", 0);
    else SayCannot(s->path, "write failed, DOS error", error);
}

// The way out, ready before the image goes.
void FillWayOut(SwapRecord* s) {
    s->drive = DosGetDrive();
    s->dir[0] = '\\';
    if (!DosGetDir(s->dir + 1)) s->dir[1] = 0;
    s->logPath[0] = 0;
    if (DoorReport.failureLog) AppendText(s->logPath, sizeof s->logPath, DoorReport.failureLog);
    DoorReportWho(s->logLine, sizeof s->logLine);
    AppendText(s->logLine, sizeof s->logLine, " could not come back from DOS: ");
    const ComPortStateRecord& c = ComPortState;
    s->fossil = c.fossil && c.open;
    s->fossilPort = (uint16_t)(DoorContext.comPort - 1);
    s->uartBase = !c.fossil && c.open ? c.basePort : 0;
    s->vector = c.vector;
    s->savedVector = c.savedVector;
    s->picMaskPort = (uint16_t)(c.picCommandPort + 1);
    s->irqMaskBit = c.irqMaskBit;
    s->irqWasMasked = (uint8_t)c.irqWasMasked;
}

// No vector may point into the image once it is out; the platform's own are
// given back first. The table is read where it lies: through DOS the 256
// looks took 26 ms of a slow PC's (3,000 cycles) drop to DOS.
bool VectorsClearOfImage(const SwapRecord* s) {
    uint32_t from = (uint32_t)(s->psp + s->residentParas) * 16, to = (uint32_t)(s->psp + s->blockParas) * 16;
    for (int v = 0; v < 256; ++v) {
        uint32_t sv = FarRead32(0, (uint16_t)(v * 4));
        uint32_t linear = ((sv >> 16) << 4) + (uint16_t)sv;
        if (sv && linear >= from && linear < to) return false;
    }
    return true;
}

// The medium given (SwapToXms, SwapToEms or SwapToFile) is ready: the
// resident part writes the image and runs the program. SWAP_RUN_BACK, or
// why not with the medium given back.
int RunSwapped(SwapRecord* s) {
    uint8_t medium = s->medium;
    StreamFlush(StreamStdout());   // the resident part writes past the stream
    ComSwapBegin();
    int outcome = PlatSwappedRun(s);
    SwapState.lost = ComSwapEnd();
    if (outcome == SWAP_RUN_WRITE_FAILED) SayWriteFailed(s, medium);
    if (outcome == SWAP_RUN_NOT_SHRUNK) ConPuts("Cannot swap: the door's memory would not shrink.\n");
    SwapGiveBack(s);
    if (outcome == SWAP_RUN_BACK) SwapState.lastMedium = medium;
    return outcome;
}

}  // namespace

namespace {

int RunSwappedOrWhole(const char* path, const char* tail, int* dosError) {
    SwapRecord* s = &SwapState.record;
    PlatImage image;
    if (!PlatImageLayout(&image)) return PlatSpawn(path, tail, dosError);
    memset(s, 0, sizeof *s);
    if (strlen(path) >= sizeof s->program || strlen(tail) >= sizeof s->tail) return PlatSpawn(path, tail, dosError);
    strcpy(s->program, path);
    strcpy(s->tail, tail);
    s->psp = image.psp;
    s->blockParas = image.blockParas;
    s->residentParas = image.residentParas;
    s->token = RunToken(s);
    FillWayOut(s);
    PlatVectorsRelease();
    int outcome = SWAP_RUN_WRITE_FAILED;
    if (!VectorsClearOfImage(s)) {
        ConPuts("Cannot swap: a vector points into the door.\n");
    } else {
        bool (*const media[3])(SwapRecord*) = {SwapToXms, SwapToEms, SwapToFile};
        for (int i = 0; i < 3 && outcome == SWAP_RUN_WRITE_FAILED; ++i)
            if (media[i](s)) outcome = RunSwapped(s);
    }
    PlatVectorsRehook();
    if (outcome == SWAP_RUN_BACK) {
        *dosError = s->dosError;
        return s->result;
    }
    ConPuts("The shell runs with the door in memory.\n");
    StreamFlush(StreamStdout());   // before the program writes its own
    return PlatSpawn(path, tail, dosError);
}

}  // namespace

// DOS's exec points int 22h at the instruction after the call that ran the
// program, and the program's end leaves it there: in the door's image after
// a shell run with the door in memory, where the next swap's check would
// find it. Nothing uses it between programs, so it goes back as it was.
int SwapRunProgram(const char* path, const char* tail, int* dosError) {
    SwapState.lastMedium = SWAP_NONE;
    SwapState.lost = 0;
    uint32_t terminate = VectorGet(0x22);
    int result = RunSwappedOrWhole(path, tail, dosError);
    VectorSet(0x22, terminate);
    return result;
}
