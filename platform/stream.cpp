// Buffered streams over DOS handles. The same code runs on a real DOS and on
// the simulated PC: every service is an int 21h call.
//
// Buffering rules, chosen for files that other nodes lock record by record:
// - A write hands its bytes to DOS before it returns. Callers unlock a record
//   right after writing it, and bytes still in our buffer at that moment would
//   reach the file outside the lock.
// - A binary read takes what is already buffered and fetches the rest straight
//   from DOS, exactly as much as asked: reading ahead into a neighbouring
//   record that another node has locked would fail with a lock violation.
//   Only line reads (and text reads) fill the buffer.
// - So most streams (the record files) never need one: the buffers are a
//   small pool, taken by a stream when it first fills or writes text and
//   given back when it closes (a writer's at once, as its bytes are out).
//   A stream that finds the pool empty makes do with a two-byte buffer of
//   its own: slower, never wrong.
#include "platform/stream.h"

#include "platform/dosserv.h"
#include "platform/platform.h"

enum {
    STREAM_SLOTS = 12,
    STREAM_BUFFER = 192,      // text and line reads only: the door's text files are small
    STREAM_POOL = 3,          // text files read at once, and one text write
    STREAM_SPARE = 2,         // a CR LF fits
    DOS_CHUNK = 0x8000,       // largest transfer handed to one DOS call
    PRINTF_BUFFER = 256,      // longer formatted output is cut
    CTRL_Z = 0x1A
};

enum {
    SF_READ = 0x01,
    SF_WRITE = 0x02,
    SF_APPEND = 0x04,
    SF_TEXT = 0x08,
    SF_EOF = 0x10,
    SF_ERROR = 0x20,
    SF_CTRL_Z = 0x40          // a text read stopped at Ctrl-Z: nothing after it
};

enum { SS_IDLE, SS_READING, SS_WRITING };

struct Stream {
    uint16_t handle;
    uint8_t inUse;
    uint8_t flags;
    uint8_t state;            // what the buffer holds: SS_READING or SS_WRITING
    uint16_t pos;             // next unread byte of buf
    uint16_t len;             // bytes in buf
    int32_t dosPos;           // DOS file pointer: just past the bytes in buf
    char* buf;                // 0 until the stream first needs one
    char spare[STREAM_SPARE]; // buf when the pool had none left
    uint16_t emptyLines;      // lone CRs read past: empty lines still to return
};

static Stream streams[STREAM_SLOTS];
static Stream stdoutStream;
static char bufferPool[STREAM_POOL][STREAM_BUFFER];
static Stream* bufferOwner[STREAM_POOL];

void StreamReset() {
    ResetToZero(streams, sizeof streams);
    ResetToZero(&stdoutStream, sizeof stdoutStream);
    ResetToZero(&dosLastError, sizeof dosLastError);
    ResetToZero(bufferOwner, sizeof bufferOwner);
    ResetToZero(bufferPool, sizeof bufferPool);
    stdoutStream.handle = 1;
    stdoutStream.inUse = 1;
    stdoutStream.flags = SF_WRITE | SF_TEXT;
}

// ---- DOS calls -------------------------------------------------------------

static int DosOpenHandle(const char* path, uint8_t openMode) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(0x3D, openMode);
    r.nearDx = (void*)path;
    return DosCall(&r) ? (int)(r.eax & 0xFFFF) : -1;
}

static int DosCreateHandle(const char* path) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3C00;
    r.nearDx = (void*)path;
    return DosCall(&r) ? (int)(r.eax & 0xFFFF) : -1;
}

// 5Bh: fails with DOSERR_FILE_EXISTS when the name is there, so a file
// that another process has just made is never emptied.
static int DosCreateNewHandle(const char* path) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x5B00;
    r.nearDx = (void*)path;
    return DosCall(&r) ? (int)(r.eax & 0xFFFF) : -1;
}

static bool DosCloseHandle(uint16_t handle) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3E00;
    r.ebx = handle;
    return DosCall(&r);
}

// Returns the bytes moved, or -1.
static int32_t DosTransfer(uint8_t function, uint16_t handle, void* data, uint16_t count) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(function, 0);
    r.ebx = handle;
    r.ecx = count;
    r.nearDx = data;
    return DosCall(&r) ? (int32_t)(r.eax & 0xFFFF) : -1;
}

