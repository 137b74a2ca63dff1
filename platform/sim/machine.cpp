// The simulated PC's core: memory, clock, dispatch of interrupts and ports,
// interrupt delivery, environment, spawn and exit.
#include "platform/sim/sim.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/dosmem.h"
#include "platform/sim/ems.h"
#include "platform/sim/xms.h"
#include "platform/sim/devices.h"
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

uint8_t memory[0x110000];

struct Event {
    uint64_t atUs;
    uint64_t order;
    void (*fn)(void*);
    void* ctx;
};

struct Core {
    uint64_t nowUs;
    bool realTime;
    uint64_t realBaseNs;
    uint32_t timeScale;   // real-time mode: virtual microseconds per host microsecond
    uint32_t pollCostUs;
    uint32_t idleRun;
    int wallYear, wallMonth, wallDay, wallHour, wallMinute, wallSecond;
    bool interruptFlag;
    uint64_t disabledSinceUs;     // when the interrupt flag was last cleared
    bool inInterrupt;
    uint64_t eventOrder;
    uint32_t irqBodyCalls;
    uint32_t os2Releases;
    uint32_t halts;
    uint32_t wakeups;             // interrupts taken: each ends a halt
    bool biosIrqPending;          // the keyboard's, raised while interrupts were off
    uint32_t lostWakeups;
    bool lostWakeupFatal;
    bool (*inputWaiting)();
    bool tracing;
    void (*irqBody)();
    int (*pendingVector)();
    void (*acknowledge)(int);
    int (*spawnHook)(const char*, const char*, int*);
    uint16_t stubUart;            // the entry serves this UART itself; 0: the body
    uint8_t stubSlavePic;
    std::string stubRing;
    uint16_t stubLost;
    void (*exitHook)(int);
};

Core core;
std::vector<Event> events;
std::vector<SimTraceEntry> trace;
std::vector<void (*)()> exitRoutines;
std::vector<void (*)()> idleHooks;
std::map<std::string, std::string> environment;
std::map<uint32_t, SimIntHandler> farEntries;

// The receive handler's entry lies in the resident part of the program's
// block (dosmem.h), so that a vector into given-back memory shows.
const uint16_t kIrqEntrySegment = SIM_DOOR_PSP + 0x10;
const uint16_t kIrqEntryOffset = 0x0040;
const uint32_t kTicksPerDayTimes = 1573040;  // BIOS ticks in 24 hours

uint64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

uint64_t StartOfDayUs() {
    return ((uint64_t)core.wallHour * 3600 + core.wallMinute * 60 + core.wallSecond) * 1000000ull;
}

// Rewrites the BIOS tick counter and the midnight flag from the clock.
void UpdateBiosClock() {
    uint64_t sinceMidnightUs = StartOfDayUs() + core.nowUs;
    uint64_t days = sinceMidnightUs / 86400000000ull;
    uint64_t inDayUs = sinceMidnightUs % 86400000000ull;
    uint32_t ticks = (uint32_t)(inDayUs * 1193182ull / 65536ull / 1000000ull);
    if (ticks >= kTicksPerDayTimes) ticks = kTicksPerDayTimes - 1;
    uint8_t* bda = memory + 0x400;
    uint32_t old = bda[0x6C] | (bda[0x6D] << 8) | (bda[0x6E] << 16) | ((uint32_t)bda[0x6F] << 24);
    if (days > 0 && ticks < old) bda[0x70] = 1;
    bda[0x6C] = (uint8_t)ticks;
    bda[0x6D] = (uint8_t)(ticks >> 8);
    bda[0x6E] = (uint8_t)(ticks >> 16);
    bda[0x6F] = (uint8_t)(ticks >> 24);
}

void RunDueEvents() {
    for (;;) {
        size_t best = events.size();
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].atUs > core.nowUs) continue;
            if (best == events.size() || events[i].atUs < events[best].atUs ||
                (events[i].atUs == events[best].atUs && events[i].order < events[best].order))
                best = i;
        }
        if (best == events.size()) return;
        Event e = events[best];
        events.erase(events.begin() + (long)best);
        e.fn(e.ctx);
    }
}

void SyncRealTime() {
    if (!core.realTime) return;
    uint64_t now = (MonotonicNs() - core.realBaseNs) / 1000 * (core.timeScale ? core.timeScale : 1);
    if (now > core.nowUs) core.nowUs = now;
    for (auto hook : idleHooks) hook();
}

