// The simulated expanded-memory manager on int 67h.
#include "platform/sim/ems.h"

#include "platform/sim/devices.h"

#include "platform/sim/sim.h"

#include <string.h>

#include <map>
#include <vector>

namespace {

// Serves int 67h from page data held outside simulated memory, copying 16 KB pages in and out of
// the four windows of the frame. Int67 counts each call, applies an injected failure if one is
// due, then dispatches on AH. Programs write to the frame directly, so a page's stored copy can be
// out of date until WriteBackFrame runs, which is why both mapping paths call it before loading a
// window. SimEmsReset puts the state back to its defaults and then installs the driver header and
// vector.
enum { kPage = 16384, kPhysicalPages = 4 };

struct Mapping {
    uint16_t handle = 0;   // 0: nothing mapped
    uint16_t page = 0;
};

struct EmsState {
    bool present = true;
    uint16_t pages = 512;
    std::map<uint16_t, std::vector<uint8_t>> handles;   // each a run of pages
    // Starts at 1 because handle 0 marks an empty window.
    uint16_t nextHandle = 1;
    Mapping frame[kPhysicalPages];
    // The frame's mapping saved by 47h, one for each handle that saved it.
    std::map<uint16_t, std::vector<Mapping>> saved;
    // Calls, countdowns and errors are indexed directly by the function number in AH.
    uint32_t calls[256] = {};
    uint32_t failAt[256] = {};
    uint8_t failError[256] = {};
};

EmsState ems;

uint8_t* FramePage(int physical) { return SimMemory() + SimLinear(SIM_EMS_FRAME, 0) + physical * kPage; }

void SetAh(CpuRegs* r, uint8_t ah) { r->eax = (r->eax & 0xFFFF00FFu) | ((uint32_t)ah << 8); }
void SetBx(CpuRegs* r, uint16_t v) { r->ebx = (r->ebx & 0xFFFF0000u) | v; }
void SetDx(CpuRegs* r, uint16_t v) { r->edx = (r->edx & 0xFFFF0000u) | v; }

uint16_t PagesUsed() {
    size_t n = 0;
    for (auto& h : ems.handles) n += h.second.size() / kPage;
    return (uint16_t)n;
}

// What the frame holds goes back to the pages mapped there, so that a page
// mapped anew shows what was last written to it through any window.
void WriteBackFrame() {
    // Windows go back in ascending order, so if one page is in windows 0 and 3, the bytes from
    // window 3 are the ones kept.
    for (int physical = 0; physical < kPhysicalPages; ++physical) {
        Mapping& m = ems.frame[physical];
        auto it = ems.handles.find(m.handle);
        if (m.handle && it != ems.handles.end())
            memcpy(it->second.data() + (size_t)m.page * kPage, FramePage(physical), kPage);
    }
}

// A page of a handle into a physical page, or nothing there (handle 0).
void MapInto(int physical, const Mapping& m) {
    // Cleared first, so a mapping whose handle has since been freed leaves the window empty. A
    // saved map can still name such a handle.
    ems.frame[physical] = Mapping();
    auto it = ems.handles.find(m.handle);
    if (!m.handle || it == ems.handles.end()) return;
    memcpy(FramePage(physical), it->second.data() + (size_t)m.page * kPage, kPage);
    ems.frame[physical] = m;
}

void Map(CpuRegs* r) {
    int physical = RegLow(r->eax);
    uint16_t handle = (uint16_t)r->edx, page = (uint16_t)r->ebx;
    auto it = ems.handles.find(handle);
    if (it == ems.handles.end()) return SetAh(r, 0x83);
    if (physical >= kPhysicalPages) return SetAh(r, 0x8B);
    // Page FFFFh unmaps the window, though DX must still hold a valid handle. Otherwise a handle
    // of 4 pages takes 0 to 3, and 4 gives 8Ah.
    if (page != 0xFFFF && (size_t)page >= it->second.size() / kPage) return SetAh(r, 0x8A);
    // Runs after all the checks, so a refused call changes nothing.
    WriteBackFrame();
    MapInto(physical, page == 0xFFFF ? Mapping() : Mapping{handle, page});
    SetAh(r, 0);
}

void SaveMap(CpuRegs* r) {
    uint16_t handle = (uint16_t)r->edx;
    if (!ems.handles.count(handle)) return SetAh(r, 0x83);
    if (ems.saved.count(handle)) return SetAh(r, 0x8D);
    // Records which pages are mapped in all four windows, whichever handles own them, but not
    // their bytes. The handle in DX is only the key.
    ems.saved[handle] = std::vector<Mapping>(ems.frame, ems.frame + kPhysicalPages);
    SetAh(r, 0);
}

void RestoreMap(CpuRegs* r) {
    uint16_t handle = (uint16_t)r->edx;
    if (!ems.handles.count(handle)) return SetAh(r, 0x83);
    auto it = ems.saved.find(handle);
    if (it == ems.saved.end()) return SetAh(r, 0x8E);
    // All windows are written back before the first is reloaded, since each MapInto overwrites a
    // window and its record.
    WriteBackFrame();
    for (int physical = 0; physical < kPhysicalPages; ++physical) MapInto(physical, it->second[physical]);
    // Frees the slot, so the handle can save again without error 8Dh.
    ems.saved.erase(it);
    SetAh(r, 0);
}

void Allocate(CpuRegs* r) {
    uint16_t want = (uint16_t)r->ebx;
    if (want == 0) return SetAh(r, 0x89);
    if (want > ems.pages) return SetAh(r, 0x87);
    // The subtraction is done in int, so it goes negative if the total was set below what is in
    // use, and the request still fails. With 500 of 512 pages used, asking for 20 gives 88h, while
    // asking for 600 has already given 87h.
    if (want > ems.pages - PagesUsed()) return SetAh(r, 0x88);
    uint16_t h = ems.nextHandle++;
    // New pages hold 5Ah bytes, not zeros.
    ems.handles[h] = std::vector<uint8_t>((size_t)want * kPage, 0x5A);
    SetDx(r, h);
    SetAh(r, 0);
}

void Release(CpuRegs* r) {
    uint16_t handle = (uint16_t)r->edx;
    if (!ems.handles.count(handle)) return SetAh(r, 0x83);
    // Unmaps without writing back, as the pages are about to be discarded.
    for (Mapping& m : ems.frame)
        if (m.handle == handle) m = Mapping();
    ems.handles.erase(handle);
    ems.saved.erase(handle);
    SetAh(r, 0);
}

bool Int67(CpuRegs* r) {
    if (!ems.present) return false;
    uint8_t fn = RegHigh(r->eax);
    // Counted before the injected failure, so failed and undefined calls are included.
    ++ems.calls[fn];
    if (ems.failAt[fn] && --ems.failAt[fn] == 0) {
        SetAh(r, ems.failError[fn]);
        return true;
    }
    switch (fn) {
    case 0x40: SetAh(r, 0); return true;
    case 0x41: SetBx(r, SIM_EMS_FRAME); SetAh(r, 0); return true;
    case 0x42:
        SetBx(r, (uint16_t)(ems.pages - PagesUsed()));
        SetDx(r, ems.pages);
        SetAh(r, 0);
        return true;
    case 0x43: Allocate(r); return true;
    case 0x44: Map(r); return true;
    case 0x45: Release(r); return true;
    case 0x46: r->eax = (r->eax & 0xFFFF0000u) | 0x0040; return true;
    case 0x47: SaveMap(r); return true;
    case 0x48: RestoreMap(r); return true;
    default: SetAh(r, 0x84); return true;   // function not defined
    }
}

void InstallHeader() {
    if (!ems.present) {
        VectorSet(0x67, 0);
        return;
    }
    memcpy(SimMemory() + SimLinear(SIM_EMS_DRIVER, 0x0A), "EMMXXXX0", 8);
    // Segment in the high word, offset 0, so the name is found at offset 0Ah of the vector's
    // segment.
    VectorSet(0x67, (uint32_t)SIM_EMS_DRIVER << 16);
}

}  // namespace

bool SimEmsService(CpuRegs* r) { return Int67(r); }

void SimEmsReset() {
    // Must precede InstallHeader, which reads ems.present.
    ems = EmsState();
    InstallHeader();
}

void SimEmsSetPresent(bool present) {
    ems.present = present;
    // InstallHeader leaves the name alone when the manager is absent, so it is wiped here. Handles
    // and their pages survive the switch.
    if (!present) memset(SimMemory() + SimLinear(SIM_EMS_DRIVER, 0x0A), 0, 8);
    InstallHeader();
}

void SimEmsSetPages(uint16_t pages) { ems.pages = pages; }
int SimEmsHandlesInUse() { return (int)ems.handles.size(); }
uint32_t SimEmsCalls(uint8_t function) { return ems.calls[function]; }

// An error of 0 still intercepts the call: it reports success with nothing done.
void SimEmsFailNth(uint8_t function, uint32_t n, uint8_t error) {
    ems.failAt[function] = n;
    ems.failError[function] = error;
}