// Returns the new position, or -1.
static int32_t DosSeekHandle(uint16_t handle, int32_t offset, uint8_t whence) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(0x42, whence);
    r.ebx = handle;
    r.ecx = ((uint32_t)offset >> 16) & 0xFFFF;
    r.edx = (uint32_t)offset & 0xFFFF;
    if (!DosCall(&r)) return -1;
    return (int32_t)(((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF));
}

// ---- buffer management -----------------------------------------------------

static uint16_t BufferSize(const Stream* s) { return s->buf == s->spare ? STREAM_SPARE : STREAM_BUFFER; }

static void TakeBuffer(Stream* s) {
    if (s->buf) return;
    s->buf = s->spare;
    for (int i = 0; i < STREAM_POOL; ++i)
        if (!bufferOwner[i]) {
            bufferOwner[i] = s;
            s->buf = bufferPool[i];
            return;
        }
}

// Only when the buffer holds nothing the stream still needs.
static void GiveBackBuffer(Stream* s) {
    for (int i = 0; i < STREAM_POOL; ++i)
        if (bufferOwner[i] == s) bufferOwner[i] = 0;
    s->buf = 0;
}

static void SetError(Stream* s) { s->flags |= SF_ERROR; }

// Writes out pending bytes. A failed write drops them: they cannot reach the
// file and holding them would only fail again at close.
static bool FlushWrites(Stream* s) {
    if (s->state != SS_WRITING) return true;
    uint16_t pending = s->len;
    s->len = 0;
    s->pos = 0;
    s->state = SS_IDLE;
    int32_t n = pending ? DosTransfer(0x40, s->handle, s->buf, pending) : 0;
    GiveBackBuffer(s);
    if (n < 0) {
        SetError(s);
        return false;
    }
    s->dosPos += n;
    if (n < pending) {
        dosLastError = DOSERR_DISK_FULL;
        SetError(s);
        return false;
    }
    return true;
}

// Forgets read-ahead, moving the DOS pointer back to where the caller is.
static bool DropReadAhead(Stream* s) {
    if (s->state != SS_READING) return true;
    uint16_t unread = (uint16_t)(s->len - s->pos);
    s->len = 0;
    s->pos = 0;
    s->state = SS_IDLE;
    GiveBackBuffer(s);
    if (unread == 0) return true;
    int32_t at = DosSeekHandle(s->handle, s->dosPos - unread, STREAM_SEEK_SET);
    if (at < 0) {
        SetError(s);
        return false;
    }
    s->dosPos = at;
    return true;
}

static bool EnterWriting(Stream* s) {
    if (!s || !s->inUse || !(s->flags & SF_WRITE)) {
        dosLastError = DOSERR_ACCESS_DENIED;
        return false;
    }
    if (s->state == SS_WRITING) return true;
    if (!DropReadAhead(s)) return false;
    if (s->flags & SF_APPEND) {
        int32_t end = DosSeekHandle(s->handle, 0, STREAM_SEEK_END);
        if (end < 0) {
            SetError(s);
            return false;
        }
        s->dosPos = end;
    }
    s->state = SS_WRITING;
    s->len = 0;
    return true;
}

static bool EnterReading(Stream* s) {
    if (!s || !s->inUse || !(s->flags & SF_READ)) {
        dosLastError = DOSERR_ACCESS_DENIED;
        return false;
    }
    if (s->state == SS_READING) return true;
    if (!FlushWrites(s)) return false;
    s->state = SS_READING;
    s->pos = 0;
    s->len = 0;
    return true;
}

// Refills an empty read buffer; false at end of file or on error.
static bool FillBuffer(Stream* s) {
    if (s->flags & SF_CTRL_Z) return false;
    TakeBuffer(s);
    int32_t n = DosTransfer(0x3F, s->handle, s->buf, BufferSize(s));
    if (n < 0) {
        SetError(s);
        return false;
    }
    s->pos = 0;
    s->len = (uint16_t)n;
    s->dosPos += n;
    if (n == 0) {
        s->flags |= SF_EOF;
        return false;
    }
    return true;
}