void StepTo(uint64_t targetUs) {
    // Stop at each event on the way so that it sees the time it asked for.
    for (;;) {
        uint64_t next = targetUs;
        for (auto& e : events)
            if (e.atUs < next && e.atUs > core.nowUs) next = e.atUs;
        if (next > core.nowUs) core.nowUs = next;
        UpdateBiosClock();
        RunDueEvents();
        SimServiceInterrupts();
        if (core.nowUs >= targetUs) return;
    }
}

uint64_t NextTickUs() {
    uint64_t sinceMidnightUs = StartOfDayUs() + core.nowUs;
    uint64_t tick = sinceMidnightUs * 1193182ull / 65536ull / 1000000ull;
    uint64_t nextUs = ((tick + 1) * 65536ull * 1000000ull + 1193181ull) / 1193182ull;
    return core.nowUs + (nextUs - sinceMidnightUs);
}

void Record(char kind, uint16_t number, uint32_t value, uint32_t bx) {
    if (core.tracing) trace.push_back(SimTraceEntry{kind, number, value, bx});
}

}  // namespace

uint8_t* SimMemory() { return memory; }

void SimReset() {
    memset(memory, 0, sizeof memory);
    bool realTime = core.realTime;
    uint32_t timeScale = core.timeScale ? core.timeScale : 1;
    core = Core();
    core.realTime = realTime;
    core.timeScale = timeScale;
    core.realBaseNs = MonotonicNs();
    core.pollCostUs = 10;
    core.wallYear = 2026;
    core.wallMonth = 12;
    core.wallDay = 21;
    core.wallHour = 10;
    core.interruptFlag = true;
    core.lostWakeupFatal = true;
    events.clear();
    trace.clear();
    exitRoutines.clear();
    environment.clear();
    farEntries.clear();
    environment["COMSPEC"] = "C:\\COMMAND.COM";
    environment["PATH"] = "C:\\DOS";
    UpdateBiosClock();
    // The devices, in an order that matters: the interrupt controllers
    // before the UARTs, whose reset sets the controllers' input lines; the
    // FOSSIL driver on top of the UARTs.
    SimBiosReset();
    SimWindowsReset();
    SimDosReset();
    SimDosMemReset();
    SimXmsReset();
    SimEmsReset();
    SimPicReset();
    SimUartReset();
    SimFossilReset();
}

uint64_t SimNowUs() {
    SyncRealTime();
    return core.nowUs;
}

void SimAdvanceUs(uint64_t us) {
    if (core.realTime) {
        uint64_t target = SimNowUs() + us;
        while (SimNowUs() < target) {
            usleep(us > 2000 ? 1000 : 100);
            UpdateBiosClock();
            RunDueEvents();
            SimServiceInterrupts();
        }
        UpdateBiosClock();
        return;
    }
    StepTo(core.nowUs + us);
}

void SimSetRealTime(bool realTime) {
    if (!core.timeScale) core.timeScale = 1;
    core.realTime = realTime;
    core.realBaseNs = MonotonicNs() - core.nowUs * 1000 / core.timeScale;
}

void SimSetTimeScale(uint32_t scale) {
    SyncRealTime();
    core.timeScale = scale ? scale : 1;
    core.realBaseNs = MonotonicNs() - core.nowUs * 1000 / core.timeScale;
}

bool SimRealTime() { return core.realTime; }

void SimSetWallClock(int year, int month, int day, int hour, int minute, int second) {
    core.wallYear = year;
    core.wallMonth = month;
    core.wallDay = day;
    core.wallHour = hour;
    core.wallMinute = minute;
    core.wallSecond = second;
    // The clock is set as of now: the start-of-run time is the given time
    // less the time already run, moving the date back across midnights.
    uint64_t now = core.nowUs;
    uint64_t startUs = ((uint64_t)hour * 3600 + minute * 60 + second) * 1000000ull;
    memory[0x470] = 0;
    int64_t shifted = (int64_t)startUs - (int64_t)now;
    while (shifted < 0) {
        shifted += 86400000000ll;
        // Move the date back one day so that date + time stays right.
        if (--core.wallDay < 1) {
            if (--core.wallMonth < 1) {
                core.wallMonth = 12;
                --core.wallYear;
            }
            core.wallDay = DaysInMonth(core.wallYear, core.wallMonth);
        }
    }
    uint64_t s = (uint64_t)shifted / 1000000ull;
    core.wallHour = (int)(s / 3600);
    core.wallMinute = (int)(s / 60 % 60);
    core.wallSecond = (int)(s % 60);
    memset(memory + 0x46C, 0, 4);
    UpdateBiosClock();
}

