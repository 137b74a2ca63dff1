// The resident part's run on the simulated PC: the steps the dos build's
// assembly takes (platform/dos/swaprun.S), in C++ over the machine's calls,
// with the same texts. The tests drive every way out of it through the
// simulated XMS, EMS and DOS.
#include "platform/swaprun.h"

#include "platform/doserror.h"
#include "platform/uartregs.h"

namespace {

enum {
    XMS_MOVE = 0x0B,
    EMS_MAP = 0x44,
    EMS_SAVE_MAP = 0x47,
    EMS_RESTORE_MAP = 0x48,
    FILE_CHUNK = 0x8000,           // bytes a DOS read or write moves at most
    DOSERR_READ_FAULT = 30
};

// XMS's move record: handle 0 names real-mode memory as segment:offset.
struct XmsMoveRecord {
    uint32_t length;
    uint16_t srcHandle;
    uint32_t srcOffset;
    uint16_t dstHandle;
    uint32_t dstOffset;
} __attribute__((packed));

const char kCallerText[] = "\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n";
const char kLocalText[] = "\r\nThe door could not come back from DOS: ";
const char kLineEnd[] = "\r\n";
const char kHeld[] = "a program left in memory holds the door's memory";
const char kXmsRead[] = "XMS read failed, error ";
const char kEmsRead[] = "EMS read failed, error ";
const char kFileOpen[] = "swap file open failed, DOS error ";
const char kFileRead[] = "swap file read failed, DOS error ";
const char kForeign[] = "the swap file is another run's";

uint16_t ImageSegment(const SwapRecord* s) { return (uint16_t)(s->psp + s->residentParas); }

uint16_t TextLength(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    return n;
}

uint8_t EmsCall(CpuRegs* r) {
    CpuInterrupt(0x67, r);
    return RegHigh(r->eax);
}

// int 21h with AX, BX, CX and DS:DX as given, the rest zero: 0, or the
// DOS error.
uint16_t Dos(CpuRegs* r, uint16_t ax, uint16_t bx, uint16_t cx = 0, const void* dx = nullptr) {
    CpuRegsClear(r);
    r->eax = ax;
    r->ebx = bx;
    r->ecx = cx;
    r->nearDx = (void*)dx;
    CpuInterrupt(0x21, r);
    return (r->flags & CPU_CARRY) ? (uint16_t)r->eax : 0;
}

void DosClose(uint16_t handle) {
    CpuRegs r;
    Dos(&r, 0x3E00, handle);
}

// The door's block to the size given (int 21h 4Ah): 0, or the DOS error.
uint16_t ResizeBlock(const SwapRecord* s, uint16_t paras) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4A00;
    r.es = s->psp;
    r.ebx = paras;
    CpuInterrupt(0x21, &r);
    return (r.flags & CPU_CARRY) ? (uint16_t)r.eax : 0;
}

// ---- the moves of the image -----------------------------------------------

// 0, or the driver's error (FFh when it gives none).
uint8_t XmsMove(const SwapRecord* s, bool out) {
    XmsMoveRecord m;
    m.length = SwapImageBytes(s);
    uint32_t image = (uint32_t)ImageSegment(s) << 16;
    m.srcHandle = out ? 0 : s->handle;
    m.srcOffset = out ? image : 0;
    m.dstHandle = out ? s->handle : 0;
    m.dstOffset = out ? 0 : image;
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = XMS_MOVE << 8;
    r.nearSi = &m;
    CpuFarCall(s->xmsEntry, &r);
    if ((uint16_t)r.eax == 1) return 0;
    uint8_t error = RegLow(r.ebx);
    return error ? error : 0xFF;
}

void EmsMapCall(const SwapRecord* s, uint8_t function, CpuRegs* r) {
    CpuRegsClear(r);
    r->eax = (uint32_t)function << 8;
    r->edx = s->handle;
}

// Each 16 KB page through physical page 0 of the frame, with the page map
// as other programs had it saved around the move (when the manager could
// save it).
uint8_t EmsMove(const SwapRecord* s, bool out) {
    CpuRegs r;
    EmsMapCall(s, EMS_SAVE_MAP, &r);
    bool saved = EmsCall(&r) == 0;
    uint32_t left = SwapImageBytes(s);
    uint16_t seg = ImageSegment(s);
    uint8_t status = 0;
    for (uint16_t page = 0; left && !status; ++page) {
        EmsMapCall(s, EMS_MAP, &r);
        r.ebx = page;
        if ((status = EmsCall(&r)) != 0) break;
        uint16_t n = left < SWAP_EMS_PAGE ? (uint16_t)left : (uint16_t)SWAP_EMS_PAGE;
        if (out) FarCopy(s->emsFrame, 0, seg, 0, n);
        else FarCopy(seg, 0, s->emsFrame, 0, n);
        left -= n;
        seg = (uint16_t)(seg + SWAP_EMS_PAGE / 16);
    }
    if (saved) {
        EmsMapCall(s, EMS_RESTORE_MAP, &r);
        EmsCall(&r);
    }
    return status;
}