// The next byte a text or line read delivers, or -1 at the end. A Ctrl-Z
// ends a text file for good (left unread, so that the position still names
// it), and a line read takes every file it reads as text in that respect;
// a text read also drops CR (a line read takes CR as a line end).
static int NextByte(Stream* s, bool lineRead) {
    for (;;) {
        if (s->pos == s->len && !FillBuffer(s)) return -1;
        uint8_t c = (uint8_t)s->buf[s->pos];
        bool text = (s->flags & SF_TEXT) != 0;
        if (c == CTRL_Z && (text || lineRead)) {
            s->flags |= SF_CTRL_Z | SF_EOF;
            return -1;
        }
        ++s->pos;
        if (text && !lineRead && c == '\r') continue;
        return c;
    }
}

static Stream* FreeSlot() {
    for (int i = 0; i < STREAM_SLOTS; ++i)
        if (!streams[i].inUse) return &streams[i];
    return 0;
}

// Creates (or empties) the file and gives a handle with the access and
// sharing asked for: the create call itself opens in compatibility mode.
static int CreateShared(const char* path, uint8_t openMode) {
    int h = DosCreateHandle(path);
    if (h < 0 || (openMode & 0x70) == SHARE_COMPAT) return h;
    if (!DosCloseHandle((uint16_t)h)) return -1;
    return DosOpenHandle(path, openMode);
}

// Makes a missing file for an append open. When another process made it
// since the open found it missing, that file is opened as it is.
static int CreateMissing(const char* path, uint8_t openMode) {
    int h = DosCreateNewHandle(path);
    if (h < 0) return dosLastError == DOSERR_FILE_EXISTS ? DosOpenHandle(path, openMode) : -1;
    if ((openMode & 0x70) == SHARE_COMPAT) return h;
    if (!DosCloseHandle((uint16_t)h)) return -1;
    return DosOpenHandle(path, openMode);
}

// A text file opened for appending may end in a Ctrl-Z; text added after it
// would be invisible to every reader, so it goes.
static void DropTrailingCtrlZ(Stream* s) {
    int32_t end = DosSeekHandle(s->handle, 0, STREAM_SEEK_END);
    if (end <= 0) return;
    char last = 0;
    if (DosSeekHandle(s->handle, end - 1, STREAM_SEEK_SET) < 0) return;
    if (DosTransfer(0x3F, s->handle, &last, 1) != 1 || last != CTRL_Z) return;
    if (DosSeekHandle(s->handle, end - 1, STREAM_SEEK_SET) >= 0)
        DosTransfer(0x40, s->handle, &last, 0);  // a zero-byte write truncates
}

// ---- streams ---------------------------------------------------------------

Stream* StreamOpen(const char* path, const char* mode, uint16_t sharing) {
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        dosLastError = DOSERR_INVALID_ACCESS;
        return 0;
    }
    bool plus = strchr(mode + 1, '+') != 0;
    bool binary = strchr(mode + 1, 'b') != 0;
    uint8_t flags = mode[0] == 'r' ? SF_READ : mode[0] == 'w' ? SF_WRITE : SF_WRITE | SF_APPEND;
    if (plus) flags |= SF_READ | SF_WRITE;
    if (!binary) flags |= SF_TEXT;
    uint8_t access = (flags & SF_READ) && (flags & SF_WRITE) ? 2 : (flags & SF_WRITE) ? 1 : 0;
    uint8_t openMode = (uint8_t)(access | (sharing & 0x70));

    Stream* s = FreeSlot();
    if (!s) {
        dosLastError = DOSERR_TOO_MANY_OPEN;
        return 0;
    }
    int h;
    if (mode[0] == 'w') {
        h = CreateShared(path, openMode);
    } else {
        // A text append asks for read access too, to look for a final Ctrl-Z.
        bool probe = mode[0] == 'a' && (flags & SF_TEXT) && access == 1;
        h = DosOpenHandle(path, probe ? (uint8_t)((openMode & 0xF8) | 2) : openMode);
        if (h < 0 && probe && dosLastError != DOSERR_FILE_NOT_FOUND) h = DosOpenHandle(path, openMode);
        if (h < 0 && mode[0] == 'a' && dosLastError == DOSERR_FILE_NOT_FOUND)
            h = CreateMissing(path, openMode);
    }
    if (h < 0) return 0;

    GiveBackBuffer(s);   // a slot left open by a run that never closed it
    memset(s, 0, sizeof *s);
    s->handle = (uint16_t)h;
    s->inUse = 1;
    s->flags = flags;
    s->state = SS_IDLE;
    if (flags & SF_APPEND) {
        if (flags & SF_TEXT) DropTrailingCtrlZ(s);
        int32_t end = DosSeekHandle(s->handle, 0, STREAM_SEEK_END);
        s->dosPos = end < 0 ? 0 : end;
    }
    return s;
}