void SimWallClock(int* year, int* month, int* day, int* hour, int* minute, int* second,
                  int* hundredths) {
    uint64_t total = StartOfDayUs() + SimNowUs();
    uint64_t days = total / 86400000000ull;
    uint64_t inDay = total % 86400000000ull;
    int y = core.wallYear, m = core.wallMonth, d = core.wallDay;
    for (uint64_t i = 0; i < days; ++i) {
        if (++d > DaysInMonth(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    *year = y;
    *month = m;
    *day = d;
    uint64_t s = inDay / 1000000ull;
    *hour = (int)(s / 3600);
    *minute = (int)(s / 60 % 60);
    *second = (int)(s % 60);
    *hundredths = (int)(inDay % 1000000ull / 10000ull);
}

void SimSetPollCostUs(uint32_t us) { core.pollCostUs = us; }

// A real PC with interrupts off for a second has lost its clock ticks, its
// keyboard and its serial bytes: a driver loop that gets there is a hang,
// and the model says so instead of spinning for ever.
static void FailIfFrozen() {
    if (core.interruptFlag || core.nowUs - core.disabledSinceUs <= 1000000) return;
    fprintf(stderr, "simulated PC: interrupts disabled for more than a second, the machine is frozen\n");
    fflush(stderr);
    abort();
}

void SimPoll() {
    if (core.realTime) {
        SyncRealTime();
        UpdateBiosClock();
        RunDueEvents();
        SimServiceInterrupts();
        return;
    }
    if (core.inInterrupt) return;
    FailIfFrozen();
    StepTo(core.nowUs + core.pollCostUs);
}

void SimIdlePoll() {
    if (core.realTime) {
        usleep(200);
        SimPoll();
        return;
    }
    // A program that keeps polling finds what comes as it comes: the clock
    // runs on to the next event (a byte on the line, a key) or tick.
    if (++core.idleRun >= 64) {
        core.idleRun = 0;
        uint64_t next = NextTickUs();
        for (auto& e : events)
            if (e.atUs > core.nowUs && e.atUs < next) next = e.atUs;
        StepTo(next);
    }
}

void SimNoteActivity() { core.idleRun = 0; }

void SimWaitForInterrupt() {
    if (core.realTime) {
        usleep(1000);
        SimPoll();
        return;
    }
    StepTo(NextTickUs());
}

void SimSchedule(uint64_t atUs, void (*fn)(void*), void* ctx) {
    events.push_back(Event{atUs, core.eventOrder++, fn, ctx});
}

void SimAddIdleHook(void (*hook)()) { idleHooks.push_back(hook); }

bool SimInterruptFlag() { return core.interruptFlag; }

void SimSetInterruptController(int (*pendingVector)(), void (*acknowledge)(int)) {
    core.pendingVector = pendingVector;
    core.acknowledge = acknowledge;
}

void SimServiceInterrupts() {
    if (!core.pendingVector || core.inInterrupt) return;
    for (int guard = 0; guard < 4096 && core.interruptFlag; ++guard) {
        int vector = core.pendingVector();
        if (vector < 0) return;
        if (core.acknowledge) core.acknowledge(vector);
        SimDeliverInterrupt((uint8_t)vector);
    }
}

// The entry's own service while the program is out: the UART's bytes into
// the entry's ring, RTS down once it is nearly full (full: dropped and
// counted), then the end of the interrupt.
void StubService() {
    PortIn((uint16_t)(core.stubUart + 2));
    for (int n = 0; n < 32 && (PortIn((uint16_t)(core.stubUart + 5)) & 1); ++n) {
        uint8_t c = PortIn(core.stubUart);
        if (core.stubRing.size() >= IRQ_STUB_RING) {
            if (core.stubLost != 0xFFFF) ++core.stubLost;
            continue;
        }
        core.stubRing += (char)c;
        if (core.stubRing.size() >= IRQ_STUB_RTS_AT) {
            uint16_t mcr = (uint16_t)(core.stubUart + 4);
            PortOut(mcr, (uint8_t)(PortIn(mcr) & ~0x02));
        }
    }
    if (core.stubSlavePic) PortOut(0xA0, 0x20);
    PortOut(0x20, 0x20);
}

void SimDeliverInterrupt(uint8_t vector) {
    ++core.wakeups;   // an interrupt nobody hooked (a BIOS iret) also ends a halt
    uint32_t target = VectorGet(vector);
    if (target == IrqEntryAddress() && core.stubUart) {
        bool savedFlag = core.interruptFlag;
        core.interruptFlag = false;
        core.inInterrupt = true;
        StubService();
        core.inInterrupt = false;
        core.interruptFlag = savedFlag;
        return;
    }
    if (target != IrqEntryAddress() || !core.irqBody) return;
    bool savedFlag = core.interruptFlag;
    core.interruptFlag = false;
    core.inInterrupt = true;
    ++core.irqBodyCalls;
    core.irqBody();
    core.inInterrupt = false;
    core.interruptFlag = savedFlag;
}

uint32_t SimIrqBodyCalls() { return core.irqBodyCalls; }

void SimTraceEnable(bool on) { core.tracing = on; }

const SimTraceEntry* SimTrace(int* count) {
    *count = (int)trace.size();
    return trace.data();
}

void SimTraceClear() { trace.clear(); }

void SimSetEnv(const char* name, const char* value) {
    if (value)
        environment[name] = value;
    else
        environment.erase(name);
}

void SimSetSpawnHook(int (*hook)(const char*, const char*, int*)) { core.spawnHook = hook; }
void SimSetExitHook(void (*hook)(int)) { core.exitHook = hook; }
uint32_t SimOs2Releases() { return core.os2Releases; }
uint32_t SimHalts() { return core.halts; }

// ---- the platform seam on the simulated PC -------------------------------

void SimAddFarEntry(uint32_t segOffset, SimIntHandler handler) { farEntries[segOffset] = handler; }

void CpuRegsClear(CpuRegs* regs) { memset(regs, 0, sizeof *regs); }

// The one service behind each software interrupt, in the model of the
// device that owns it; 0: nothing answers (the registers come back as they
// went in).
SimIntHandler ServiceOf(uint8_t number) {
    switch (number) {
    case 0x10: return SimBiosVideo;
    case 0x14: return SimFossilService;
    case 0x15: return SimBiosSystem;
    case 0x16: return SimBiosKeyboard;
    case 0x21: return SimDosServices;
    case 0x2F: return SimMultiplex;
    case 0x67: return SimEmsService;
    default: return nullptr;
    }
}

// The one owner of each port range; unowned ports read FFh and ignore writes.
struct PortRange {
    uint16_t first, last;
    uint8_t (*in)(uint16_t port);
    void (*out)(uint16_t port, uint8_t value);
};

const PortRange kPorts[] = {
    {0x020, 0x021, SimPicPortIn, SimPicPortOut},
    {0x0A0, 0x0A1, SimPicPortIn, SimPicPortOut},
    {0x2E8, 0x2EF, SimUartPortIn, SimUartPortOut},
    {0x2F8, 0x2FF, SimUartPortIn, SimUartPortOut},
    {0x3BA, 0x3BA, SimVideoPortIn, SimVideoPortOut},
    {0x3D8, 0x3DA, SimVideoPortIn, SimVideoPortOut},
    {0x3E8, 0x3EF, SimUartPortIn, SimUartPortOut},
    {0x3F8, 0x3FF, SimUartPortIn, SimUartPortOut},
};

const PortRange* OwnerOf(uint16_t port) {
    for (const PortRange& r : kPorts)
        if (port >= r.first && port <= r.last) return &r;
    return nullptr;
}

void CpuFarCall(uint32_t segOffset, CpuRegs* regs) {
    Record('F', (uint16_t)(segOffset >> 16), regs->eax & 0xFFFF, regs->ebx & 0xFFFF);
    SimPoll();
    auto it = farEntries.find(segOffset);
    // Nothing there: a far call into empty memory, which the test sees as
    // registers coming back unchanged.
    if (it != farEntries.end()) it->second(regs);
}

void CpuInterrupt(uint8_t number, CpuRegs* regs) {
    Record('I', number, regs->eax & 0xFFFF, regs->ebx & 0xFFFF);
    SimPoll();
    if (SimIntHandler service = ServiceOf(number)) service(regs);
}

uint8_t PortIn(uint16_t port) {
    SimPoll();
    const PortRange* owner = OwnerOf(port);
    uint8_t value = owner ? owner->in(port) : 0xFF;
    Record('i', port, value, 0);
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    Record('o', port, value, 0);
    if (const PortRange* owner = OwnerOf(port)) owner->out(port, value);
    SimServiceInterrupts();
}

void CpuDisableInterrupts() {
    if (core.interruptFlag) core.disabledSinceUs = core.nowUs;
    core.interruptFlag = false;
}

void CpuEnableInterrupts() {
    core.interruptFlag = true;
    if (core.biosIrqPending && !core.inInterrupt) {
        core.biosIrqPending = false;
        ++core.wakeups;
    }
    SimServiceInterrupts();
}

bool CpuInterruptsEnabled() { return core.interruptFlag; }

uint32_t VectorGet(uint8_t number) {
    uint8_t* p = memory + number * 4;
    uint16_t off = (uint16_t)(p[0] | (p[1] << 8));
    uint16_t seg = (uint16_t)(p[2] | (p[3] << 8));
    return ((uint32_t)seg << 16) | off;
}

void VectorSet(uint8_t number, uint32_t segOffset) {
    uint8_t* p = memory + number * 4;
    p[0] = (uint8_t)segOffset;
    p[1] = (uint8_t)(segOffset >> 8);
    p[2] = (uint8_t)(segOffset >> 16);
    p[3] = (uint8_t)(segOffset >> 24);
}

void IrqSetBody(void (*body)()) { core.irqBody = body; }

void IrqStubStart(uint16_t uartBase, uint8_t slavePic) {
    core.stubUart = uartBase;
    core.stubSlavePic = slavePic;
    core.stubRing.clear();
    core.stubLost = 0;
}

uint16_t IrqStubStop(uint16_t* lost) {
    core.stubUart = 0;
    *lost = core.stubLost;
    return (uint16_t)core.stubRing.size();
}

uint8_t IrqStubKept(uint16_t index) { return index < core.stubRing.size() ? (uint8_t)core.stubRing[index] : 0; }

uint32_t IrqEntryAddress() { return ((uint32_t)kIrqEntrySegment << 16) | kIrqEntryOffset; }

uint8_t FarRead8(uint16_t segment, uint16_t offset) { return memory[SimLinear(segment, offset)]; }

uint16_t FarRead16(uint16_t segment, uint16_t offset) {
    uint32_t a = SimLinear(segment, offset);
    return (uint16_t)(memory[a] | (memory[a + 1] << 8));
}

uint32_t FarRead32(uint16_t segment, uint16_t offset) {
    uint32_t a = SimLinear(segment, offset);
    return memory[a] | (memory[a + 1] << 8) | (memory[a + 2] << 16) | ((uint32_t)memory[a + 3] << 24);
}

void FarWrite8(uint16_t segment, uint16_t offset, uint8_t value) {
    memory[SimLinear(segment, offset)] = value;
}

void FarWrite16(uint16_t segment, uint16_t offset, uint16_t value) {
    uint32_t a = SimLinear(segment, offset);
    memory[a] = (uint8_t)value;
    memory[a + 1] = (uint8_t)(value >> 8);
}

void FarReadBlock(uint16_t segment, uint16_t offset, void* dst, uint16_t count) {
    memcpy(dst, memory + SimLinear(segment, offset), count);
}

void FarWriteBlock(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
    memcpy(memory + SimLinear(segment, offset), src, count);
}

void FarMoveDown(uint16_t segment, uint16_t from, uint16_t to, uint16_t count) {
    uint8_t* base = memory + SimLinear(segment, 0);
    for (uint16_t i = 0; i < count; ++i) base[(uint16_t)(to + i)] = base[(uint16_t)(from + i)];
}

void FarFill16(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) FarWrite16(segment, (uint16_t)(offset + 2 * i), value);
}

void FarCopy(uint16_t toSegment, uint16_t toOffset, uint16_t fromSegment, uint16_t fromOffset,
             uint16_t count) {
    memmove(memory + SimLinear(toSegment, toOffset), memory + SimLinear(fromSegment, fromOffset), count);
}

uint32_t BiosTicks() {
    SimPoll();
    return FarRead32(0x40, 0x6C);
}

namespace {

// A wake-up the program slept through: it halted although what it waits
// for had already come. On a real PC it sleeps on to the next interrupt,
// the timer tick at the latest; here that is a fault of the program.
void NoteLostWakeup(const char* what) {
    ++core.lostWakeups;
    if (!core.lostWakeupFatal) return;
    fprintf(stderr, "simulated PC: HLT with %s already waiting: the program sleeps past it\n", what);
    fflush(stderr);
    abort();
}

bool InputAlreadyWaiting() {
    return (SimKeysQueued() > 0 && !core.biosIrqPending) || (core.inputWaiting && core.inputWaiting());
}

// The instructions between the program's last look at its input and the
// HLT. With the interrupt flag clear (CLI before the look) an interrupt
// that comes there stays pending and ends the halt at once, as STI; HLT
// does. With it set nothing keeps the interrupt out of them: the model
// takes the worst case, the next interrupt before the tick coming right
// there, so that a program that looks with interrupts enabled is caught
// whenever input comes before the tick, not only by chance.
void CheckBeforeHalt() {
    if (InputAlreadyWaiting()) return NoteLostWakeup("input");
    if (!core.interruptFlag) return StepTo(core.nowUs + core.pollCostUs);
    uint32_t wakeups = core.wakeups;
    uint64_t beforeTickUs = NextTickUs() - 1;
    while (core.wakeups == wakeups && core.nowUs < beforeTickUs) {
        uint64_t next = beforeTickUs;
        for (auto& e : events)
            if (e.atUs > core.nowUs && e.atUs < next) next = e.atUs;
        StepTo(next);
    }
    if (InputAlreadyWaiting()) NoteLostWakeup("input that came after the look");
}

// STI; HLT: interrupts on, then asleep until one is taken; the timer's
// tick is one.
void HaltUntilInterrupt() {
    uint32_t wakeups = core.wakeups;
    core.interruptFlag = true;
    if (core.biosIrqPending) {
        core.biosIrqPending = false;
        ++core.wakeups;
    }
    SimServiceInterrupts();
    if (core.realTime) {
        uint32_t tick = FarRead32(0x40, 0x6C);
        while (core.wakeups == wakeups && FarRead32(0x40, 0x6C) == tick) {
            usleep(500);
            SimPoll();
        }
        return;
    }
    uint64_t tickUs = NextTickUs();
    while (core.wakeups == wakeups && core.nowUs < tickUs) {
        uint64_t next = tickUs;
        for (auto& e : events)
            if (e.atUs > core.nowUs && e.atUs < next) next = e.atUs;
        core.nowUs = next;
        UpdateBiosClock();
        RunDueEvents();
        SimServiceInterrupts();
    }
}

}  // namespace

void SimNoteBiosInterrupt() {
    if (core.interruptFlag && !core.inInterrupt)
        ++core.wakeups;
    else
        core.biosIrqPending = true;
}

void SimSetInputWaiting(bool (*waiting)()) { core.inputWaiting = waiting; }
void SimSetLostWakeupFatal(bool fatal) { core.lostWakeupFatal = fatal; }
uint32_t SimLostWakeups() { return core.lostWakeups; }

void CpuHalt() {
    ++core.halts;
    if (!core.realTime) CheckBeforeHalt();
    HaltUntilInterrupt();
}

// OS/2 takes this for a release of the time slice, given back when the
// DOS session is next scheduled, not for a wait on the program's input.
void CpuHaltOs2Release() {
    ++core.os2Releases;
    HaltUntilInterrupt();
}

void DelayMs(uint32_t milliseconds) { SimAdvanceUs((uint64_t)milliseconds * 1000); }

void DelaySeconds(uint16_t seconds) { SimAdvanceUs((uint64_t)seconds * 1000000); }

const char* PlatGetEnv(const char* name) {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
}

bool PlatImageLayout(PlatImage* image) {
    if (!SimDosSwappable()) return false;
    image->psp = SIM_DOOR_PSP;
    image->blockParas = SimDosBlockParas(SIM_DOOR_PSP);
    image->residentParas = SimDosResidentParas();
    return true;
}

// The simulated program hooks no processor faults.
void PlatVectorsRelease() {}
void PlatVectorsRehook() {}

int PlatSpawn(const char* path, const char* tail, int* dosError) {
    SimDosNoteSpawn();
    if (core.spawnHook) return core.spawnHook(path, tail, dosError);
    *dosError = DOSERR_FILE_NOT_FOUND;
    return -1;
}

void PlatAtExit(void (*routine)()) { exitRoutines.push_back(routine); }

void PlatExit(int code) {
    while (!exitRoutines.empty()) {
        void (*routine)() = exitRoutines.back();
        exitRoutines.pop_back();
        routine();
    }
    StreamFlushAll();
    SimEndProcess(code);
}

void SimEndProcess(int code) {
    SimDosPublishAll();  // DOS closes the program's handles
    if (core.exitHook) core.exitHook(code);
    // The simulated PC's own statics are destroyed in no fixed order against
    // the door's global objects, whose destructors would reach the machine
    // through them; the exit routines above have already closed the files.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}
