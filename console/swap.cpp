// Swapping the door out for the sysop's shell. The writing part runs with
// the door whole and may use all of it; the resident part (from
// SwapResidentRun on) keeps to the swap record and the platform calls.
#include "console/swap.h"

#include "comm/com.h"
#include "door/door.h"
#include "door/start.h"
#include "platform/stream.h"
#include "platform/uartregs.h"

SwapStateRecord SwapState;

namespace {

enum {
    XMS_QUERY_FREE = 0x08,
    XMS_ALLOCATE = 0x09,
    XMS_FREE = 0x0A,
    XMS_MOVE = 0x0B,
    EMS_STATUS = 0x40,
    EMS_FRAME = 0x41,
    EMS_FREE_PAGES = 0x42,
    EMS_ALLOCATE = 0x43,
    EMS_MAP = 0x44,
    EMS_RELEASE = 0x45,
    FILE_CHUNK = 0x8000,           // bytes a DOS read or write moves at most
    SEND_BUDGET = 2000             // LSR reads to wait for the holding register
};

// XMS's move record: handle 0 names real-mode memory as segment:offset.
struct XmsMove {
    uint32_t length;
    uint16_t srcHandle;
    uint32_t srcOffset;
    uint16_t dstHandle;
    uint32_t dstOffset;
} __attribute__((packed));

const char kCallerText[] = "\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n";
const char kLocalText[] = "\r\nThe door could not come back from DOS: ";

// ---- both parts --------------------------------------------------------

uint16_t ImageSegment(const SwapRecord* s) { return (uint16_t)(s->psp + s->residentParas); }
uint32_t ImageBytes(const SwapRecord* s) { return (uint32_t)(s->blockParas - s->residentParas) * 16; }

uint16_t TextLength(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Appends text to a NUL-terminated field of size bytes, cut to fit.
void AppendText(char* field, uint16_t size, const char* text) {
    uint16_t n = TextLength(field);
    while (*text && n + 1 < size) field[n++] = *text++;
    field[n] = 0;
}

// "XMS error A7h" and the like, without the formatter.
void AppendHex(char* field, uint16_t size, uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    char text[4] = {digits[value >> 4], digits[value & 15], 'h', 0};
    AppendText(field, size, text);
}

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

CpuRegs Regs(uint16_t ax) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    return r;
}

uint32_t XmsCall(const SwapRecord* s, CpuRegs* r) {
    CpuFarCall(s->xmsEntry, r);
    return (uint16_t)r->eax;
}

// One move between the image and the XMS block; 0, or the driver's error.
uint8_t XmsMoveImage(const SwapRecord* s, bool out) {
    XmsMove m;
    m.length = ImageBytes(s);
    uint32_t image = (uint32_t)ImageSegment(s) << 16;
    m.srcHandle = out ? 0 : s->handle;
    m.srcOffset = out ? image : 0;
    m.dstHandle = out ? s->handle : 0;
    m.dstOffset = out ? 0 : image;
    CpuRegs r = Regs(XMS_MOVE << 8);
    r.nearSi = &m;
    if (XmsCall(s, &r) == 1) return 0;
    uint8_t error = RegLow(r.ebx);
    return error ? error : 0xFF;
}

uint8_t EmsCall(CpuRegs* r) {
    CpuInterrupt(0x67, r);
    return RegHigh(r->eax);
}

uint16_t EmsPages(const SwapRecord* s) { return (uint16_t)((ImageBytes(s) + SWAP_EMS_PAGE - 1) / SWAP_EMS_PAGE); }

// Each 16 KB page through physical page 0 of the frame; 0, or the
// manager's status.
uint8_t EmsMoveImage(const SwapRecord* s, bool out) {
    uint32_t left = ImageBytes(s);
    uint16_t seg = ImageSegment(s);
    for (uint16_t page = 0; left; ++page) {
        CpuRegs r = Regs(EMS_MAP << 8);
        r.ebx = page;
        r.edx = s->handle;
        uint8_t status = EmsCall(&r);
        if (status) return status;
        uint16_t n = left < SWAP_EMS_PAGE ? (uint16_t)left : (uint16_t)SWAP_EMS_PAGE;
        if (out) FarCopy(s->emsFrame, 0, seg, 0, n);
        else FarCopy(seg, 0, s->emsFrame, 0, n);
        left -= n;
        seg = (uint16_t)(seg + SWAP_EMS_PAGE / 16);
    }
    return 0;
}

uint16_t DosCall(CpuRegs* r) {
    CpuInterrupt(0x21, r);
    return (r->flags & CPU_CARRY) ? (uint16_t)r->eax : 0;
}

uint16_t DosPathCall(uint16_t ax, const char* path) {
    CpuRegs r = Regs(ax);
    r.nearDx = (void*)path;
    return DosCall(&r);
}

void DosClose(uint16_t handle) {
    CpuRegs r = Regs(0x3E00);
    r.ebx = handle;
    DosCall(&r);
}

// The image to or from an open file in chunks; 0, or the DOS error (disk
// full for a short write, a short read is a file cut short: 30, read fault).
uint16_t FileMoveImage(const SwapRecord* s, uint16_t handle, bool out) {
    uint32_t left = ImageBytes(s);
    uint16_t seg = ImageSegment(s);
    while (left) {
        uint16_t n = left < FILE_CHUNK ? (uint16_t)left : (uint16_t)FILE_CHUNK;
        CpuRegs r = Regs(out ? 0x4000 : 0x3F00);
        r.ebx = handle;
        r.ecx = n;
        r.ds = seg;
        r.edx = 0;
        uint16_t error = DosCall(&r);
        if (error) return error;
        if ((uint16_t)r.eax != n) return out ? DOSERR_DISK_FULL : 30;
        left -= n;
        seg = (uint16_t)(seg + FILE_CHUNK / 16);
    }
    return 0;
}

void GiveBackMedium(SwapRecord* s) {
    CpuRegs r = Regs(0);
    switch (s->medium) {
    case SWAP_XMS:
        r.eax = XMS_FREE << 8;
        r.edx = s->handle;
        XmsCall(s, &r);
        break;
    case SWAP_EMS:
        r.eax = EMS_RELEASE << 8;
        r.edx = s->handle;
        EmsCall(&r);
        break;
    case SWAP_FILE: DosPathCall(0x4100, s->path); break;
    }
    s->medium = SWAP_NONE;
}

// ---- the resident part's way out --------------------------------------

void WriteHandle(uint16_t handle, const char* text) {
    CpuRegs r = Regs(0x4000);
    r.ebx = handle;
    r.ecx = TextLength(text);
    r.nearDx = (void*)text;
    DosCall(&r);
}

void SendToCaller(const SwapRecord* s, const char* text) {
    for (; *text; ++text) {
        if (s->fossil) {
            CpuRegs r = Regs((uint16_t)(0x0100 | (uint8_t)*text));
            r.edx = s->fossilPort;
            CpuInterrupt(0x14, &r);
            continue;
        }
        for (uint16_t n = 0; n < SEND_BUDGET && !(PortIn((uint16_t)(s->uartBase + UART_LSR)) & LSR_THR_EMPTY); ++n) {
        }
        PortOut((uint16_t)(s->uartBase + UART_DATA), (uint8_t)*text);
    }
    if (!s->fossil)   // the last byte out of the holding register before the port closes
        for (uint16_t n = 0; n < SEND_BUDGET && !(PortIn((uint16_t)(s->uartBase + UART_LSR)) & LSR_TX_EMPTY); ++n) {
        }
}

// What ComClose does, from the record: the IRQ's mask bit as it was found,
// the UART's interrupts off, the vector given back; DTR stays up.
void CloseLine(const SwapRecord* s) {
    if (s->fossil) {
        CpuRegs r = Regs(0x0500);
        r.edx = s->fossilPort;
        CpuInterrupt(0x14, &r);
        return;
    }
    uint16_t base = s->uartBase;
    PortOut((uint16_t)(base + UART_IIR), 0);   // FIFO off
    CpuDisableInterrupts();
    if (s->irqWasMasked) PortOut(s->picMaskPort, (uint8_t)(PortIn(s->picMaskPort) | s->irqMaskBit));
    PortOut((uint16_t)(base + UART_IER), 0);
    PortOut((uint16_t)(base + UART_MCR), (uint8_t)(PortIn((uint16_t)(base + UART_MCR)) & ~MCR_OUT2));
    VectorSet(s->vector, s->savedVector);
    CpuEnableInterrupts();
    PortOut((uint16_t)(base + UART_MCR), (uint8_t)(PortIn((uint16_t)(base + UART_MCR)) & ~MCR_RTS));
}

// "12-21-2026 10:00:00 " and the rest of the line, appended to the log.
void LogFailure(const SwapRecord* s) {
    if (!s->logPath[0]) return;
    CpuRegs r = Regs(0x3D01);
    r.nearDx = (void*)s->logPath;
    uint16_t error = DosCall(&r);
    if (error == DOSERR_FILE_NOT_FOUND) {
        r = Regs(0x3C00);
        r.nearDx = (void*)s->logPath;
        error = DosCall(&r);
    }
    if (error) return;
    uint16_t handle = (uint16_t)r.eax;
    r = Regs(0x4202);
    r.ebx = handle;
    DosCall(&r);
    CpuRegs date = Regs(0x2A00), time = Regs(0x2C00);
    DosCall(&date);
    DosCall(&time);
    char stamp[24];
    stamp[0] = 0;
    AppendDecimal(stamp, sizeof stamp, RegHigh(date.edx), 2);
    AppendText(stamp, sizeof stamp, "-");
    AppendDecimal(stamp, sizeof stamp, RegLow(date.edx), 2);
    AppendText(stamp, sizeof stamp, "-");
    AppendDecimal(stamp, sizeof stamp, (uint16_t)date.ecx, 4);
    AppendText(stamp, sizeof stamp, " ");
    AppendDecimal(stamp, sizeof stamp, RegHigh(time.ecx), 2);
    AppendText(stamp, sizeof stamp, ":");
    AppendDecimal(stamp, sizeof stamp, RegLow(time.ecx), 2);
    AppendText(stamp, sizeof stamp, ":");
    AppendDecimal(stamp, sizeof stamp, RegHigh(time.edx), 2);
    AppendText(stamp, sizeof stamp, " ");
    WriteHandle(handle, stamp);
    WriteHandle(handle, s->logLine);
    WriteHandle(handle, s->reason);
    WriteHandle(handle, "\r\n");
    DosClose(handle);
}

// The image is not whole: nothing of the door's but the resident part may
// run. The block goes back to the resident part, so that DOS ends the run
// without the door's exit routines.
[[noreturn]] void FailBack(SwapRecord* s, const char* why, uint8_t code) {
    s->reason[0] = 0;
    AppendText(s->reason, sizeof s->reason, why);
    if (code) AppendHex(s->reason, sizeof s->reason, code);
    GiveBackMedium(s);
    if (s->uartBase || s->fossil) {
        SendToCaller(s, kCallerText);
        CloseLine(s);
    }
    CpuRegs r = Regs(0x0E00);
    r.edx = s->drive;
    DosCall(&r);
    DosPathCall(0x3B00, s->dir);
    LogFailure(s);
    WriteHandle(1, kLocalText);
    WriteHandle(1, s->reason);
    WriteHandle(1, "\r\n");
    r = Regs(0x4A00);
    r.es = s->psp;
    r.ebx = s->residentParas;
    DosCall(&r);
    r = Regs(0x4C01);
    DosCall(&r);
    for (;;) CpuHalt();
}

// ---- the writing part ---------------------------------------------------

// A line on the local screen for a medium that is there but failed.
void SayCannot(const char* medium, const char* why, uint16_t code) {
    ConPrintf(code ? "Cannot swap to %s: %s %Xh.\n" : "Cannot swap to %s: %s.\n", medium, why, code);
}

bool SwapToXms(SwapRecord* s) {
    CpuRegs r = Regs(0x4300);
    CpuInterrupt(0x2F, &r);
    if (RegLow(r.eax) != 0x80) return false;
    r = Regs(0x4310);
    CpuInterrupt(0x2F, &r);
    s->xmsEntry = ((uint32_t)r.es << 16) | (uint16_t)r.ebx;
    uint16_t kb = (uint16_t)((ImageBytes(s) + 1023) / 1024);
    r = Regs(XMS_QUERY_FREE << 8);
    if (XmsCall(s, &r) < kb) {
        SayCannot("XMS", "not enough free", 0);
        return false;
    }
    r = Regs(XMS_ALLOCATE << 8);
    r.edx = kb;
    if (XmsCall(s, &r) != 1) {
        SayCannot("XMS", "allocation failed, error", RegLow(r.ebx));
        return false;
    }
    s->handle = (uint16_t)r.edx;
    s->medium = SWAP_XMS;
    uint8_t error = XmsMoveImage(s, true);
    if (!error) return true;
    SayCannot("XMS", "write failed, error", error);
    GiveBackMedium(s);
    return false;
}

// The manager is there when the int 67h vector's segment holds its name.
bool EmsPresent() {
    static const char name[] = "EMMXXXX0";
    uint16_t seg = (uint16_t)(VectorGet(0x67) >> 16);
    for (uint16_t i = 0; i < 8; ++i)
        if (FarRead8(seg, (uint16_t)(0x0A + i)) != (uint8_t)name[i]) return false;
    return true;
}

bool SwapToEms(SwapRecord* s) {
    if (!EmsPresent()) return false;
    CpuRegs r = Regs(EMS_STATUS << 8);
    uint8_t status = EmsCall(&r);
    if (!status) {
        r = Regs(EMS_FRAME << 8);
        status = EmsCall(&r);
        s->emsFrame = (uint16_t)r.ebx;
    }
    if (!status) {
        r = Regs(EMS_FREE_PAGES << 8);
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
    r = Regs(EMS_ALLOCATE << 8);
    r.ebx = EmsPages(s);
    if ((status = EmsCall(&r)) != 0) {
        SayCannot("EMS", "allocation failed, error", status);
        return false;
    }
    s->handle = (uint16_t)r.edx;
    s->medium = SWAP_EMS;
    if ((status = EmsMoveImage(s, true)) == 0) return true;
    SayCannot("EMS", "write failed, error", status);
    GiveBackMedium(s);
    return false;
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
    uint16_t n = TextLength(out);
    if (n + length + 1 >= size) return false;
    memcpy(out + n, dir, length);
    n = (uint16_t)(n + length);
    if (n && out[n - 1] != '\\' && out[n - 1] != '/' && out[n - 1] != ':') out[n++] = '\\';
    out[n] = 0;
    return true;
}

// TEMP when set, else the directory the door's program is in.
bool SwapFileName(SwapRecord* s) {
    const char* dir = PlatGetEnv("TEMP");
    uint16_t length = dir ? TextLength(dir) : 0;
    if (!length) {
        dir = DoorStartup.argc > 0 ? DoorStartup.argv[0] : "";
        const char* cut = strrchr(dir, '\\');
        if (!cut) cut = strrchr(dir, ':');
        length = cut ? (uint16_t)(cut - dir + 1) : 0;
    }
    if (!FullDirectory(s->path, sizeof s->path - 13, dir, length)) return false;
    AppendText(s->path, sizeof s->path, "VRLA");
    AppendDecimal(s->path, sizeof s->path, (uint16_t)(DoorContext.nodeNumber % 10000), 4);
    AppendText(s->path, sizeof s->path, ".SWP");
    return true;
}

bool SwapToFile(SwapRecord* s) {
    if (!SwapFileName(s)) {
        SayCannot("disk", "no room for the directory's name", 0);
        return false;
    }
    CpuRegs r = Regs(0x3C00);
    r.nearDx = s->path;
    uint16_t error = DosCall(&r);
    if (error) {
        SayCannot("disk", "create failed, DOS error", error);
        return false;
    }
    uint16_t handle = (uint16_t)r.eax;
    s->medium = SWAP_FILE;
    error = FileMoveImage(s, handle, true);
    DosClose(handle);
    if (!error) return true;
    SayCannot("disk", error == DOSERR_DISK_FULL ? "disk full" : "write failed, DOS error",
              error == DOSERR_DISK_FULL ? 0 : error);
    GiveBackMedium(s);
    return false;
}

// The way out, ready before the image goes.
void FillWayOut(SwapRecord* s) {
    s->drive = DosGetDrive();
    s->dir[0] = '\\';
    if (!DosGetDir(s->dir + 1)) s->dir[1] = 0;
    s->logPath[0] = 0;
    if (DoorStartup.failureLog) AppendText(s->logPath, sizeof s->logPath, DoorStartup.failureLog);
    s->logLine[0] = 0;
    if (DoorStartup.callerKnown) {
        AppendText(s->logLine, sizeof s->logLine, "node ");
        AppendDecimal(s->logLine, sizeof s->logLine, (uint16_t)DoorContext.nodeNumber, 1);
        AppendText(s->logLine, sizeof s->logLine, " (");
    }
    if (DoorStartup.argc > 1) AppendText(s->logLine, sizeof s->logLine, DoorStartup.argv[1]);
    AppendText(s->logLine, sizeof s->logLine,
               DoorStartup.callerKnown ? ") could not come back from DOS: " : " could not come back from DOS: ");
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
// given back first.
bool VectorsClearOfImage(const SwapRecord* s) {
    uint32_t from = (uint32_t)ImageSegment(s) * 16, to = (uint32_t)(s->psp + s->blockParas) * 16;
    for (int v = 0; v < 256; ++v) {
        uint32_t sv = VectorGet((uint8_t)v);
        uint32_t linear = ((sv >> 16) << 4) + (uint16_t)sv;
        if (sv && linear >= from && linear < to) return false;
    }
    return true;
}

bool WriteImage(SwapRecord* s) {
    return SwapToXms(s) || SwapToEms(s) || SwapToFile(s);
}

}  // namespace

int SwapResidentRun(SwapRecord* s, const char* path, const char* tail, int* result, int* dosError) {
    CpuRegs r = Regs(0x4A00);
    r.es = s->psp;
    r.ebx = s->residentParas;
    if (DosCall(&r)) return 0;
    *result = PlatSpawn(path, tail, dosError);
    r = Regs(0x4A00);
    r.es = s->psp;
    r.ebx = s->blockParas;
    if (DosCall(&r)) FailBack(s, "a program left in memory holds the door's memory", 0);
    uint16_t error = 0;
    switch (s->medium) {
    case SWAP_XMS:
        if ((error = XmsMoveImage(s, false)) != 0) FailBack(s, "XMS read failed, error ", (uint8_t)error);
        break;
    case SWAP_EMS:
        if ((error = EmsMoveImage(s, false)) != 0) FailBack(s, "EMS read failed, error ", (uint8_t)error);
        break;
    case SWAP_FILE: {
        CpuRegs o = Regs(0x3D00);
        o.nearDx = s->path;
        if ((error = DosCall(&o)) != 0) FailBack(s, "swap file open failed, DOS error ", (uint8_t)error);
        error = FileMoveImage(s, (uint16_t)o.eax, false);
        DosClose((uint16_t)o.eax);
        if (error) FailBack(s, "swap file read failed, DOS error ", (uint8_t)error);
        break;
    }
    }
    return 1;
}

int SwapRunProgram(const char* path, const char* tail, int* dosError) {
    SwapRecord* s = &SwapState.record;
    SwapState.lastMedium = SWAP_NONE;
    PlatImage image;
    if (!PlatImageLayout(&image)) return PlatSpawn(path, tail, dosError);
    memset(s, 0, sizeof *s);
    s->psp = image.psp;
    s->blockParas = image.blockParas;
    s->residentParas = image.residentParas;
    FillWayOut(s);
    PlatVectorsRelease();
    if (!VectorsClearOfImage(s)) {
        ConPuts("Cannot swap: a vector points into the door.\n");
    } else if (WriteImage(s)) {
        uint8_t medium = s->medium;
        int result = -1;
        StreamFlush(StreamStdout());   // the resident part writes past the stream
        if (SwapResidentRun(s, path, tail, &result, dosError)) {
            PlatVectorsRehook();
            GiveBackMedium(s);
            SwapState.lastMedium = medium;
            return result;
        }
        GiveBackMedium(s);
        ConPuts("Cannot swap: the door's memory would not shrink.\n");
    }
    PlatVectorsRehook();
    ConPuts("The shell runs with the door in memory.\n");
    StreamFlush(StreamStdout());   // before the program writes its own
    return PlatSpawn(path, tail, dosError);
}