int StreamClose(Stream* s) {
    if (!s || !s->inUse) {
        dosLastError = DOSERR_ACCESS_DENIED;
        return -1;
    }
    bool ok = FlushWrites(s);
    if (s == &stdoutStream) return ok ? 0 : -1;
    if (!DosCloseHandle(s->handle)) ok = false;
    GiveBackBuffer(s);
    s->inUse = 0;
    return ok ? 0 : -1;
}

void StreamCloseAll() {
    for (int i = 0; i < STREAM_SLOTS; ++i)
        if (streams[i].inUse) StreamClose(&streams[i]);
}

void StreamFlushAll() {
    for (int i = 0; i < STREAM_SLOTS; ++i)
        if (streams[i].inUse) FlushWrites(&streams[i]);
    FlushWrites(&stdoutStream);
}

int StreamLastError() { return dosLastError; }

uint16_t StreamRead(void* buffer, uint16_t size, uint16_t count, Stream* s) {
    uint32_t total = (uint32_t)size * count;
    if (total == 0 || !buffer || !EnterReading(s)) return 0;
    uint8_t* out = (uint8_t*)buffer;
    uint32_t got = 0;
    if (s->flags & SF_TEXT) {
        while (got < total) {
            int c = NextByte(s, false);
            if (c < 0) break;
            out[got++] = (uint8_t)c;
        }
        return (uint16_t)(got / size);
    }
    uint16_t buffered = (uint16_t)(s->len - s->pos);
    if (buffered > total) buffered = (uint16_t)total;
    if (buffered) memcpy(out, s->buf + s->pos, buffered);
    s->pos = (uint16_t)(s->pos + buffered);
    got = buffered;
    while (got < total) {
        uint32_t want = total - got;
        if (want > DOS_CHUNK) want = DOS_CHUNK;
        int32_t n = DosTransfer(0x3F, s->handle, out + got, (uint16_t)want);
        if (n < 0) {
            SetError(s);
            break;
        }
        s->dosPos += n;
        got += (uint32_t)n;
        if ((uint32_t)n < want) {
            s->flags |= SF_EOF;
            break;
        }
    }
    return (uint16_t)(got / size);
}

uint16_t StreamWrite(const void* buffer, uint16_t size, uint16_t count, Stream* s) {
    uint32_t total = (uint32_t)size * count;
    if (total == 0 || !buffer || !EnterWriting(s)) return 0;
    const uint8_t* in = (const uint8_t*)buffer;
    uint32_t done = 0;
    if (!(s->flags & SF_TEXT)) {
        s->state = SS_IDLE;
        while (done < total) {
            uint32_t chunk = total - done;
            if (chunk > DOS_CHUNK) chunk = DOS_CHUNK;
            int32_t n = DosTransfer(0x40, s->handle, (void*)(in + done), (uint16_t)chunk);
            if (n < 0) {
                SetError(s);
                break;
            }
            s->dosPos += n;
            done += (uint32_t)n;
            if ((uint32_t)n < chunk) {
                dosLastError = DOSERR_DISK_FULL;
                SetError(s);
                break;
            }
        }
        return (uint16_t)(done / size);
    }
    // Text: the source bytes count as done once their CR LF form is written.
    for (uint32_t i = 0; i < total; ++i) {
        uint8_t c = in[i];
        uint16_t need = c == '\n' ? 2 : 1;
        TakeBuffer(s);
        if (s->len + need > BufferSize(s)) {
            if (!FlushWrites(s)) return (uint16_t)(done / size);
            done = i;
            s->state = SS_WRITING;
            TakeBuffer(s);
        }
        if (c == '\n') s->buf[s->len++] = '\r';
        s->buf[s->len++] = (char)c;
    }
    if (!FlushWrites(s)) return (uint16_t)(done / size);
    return count;
}

// The next byte of a line read, left unread; -1 at the end (a Ctrl-Z is
// left for NextByte to find).
static int PeekLineByte(Stream* s) {
    if (s->pos == s->len && !FillBuffer(s)) return -1;
    uint8_t c = (uint8_t)s->buf[s->pos];
    return c == CTRL_Z ? -1 : c;
}

