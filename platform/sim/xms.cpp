// The simulated extended-memory driver: its detection on int 2Fh and its
// far-call entry.
#include "platform/sim/xms.h"

#include "platform/sim/devices.h"

#include "platform/sim/sim.h"

#include <string.h>

#include <map>
#include <vector>

namespace {

// Extended memory is kept as host vectors, keyed by handle, in one static state that detection,
// the entry and the control calls share. Int2F tells a program where the entry is; a far call
// there lands in Entry, which counts the call, lets a planned failure take its place, and
// otherwise serves the function named in AH. Entry returns true even for a failure, which travels
// in AX and BL instead. SimXmsReset has to run before the first far call, since it registers the
// entry.
struct XmsState {
    bool present = true;
    uint32_t freeKb = 15360;
    std::map<uint16_t, std::vector<uint8_t>> blocks;
    uint16_t nextHandle = 1;
    uint32_t calls[256] = {};
    uint32_t failAt[256] = {};
    uint8_t failError[256] = {};
};

XmsState xms;

void Ok(CpuRegs* r) { r->eax = (r->eax & 0xFFFF0000u) | 1; }

void Err(CpuRegs* r, uint8_t error) {
    r->eax &= 0xFFFF0000u;
    r->ebx = (r->ebx & 0xFFFFFF00u) | error;
}

uint32_t UsedKb() {
    uint32_t kb = 0;
    for (auto& b : xms.blocks) kb += (uint32_t)(b.second.size() / 1024);
    return kb;
}

uint32_t Rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t Rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The bytes a move names: a block's, or conventional memory at seg:off.
uint8_t* MovePlace(uint16_t handle, uint32_t offset, uint32_t length, uint8_t badHandle,
                   uint8_t badOffset, uint8_t* error) {
    if (handle == 0) {
        uint32_t linear = SimLinear((uint16_t)(offset >> 16), (uint16_t)offset);
        if (linear + length > 0x110000) {
            *error = badOffset;
            return 0;
        }
        return SimMemory() + linear;
    }
    auto it = xms.blocks.find(handle);
    if (it == xms.blocks.end()) {
        *error = badHandle;
        return 0;
    }
    // Summed in 64 bits: offset FFFFFFF0h plus length 20h would wrap to 10h in 32 bits and pass.
    if ((uint64_t)offset + length > it->second.size()) {
        *error = badOffset;
        return 0;
    }
    return it->second.data() + offset;
}

void Move(CpuRegs* r) {
    const uint8_t* m = r->nearSi ? (const uint8_t*)r->nearSi
                                 : SimMemory() + SimLinear(r->ds, (uint16_t)r->esi);
    uint32_t length = Rd32(m);
    if (length & 1) return Err(r, 0xA7);
    uint8_t error = 0;
    uint8_t* src = MovePlace(Rd16(m + 4), Rd32(m + 6), length, 0xA3, 0xA4, &error);
    // The destination is looked up only after a good source, so the error reported is that of the
    // first bad one.
    uint8_t* dst = src ? MovePlace(Rd16(m + 10), Rd32(m + 12), length, 0xA5, 0xA6, &error) : 0;
    if (!dst) return Err(r, error);
    // Both places may lie in the same block and overlap.
    memmove(dst, src, length);
    Ok(r);
}

bool Entry(CpuRegs* r) {
    uint8_t fn = RegHigh(r->eax);
    ++xms.calls[fn];
    // With a count of 2, the first call takes it to 1 and is served, the second takes it to 0 and
    // fails, and later calls find 0 and run normally.
    if (xms.failAt[fn] && --xms.failAt[fn] == 0) {
        Err(r, xms.failError[fn]);
        return true;
    }
    switch (fn) {
    case 0x00:
        r->eax = (r->eax & 0xFFFF0000u) | 0x0300;
        r->edx = (r->edx & 0xFFFF0000u) | 1;
        return true;
    case 0x08: {
        uint32_t left = xms.freeKb - UsedKb();
        if (!left) return Err(r, 0xA0), true;
        // A register half holds at most 65535, so 100000 KB left is reported as 65535.
        r->eax = (r->eax & 0xFFFF0000u) | (left > 0xFFFF ? 0xFFFF : left);
        r->edx = (r->edx & 0xFFFF0000u) | (left > 0xFFFF ? 0xFFFF : left);
        r->ebx &= 0xFFFFFF00u;
        return true;
    }
    case 0x09: {
        uint32_t kb = r->edx & 0xFFFF;
        if (kb > xms.freeKb - UsedKb()) return Err(r, 0xA0), true;
        if (xms.blocks.size() >= SIM_XMS_HANDLES) return Err(r, 0xA1), true;
        // Numbering starts at 1 because a move takes handle 0 as conventional memory.
        uint16_t h = xms.nextHandle++;
        xms.blocks[h] = std::vector<uint8_t>(kb * 1024, 0xA5);
        r->edx = (r->edx & 0xFFFF0000u) | h;
        Ok(r);
        return true;
    }
    case 0x0A:
        if (!xms.blocks.erase((uint16_t)r->edx)) return Err(r, 0xA2), true;
        Ok(r);
        return true;
    case 0x0B: Move(r); return true;
    default: Err(r, 0x80); return true;   // not implemented
    }
}

bool Int2F(CpuRegs* r) {
    if (!xms.present) return false;
    uint16_t ax = (uint16_t)r->eax;
    if (ax == 0x4300) {
        r->eax = (r->eax & 0xFFFFFF00u) | 0x80;
        return true;
    }
    if (ax == 0x4310) {
        r->es = (uint16_t)(SIM_XMS_ENTRY >> 16);
        r->ebx = (r->ebx & 0xFFFF0000u) | (SIM_XMS_ENTRY & 0xFFFF);
        return true;
    }
    return false;
}

}  // namespace

bool SimXmsMultiplex(CpuRegs* r) { return Int2F(r); }

// Replacing the state frees the blocks and clears call counts, planned failures and settings, so
// settings are made after a reset.
void SimXmsReset() {
    xms = XmsState();
    SimAddFarEntry(SIM_XMS_ENTRY, Entry);
}

// This governs only the int 2Fh answers; Entry does not consult it.
void SimXmsSetPresent(bool present) { xms.present = present; }
void SimXmsSetFreeKb(uint32_t kb) { xms.freeKb = kb; }
int SimXmsHandlesInUse() { return (int)xms.blocks.size(); }
uint32_t SimXmsCalls(uint8_t function) { return xms.calls[function]; }

void SimXmsFailNth(uint8_t function, uint32_t n, uint8_t error) {
    xms.failAt[function] = n;
    xms.failError[function] = error;
}
