// The simulated PC's core: one MB of memory, one clock, and the dispatch of
// software interrupts and I/O ports to the device models (bios.cpp, dos.cpp,
// pic.cpp, uart.cpp, fossil.cpp, tcpline.cpp). This directory is the machine
// only and includes nothing above platform/; whole-program runs for tests
// are in runner/, the demo's terminal front end in frontend/. Host code: the
// models may use the C++ standard library freely; the door above platform/
// never includes this.
#ifndef PLATFORM_SIM_SIM_H
#define PLATFORM_SIM_SIM_H

#include "platform/platform.h"
#include <stdint.h>

// ---- memory -------------------------------------------------------------
uint8_t* SimMemory();                              // 1 MB + 64 KB of wrap room
inline uint32_t SimLinear(uint16_t seg, uint16_t off) { return ((uint32_t)seg << 4) + off; }

// ---- reset --------------------------------------------------------------
// Puts the whole machine in its power-on state: memory cleared, BIOS data
// area and vector table set up, clock at its default date, every device
// model reset, exit routines and the trace cleared.
void SimReset();

// ---- clock --------------------------------------------------------------
// One clock drives the time of day, the date, the BIOS tick counter and
// every wait. Virtual by default: polling moves it forward a little, waits
// and halts jump it forward. In real-time mode (the interactive run) it
// follows the host's monotonic clock.
uint64_t SimNowUs();                               // microseconds since reset
void SimAdvanceUs(uint64_t us);                    // runs due events on the way
void SimSetRealTime(bool realTime);
bool SimRealTime();
// Real-time mode at `scale` times the host's pace (1 by default; kept
// across resets): processes on one installation still meet at the same
// moments, and a one-second wait takes 1/scale of a second.
void SimSetTimeScale(uint32_t scale);
// The wall clock at reset time; the default is 2026-12-21 10:00:00.
void SimSetWallClock(int year, int month, int day, int hour, int minute, int second);
void SimWallClock(int* year, int* month, int* day, int* hour, int* minute,
                  int* second, int* hundredths);
// Cost of one poll (an interrupt call, a port access, a tick read) in
// virtual time.
void SimSetPollCostUs(uint32_t us);
void SimPoll();
// Called by a model that answered "nothing yet" (no key, no byte): after a
// run of such answers the clock jumps to the next event or the next tick.
void SimIdlePoll();
void SimNoteActivity();
// Jumps the clock to the next timer tick, running the events on the way:
// a polling loop that finds nothing again and again looks next at the tick
// (CpuHalt, below, wakes on the first interrupt instead).
void SimWaitForInterrupt();

// Events: fn(ctx) runs once the clock reaches atUs.
void SimSchedule(uint64_t atUs, void (*fn)(void* ctx), void* ctx);
// Called on every poll in real-time mode (front end keyboard, TCP bridge).
void SimAddIdleHook(void (*hook)());

// ---- software interrupts and ports --------------------------------------
// Each software interrupt and each port range has one service, in the model
// of the device that owns it (machine.cpp's ServiceOf and kPorts; int 21h's
// functions in the DOS model, int 2Fh's programs in its multiplex). A
// service returns true when it served the call; an unserved interrupt
// returns the registers as they came in.
typedef bool (*SimIntHandler)(CpuRegs* regs);
// A driver entered with a far call (CpuFarCall) at segOffset. SimReset
// forgets them; a model adds its own at each reset.
void SimAddFarEntry(uint32_t segOffset, SimIntHandler handler);

// ---- hardware interrupts ------------------------------------------------
bool SimInterruptFlag();
// The interrupt controller model tells the core which vector is pending
// (or -1) and is told when the CPU takes it.
void SimSetInterruptController(int (*pendingVector)(), void (*acknowledge)(int vector));
// Delivers pending interrupts while the interrupt flag is set; called by the
// core after every port write, interrupt enable and clock step.
void SimServiceInterrupts();
// Calls what the vector points at: the door's IRQ body when it holds
// IrqEntryAddress(), else nothing (a BIOS iret). Interrupt flag clear inside.
void SimDeliverInterrupt(uint8_t vector);
uint32_t SimIrqBodyCalls();

// ---- trace --------------------------------------------------------------
// Every port access and software interrupt can be recorded for assertions.
struct SimTraceEntry {
    char kind;          // 'i' port in, 'o' port out, 'I' software interrupt, 'F' far call
    uint16_t number;    // port, interrupt number, or a far call's segment
    uint32_t value;     // byte read or written, or AX on entry
    uint32_t bx;        // BX on entry of an interrupt
};
void SimTraceEnable(bool on);
const SimTraceEntry* SimTrace(int* count);
void SimTraceClear();

// ---- program environment, spawn and exit --------------------------------
void SimSetEnv(const char* name, const char* value);  // value 0 removes
// What a spawned program does: the hook gets path and tail and returns the
// exit code, or -1 with *dosError set. Default: file not found (2).
void SimSetSpawnHook(int (*hook)(const char* path, const char* tail, int* dosError));
// Called by PlatExit after the exit routines, before the process ends.
void SimSetExitHook(void (*hook)(int code));
// The end of the process as DOS makes it, without the program's exit
// routines: handles handed over, the exit hook, then the host process ends.
[[noreturn]] void SimEndProcess(int code);
// Number of CpuHaltOs2Release calls made.
uint32_t SimOs2Releases();

// ---- halts --------------------------------------------------------------
// CpuHalt is STI; HLT: the interrupt flag goes on, an interrupt already
// pending is taken at once and ends the halt, else the clock runs on to
// the first interrupt taken (a byte through the UART and the controller,
// a key) or the next timer tick. A halt that sleeps past input that has
// already come is a lost wake-up: a key in the BIOS buffer whose interrupt
// was taken, or input that the test's probe says is waiting (the
// program's own buffers, filled by its handler). A program that halts with
// interrupts still enabled from its look is given the worst case: the next
// interrupt before the tick comes between its look and the HLT. A lost
// wake-up aborts the program with a message by default, as a hang on a
// real PC would show; tests of the check count them instead.
uint32_t SimHalts();
void SimSetInputWaiting(bool (*waiting)());        // 0: no probe (the default)
void SimSetLostWakeupFatal(bool fatal);            // true after reset
uint32_t SimLostWakeups();
// A device whose interrupt the BIOS serves itself (the keyboard) raised it:
// it ends a halt, at once or once the interrupt flag is set again.
void SimNoteBiosInterrupt();

#endif