// A CR has ended a line. CRs doubled before the LF (a file converted to CR
// LF twice) and the LF are the same line end; CRs that no LF follows are
// each a line end of their own (a file written with CR alone).
static void TakeRestOfLineEnd(Stream* s) {
    uint16_t more = 0;
    for (; PeekLineByte(s) == '\r'; ++s->pos) more++;
    if (PeekLineByte(s) == '\n') {
        ++s->pos;
        more = 0;
    }
    s->emptyLines = more;
}

char* StreamReadLine(char* buffer, int size, Stream* s) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!EnterReading(s)) return 0;
    if (s->emptyLines) {
        --s->emptyLines;
        return buffer;
    }
    int n = 0;
    bool readAny = false;
    for (;;) {
        int c = NextByte(s, true);
        if (c < 0) break;
        readAny = true;
        if (c == '\n') break;
        if (c == '\r') {
            TakeRestOfLineEnd(s);
            break;
        }
        if (n < size - 1) buffer[n++] = (char)c;
    }
    buffer[n] = 0;
    return readAny ? buffer : 0;
}

int StreamPuts(const char* text, Stream* s) {
    if (!text) return -1;
    uint16_t n = (uint16_t)strlen(text);
    if (n == 0) return EnterWriting(s) ? 0 : -1;
    return StreamWrite(text, 1, n, s) == n ? 0 : -1;
}

static int WriteFormatted(Stream* s, const char* format, va_list ap) {
    char text[PRINTF_BUFFER];
    int n = vsnprintf(text, sizeof text, format, ap);
    if (n < 0) return -1;
    if (n >= (int)sizeof text) n = (int)sizeof text - 1;
    if (n == 0) return 0;
    return StreamWrite(text, 1, (uint16_t)n, s) == n ? n : -1;
}

int StreamPrintf(Stream* s, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = WriteFormatted(s, format, ap);
    va_end(ap);
    return n;
}

int StreamFlush(Stream* s) {
    if (!s) {
        StreamFlushAll();
        return 0;
    }
    if (!s->inUse) return -1;
    return FlushWrites(s) ? 0 : -1;
}

static void DosCommitHandle(uint16_t handle) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x6800;
    r.ebx = handle;
    DosCall(&r);
}

int StreamCommit(Stream* s) {
    if (!s || !s->inUse) return -1;
    if (!FlushWrites(s)) return -1;
    if (DosSeekHandle(s->handle, 0, STREAM_SEEK_CUR) < 0) {
        SetError(s);
        return -1;
    }
    DosCommitHandle(s->handle);
    return 0;
}

int StreamSeek(Stream* s, int32_t offset, int whence) {
    if (!s || !s->inUse || whence < STREAM_SEEK_SET || whence > STREAM_SEEK_END) {
        dosLastError = DOSERR_INVALID_ACCESS;
        return -1;
    }
    if (whence == STREAM_SEEK_CUR) {
        offset += StreamTell(s);
        whence = STREAM_SEEK_SET;
    }
    if (!FlushWrites(s)) return -1;
    s->state = SS_IDLE;
    s->pos = 0;
    s->len = 0;
    GiveBackBuffer(s);
    int32_t at = DosSeekHandle(s->handle, offset, (uint8_t)whence);
    if (at < 0) {
        SetError(s);
        return -1;
    }
    s->dosPos = at;
    s->flags &= (uint8_t)~(SF_EOF | SF_CTRL_Z);
    s->emptyLines = 0;
    return 0;
}

int32_t StreamTell(Stream* s) {
    if (!s || !s->inUse) return -1;
    if (s->state == SS_READING) return s->dosPos - (s->len - s->pos);
    if (s->state == SS_WRITING) return s->dosPos + s->len;
    return s->dosPos;
}

int StreamEof(Stream* s) { return s && (s->flags & SF_EOF) && !s->emptyLines ? 1 : 0; }
int StreamError(Stream* s) { return !s || (s->flags & SF_ERROR) ? 1 : 0; }
uint16_t StreamHandle(Stream* s) { return s ? s->handle : 0xFFFF; }

// ---- console ---------------------------------------------------------------

Stream* StreamStdout() { return &stdoutStream; }

int ConPrintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = WriteFormatted(&stdoutStream, format, ap);
    va_end(ap);
    return n;
}

int ConPuts(const char* text) { return StreamPuts(text, &stdoutStream); }