// A short write is a full disk; a short read, a file cut short.
uint16_t FileMove(const SwapRecord* s, uint16_t handle, bool out) {
    uint32_t left = SwapImageBytes(s);
    uint16_t seg = ImageSegment(s);
    while (left) {
        uint16_t n = left < FILE_CHUNK ? (uint16_t)left : (uint16_t)FILE_CHUNK;
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = out ? 0x4000 : 0x3F00;
        r.ebx = handle;
        r.ecx = n;
        r.ds = seg;
        CpuInterrupt(0x21, &r);
        if (r.flags & CPU_CARRY) return (uint16_t)r.eax;
        if ((uint16_t)r.eax != n) return out ? (uint16_t)DOSERR_DISK_FULL : (uint16_t)DOSERR_READ_FAULT;
        left -= n;
        seg = (uint16_t)(seg + FILE_CHUNK / 16);
    }
    return 0;
}

// The run's token before the image: 0, or the DOS error (disk full when
// DOS takes it in part).
uint16_t WriteMark(const SwapRecord* s) {
    CpuRegs r;
    if (uint16_t error = Dos(&r, 0x4000, s->fileHandle, SWAP_TOKEN_BYTES, &s->token)) return error;
    return (uint16_t)r.eax == SWAP_TOKEN_BYTES ? 0 : (uint16_t)DOSERR_DISK_FULL;
}

// The swap file's first bytes against the record's token: 0 when they are
// this run's, MARK_FOREIGN when another run's, or the DOS error (a file
// cut short is a read fault).
enum { MARK_FOREIGN = 0x100 };
uint16_t ReadMark(const SwapRecord* s, uint16_t handle) {
    uint32_t mark = 0;
    CpuRegs r;
    if (uint16_t error = Dos(&r, 0x3F00, handle, SWAP_TOKEN_BYTES, &mark)) return error;
    if ((uint16_t)r.eax != SWAP_TOKEN_BYTES) return DOSERR_READ_FAULT;
    return mark == s->token ? 0 : (uint16_t)MARK_FOREIGN;
}

// ---- the way out --------------------------------------------------------

// "1Fh" (4 bytes with the NUL).
void MakeHex(char* text, uint8_t value) {
    for (int i = 0; i < 2; ++i) {
        uint8_t digit = (uint8_t)((i ? value : value >> 4) & 15);
        text[i] = (char)(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
    text[2] = 'h';
    text[3] = 0;
}

void WriteHandle(uint16_t handle, const char* text) {
    CpuRegs r;
    Dos(&r, 0x4000, handle, TextLength(text), text);
}

// Waits for the UART's line status bit, for two or three clock ticks at
// most (a byte at 300 bit/s takes 33 ms).
void WaitForLine(uint16_t base, uint8_t bit) {
    uint32_t start = FarRead32(0x40, 0x6C);
    while (!(PortIn((uint16_t)(base + UART_LSR)) & bit) && FarRead32(0x40, 0x6C) - start < 3) {
    }
}

void FossilCall(const SwapRecord* s, uint16_t ax) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    r.edx = s->fossilPort;
    CpuInterrupt(0x14, &r);
}

void SendToCaller(const SwapRecord* s, const char* text) {
    for (; *text; ++text) {
        if (s->fossil) {
            FossilCall(s, (uint16_t)(0x0100 | (uint8_t)*text));
            continue;
        }
        WaitForLine(s->uartBase, LSR_THR_EMPTY);
        PortOut((uint16_t)(s->uartBase + UART_DATA), (uint8_t)*text);
    }
    // The last byte out of the UART before the port closes.
    if (!s->fossil) WaitForLine(s->uartBase, LSR_TX_EMPTY);
}

// About a second of BIOS ticks, as the door's exit routine waits before it
// closes the port: a line that closes at once can lose what was just sent.
void WaitASecond() {
    uint32_t last = FarRead32(0x40, 0x6C);
    for (uint8_t ticks = 0; ticks < 18;) {
        CpuHalt();
        uint32_t now = FarRead32(0x40, 0x6C);
        if (now != last) ++ticks;
        last = now;
    }
}

// What ComClose does, from the record: the IRQ's mask bit as it was found,
// the UART's interrupts off, the vector given back; DTR stays up.
void CloseLine(const SwapRecord* s) {
    if (s->fossil) {
        FossilCall(s, 0x0500);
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

void PutTwoDigits(char* p, uint8_t value) {
    p[0] = (char)('0' + value / 10);
    p[1] = (char)('0' + value % 10);
}

// "MM-DD-YYYY HH:MM:SS " from DOS's clock (21 bytes with the NUL).
void MakeStamp(char* stamp) {
    CpuRegs date, time;
    Dos(&date, 0x2A00, 0);
    Dos(&time, 0x2C00, 0);
    uint16_t year = (uint16_t)date.ecx;
    const uint8_t parts[7] = {RegHigh(date.edx), RegLow(date.edx), (uint8_t)(year / 100), (uint8_t)(year % 100),
                              RegHigh(time.ecx), RegLow(time.ecx), RegHigh(time.edx)};
    const char after[7] = {'-', '-', 0, ' ', ':', ':', ' '};
    for (int i = 0; i < 7; ++i) {
        PutTwoDigits(stamp, parts[i]);
        stamp += 2;
        if (after[i]) *stamp++ = after[i];
    }
    *stamp = 0;
}

// Why the image cannot come back, its error code (may be empty) and the
// line's end.
void WriteReason(uint16_t handle, const char* why, const char* code) {
    WriteHandle(handle, why);
    WriteHandle(handle, code);
    WriteHandle(handle, kLineEnd);
}

void LogFailure(const SwapRecord* s, const char* why, const char* code) {
    if (!s->logPath[0]) return;
    CpuRegs r;
    uint16_t error = Dos(&r, 0x3D01, 0, 0, s->logPath);
    if (error == DOSERR_FILE_NOT_FOUND) error = Dos(&r, 0x3C00, 0, 0, s->logPath);
    if (error) return;
    uint16_t handle = (uint16_t)r.eax;
    Dos(&r, 0x4202, handle);
    char stamp[24];
    MakeStamp(stamp);
    WriteHandle(handle, stamp);
    WriteHandle(handle, s->logLine);
    WriteReason(handle, why, code);
    DosClose(handle);
}

// The image is not whole: nothing of the door's but the resident part may
// run. The block goes back to the resident part, so that DOS ends the run
// without the door's exit routines.
[[noreturn]] void FailBack(SwapRecord* s, const char* why, uint8_t code) {
    char hex[4];
    hex[0] = 0;
    if (code) MakeHex(hex, code);
    SwapGiveBack(s);
    if (s->uartBase || s->fossil) {
        SendToCaller(s, kCallerText);
        WaitASecond();
        CloseLine(s);
    }
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x0E00;
    r.edx = s->drive;
    CpuInterrupt(0x21, &r);
    Dos(&r, 0x3B00, 0, 0, s->dir);
    LogFailure(s, why, hex);
    WriteHandle(1, kLocalText);
    WriteReason(1, why, hex);
    ResizeBlock(s, s->residentParas);
    Dos(&r, 0x4C01, 0);
    for (;;) CpuHalt();
}

}  // namespace

int PlatSwappedRun(SwapRecord* s) {
    if (s->medium == SWAP_XMS) s->writeError = XmsMove(s, true);
    else if (s->medium == SWAP_EMS) s->writeError = EmsMove(s, true);
    if (s->medium == SWAP_FILE) {
        s->writeError = WriteMark(s);
        if (!s->writeError) s->writeError = FileMove(s, s->fileHandle, true);
        DosClose(s->fileHandle);
    }
    if (s->writeError) return SWAP_RUN_WRITE_FAILED;
    if (ResizeBlock(s, s->residentParas)) return SWAP_RUN_NOT_SHRUNK;
    int dosError = 0;
    s->result = (int16_t)PlatSpawn(s->program, s->tail, &dosError);
    s->dosError = (int16_t)dosError;
    if (ResizeBlock(s, s->blockParas)) FailBack(s, kHeld, 0);
    // Every error code here is non-zero (XmsMove gives FFh for none).
    uint16_t error;
    const char* why;
    if (s->medium == SWAP_XMS) {
        error = XmsMove(s, false);
        why = kXmsRead;
    } else if (s->medium == SWAP_EMS) {
        error = EmsMove(s, false);
        why = kEmsRead;
    } else {
        CpuRegs o;
        why = kFileOpen;
        if ((error = Dos(&o, 0x3D00, 0, 0, s->path)) == 0) {
            uint16_t handle = (uint16_t)o.eax;
            why = kFileRead;
            error = ReadMark(s, handle);
            if (error == MARK_FOREIGN) why = kForeign;
            if (!error) error = FileMove(s, handle, false);
            DosClose(handle);
        }
    }
    if (error) FailBack(s, why, (uint8_t)error);   // MARK_FOREIGN shows no code
    return SWAP_RUN_BACK;
}
