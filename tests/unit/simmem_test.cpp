// The simulated PC's memory for a program that swaps itself out: DOS's
// memory chain, the extended-memory driver, the expanded-memory manager and
// the check for vectors into memory the program has given back.
#include "platform/doserror.h"
#include "platform/sim/dosmem.h"
#include "platform/sim/ems.h"
#include "platform/sim/sim.h"
#include "platform/sim/xms.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Drives the simulated PC through software calls and compares the returned registers with the
// simulator's own accounts. Three helpers load cleared registers, make the DOS, extended-memory or
// expanded-memory call and hand the registers back; the function number sits in AH, so 0x4A00 is
// function 4Ah. DOS reports failure by carry with an error in AX, the extended-memory driver by AX
// 0 with an error in BL, and the expanded-memory manager by a nonzero status in AH. The fixture
// resets the machine before each test, and the steps within a test build on one another.
bool Carry(const CpuRegs& r) { return r.flags & CPU_CARRY; }
uint16_t Ax(const CpuRegs& r) { return (uint16_t)r.eax; }
uint16_t Bx(const CpuRegs& r) { return (uint16_t)r.ebx; }

CpuRegs Dos(uint16_t ax, uint16_t bx, uint16_t es = 0) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    r.ebx = bx;
    r.es = es;
    CpuInterrupt(0x21, &r);
    return r;
}

// The driver is reached by a far call to its entry point, not by an interrupt. A move passes its
// parameter block through nearSi as a host pointer.
CpuRegs Xms(uint16_t ax, uint16_t dx = 0, void* si = nullptr) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    r.edx = dx;
    r.nearSi = si;
    CpuFarCall(SIM_XMS_ENTRY, &r);
    return r;
}

CpuRegs Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    r.ebx = bx;
    r.edx = dx;
    CpuInterrupt(0x67, &r);
    return r;
}

#pragma pack(push, 1)
// The driver reads this block by byte offset: 4 + 2 + 4 + 2 + 4 = 16 bytes. Unpacked, srcOffset
// would be aligned to offset 8 instead of 6.
struct XmsMove {
    uint32_t length;
    uint16_t srcHandle;
    uint32_t srcOffset;
    uint16_t dstHandle;
    uint32_t dstOffset;
};
#pragma pack(pop)

class SimMemTest : public ::testing::Test {
protected:
    void SetUp() override { SimReset(); }
};

TEST_F(SimMemTest, ShrunkBlockCannotGrowPastABlockAllocatedAfterIt) {
    EXPECT_EQ(SIM_DOOR_PARAS, SimDosBlockParas(SIM_DOOR_PSP));
    uint16_t freeAtLoad = SimDosLargestFree();
    // Sizes are in 16-byte paragraphs. The extra 1 is the control paragraph in front of the free
    // block.
    EXPECT_EQ(SIM_MEMORY_TOP - SIM_DOOR_PSP - SIM_DOOR_PARAS - 1, freeAtLoad);

    EXPECT_FALSE(Carry(Dos(0x4A00, 0x110, SIM_DOOR_PSP)));
    EXPECT_EQ(freeAtLoad + SIM_DOOR_PARAS - 0x110, SimDosLargestFree());
    // A program that stays resident takes 100h paragraphs just above.
    CpuRegs a = Dos(0x4800, 0x100);
    ASSERT_FALSE(Carry(a));
    // Paragraph SIM_DOOR_PSP + 110h holds the new block's control data, so the segment DOS returns
    // is one higher.
    EXPECT_EQ(SIM_DOOR_PSP + 0x110 + 1, Ax(a));

    CpuRegs grow = Dos(0x4A00, SIM_DOOR_PARAS, SIM_DOOR_PSP);
    EXPECT_TRUE(Carry(grow));
    EXPECT_EQ(DOSERR_NO_MEMORY, Ax(grow));
    EXPECT_EQ(0x110, Bx(grow));   // its control paragraph is the next one
    // Once it is freed, the block grows back.
    EXPECT_FALSE(Carry(Dos(0x4900, 0, Ax(a))));
    EXPECT_FALSE(Carry(Dos(0x4A00, SIM_DOOR_PARAS, SIM_DOOR_PSP)));
    EXPECT_EQ(SIM_DOOR_PARAS, SimDosBlockParas(SIM_DOOR_PSP));
}

TEST_F(SimMemTest, FailedGrowLeavesTheBlockAsLargeAsItCanBe) {
    Dos(0x4A00, 0x110, SIM_DOOR_PSP);
    CpuRegs a = Dos(0x4800, 0x200);
    Dos(0x4900, 0, Ax(a));
    CpuRegs b = Dos(0x4800, 0x10);   // first fit: the low end of the freed run
    EXPECT_EQ(Ax(a), Ax(b));
    CpuRegs grow = Dos(0x4A00, SIM_DOOR_PARAS, SIM_DOOR_PSP);
    EXPECT_TRUE(Carry(grow));
    // Block b still stands directly above, so there was no room to take and the size stays 110h.
    EXPECT_EQ(0x110, SimDosBlockParas(SIM_DOOR_PSP));

    Dos(0x4900, 0, Ax(b));
    // With b freed, c starts where a and b did and has nothing but free memory above it once it
    // shrinks.
    CpuRegs c = Dos(0x4800, 0x300);
    Dos(0x4A00, 0x10, (uint16_t)(Ax(c)));                            // c shrinks to 10h
    // F000h paragraphs cannot fit, yet the failed call is not without effect: the block takes all
    // the room up to the top of memory, and BX reports that size. A caller must not assume its old
    // size after a failure.
    CpuRegs partial = Dos(0x4A00, 0xF000, (uint16_t)(Ax(c)));
    EXPECT_TRUE(Carry(partial));
    EXPECT_EQ(SIM_MEMORY_TOP - Ax(c), Bx(partial));
    EXPECT_EQ(Bx(partial), SimDosBlockParas(Ax(c)));
}

TEST_F(SimMemTest, BadBlocksAndTooLargeRequestsFail) {
    struct Case {
        uint16_t ax, bx, es, error;
    } cases[] = {
        {0x4900, 0, 0x2345, DOSERR_BAD_BLOCK},
        {0x4A00, 0x10, 0x2345, DOSERR_BAD_BLOCK},
        {0x4800, 0xFFFF, 0, DOSERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        CpuRegs r = Dos(c.ax, c.bx, c.es);
        EXPECT_TRUE(Carry(r)) << std::hex << c.ax;
        EXPECT_EQ(c.error, Ax(r)) << std::hex << c.ax;
    }
    // Asking for FFFFh paragraphs is how a program learns the largest free block: the request
    // fails and BX carries the size.
    EXPECT_EQ(SimDosLargestFree(), Bx(Dos(0x4800, 0xFFFF)));

    // Arms the second 4Ah call to fail with error 7. The first one shrinks the block to 200h; the
    // second must leave it there.
    SimDosMemFailNth(0x4A, 2, 7);   // control blocks destroyed
    EXPECT_FALSE(Carry(Dos(0x4A00, 0x200, SIM_DOOR_PSP)));
    CpuRegs injected = Dos(0x4A00, 0x100, SIM_DOOR_PSP);
    EXPECT_TRUE(Carry(injected));
    EXPECT_EQ(7, Ax(injected));
    EXPECT_EQ(0x200, SimDosBlockParas(SIM_DOOR_PSP));
}

TEST_F(SimMemTest, SpawnOverwritesFreeMemoryAndCountsVectorsIntoIt) {
    EXPECT_TRUE(SimDosImageIntact());
    uint16_t given = SIM_DOOR_PSP + 0x110;
    // A vector is a far pointer with the segment in the high word. This one points 20h paragraphs
    // past the end of the shrunk block.
    VectorSet(0x0C, ((uint32_t)(given + 0x20) << 16) | 0x12);   // into what goes
    VectorSet(0x0B, ((uint32_t)SIM_DOOR_PSP << 16) | 0x100);    // into what stays
    Dos(0x4A00, 0x110, SIM_DOOR_PSP);
    EXPECT_EQ(1u, SimDosVectorsInto(given, SIM_DOOR_PSP + SIM_DOOR_PARAS));
    int dosError = 0;
    PlatSpawn("C:\\COMMAND.COM", "", &dosError);
    EXPECT_EQ(1u, SimDosStrayVectors());
    // The spawn has filled the returned memory with F6h, so code left there would be gone.
    EXPECT_EQ(0xF6, SimMemory()[SimLinear(given, 0)]);
    Dos(0x4A00, SIM_DOOR_PARAS, SIM_DOOR_PSP);
    // Growing back restores the block's size but not its contents.
    EXPECT_FALSE(SimDosImageIntact());

    // Unshrunk, a spawn finds nothing given back.
    SimReset();
    // The same address now lies inside the block the program still owns, so the vector is not
    // stray and the spawn leaves the image alone.
    VectorSet(0x0C, ((uint32_t)(given + 0x20) << 16) | 0x12);
    PlatSpawn("C:\\COMMAND.COM", "", &dosError);
    EXPECT_EQ(0u, SimDosStrayVectors());
    EXPECT_TRUE(SimDosImageIntact());
}

TEST_F(SimMemTest, XmsDetectAllocateMoveFree) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4300;
    CpuInterrupt(0x2F, &r);
    EXPECT_EQ(0x80, RegLow(r.eax));
    CpuRegsClear(&r);
    r.eax = 0x4310;
    CpuInterrupt(0x2F, &r);
    EXPECT_EQ(SIM_XMS_ENTRY, ((uint32_t)r.es << 16) | Bx(r));

    // Function 08h gives the largest free block in AX and the total in DX, both in KB. Taking 80
    // from 15360 leaves 15280.
    EXPECT_EQ(15360, Ax(Xms(0x0800)));
    CpuRegs a = Xms(0x0900, 80);
    ASSERT_EQ(1, Ax(a));
    uint16_t h = (uint16_t)a.edx;
    EXPECT_EQ(15360 - 80, (uint16_t)Xms(0x0800).edx);

    // Conventional memory out to the block and back, past 64 KB.
    uint8_t* m = SimMemory();
    for (uint32_t i = 0; i < 70000; ++i) m[0x20000 + i] = (uint8_t)(i * 13);
    // Handle 0 means conventional memory, whose offset is a segment:offset pair: 0x20000000 is
    // 2000:0000, linear 20000h. The 70000 bytes at offset 100 end at 70100, within the block's
    // 81920.
    XmsMove out = {70000, 0, 0x20000000u, h, 100};
    EXPECT_EQ(1, Ax(Xms(0x0B00, 0, &out)));
    // Clearing the source means the bytes checked below can come back only from the extended
    // block.
    memset(m + 0x20000, 0, 70000);
    XmsMove in = {70000, h, 100, 0, 0x20000000u};
    EXPECT_EQ(1, Ax(Xms(0x0B00, 0, &in)));
    for (uint32_t i = 0; i < 70000; i += 997) ASSERT_EQ((uint8_t)(i * 13), m[0x20000 + i]) << i;

    // In the last case the block has 81920 bytes and the move starts at 81912, so 16 bytes would
    // end 8 past it.
    struct Bad {
        XmsMove move;
        uint8_t error;
    } bad[] = {
        {{3, 0, 0x20000000u, h, 0}, 0xA7},                 // odd length
        {{2, 0, 0x20000000u, 77, 0}, 0xA5},                // no such destination
        {{2, 77, 0, 0, 0x20000000u}, 0xA3},                // no such source
        {{16, 0, 0x20000000u, h, 80 * 1024 - 8}, 0xA6},    // past the block's end
    };
    for (Bad& b : bad) {
        CpuRegs e = Xms(0x0B00, 0, &b.move);
        EXPECT_EQ(0, Ax(e));
        EXPECT_EQ(b.error, RegLow(e.ebx));
    }
    EXPECT_EQ(1, Ax(Xms(0x0A00, h)));
    // The handle died with the first free, so a second one is refused as an invalid handle.
    EXPECT_EQ(0xA2, RegLow(Xms(0x0A00, h).ebx));
    EXPECT_EQ(0, SimXmsHandlesInUse());
    EXPECT_EQ(0xA0, RegLow(Xms(0x0900, 20000).ebx));
}

TEST_F(SimMemTest, XmsFaultInjectionFailsTheNthCallOfAFunction) {
    // Counting is per function: the allocation below does not use up a count, so the second move
    // is the one that fails. The failed call is still included in the total of 3.
    SimXmsFailNth(0x0B, 2, 0x8F);
    CpuRegs a = Xms(0x0900, 1);
    uint16_t h = (uint16_t)a.edx;
    XmsMove out = {16, 0, 0x20000000u, h, 0};
    EXPECT_EQ(1, Ax(Xms(0x0B00, 0, &out)));
    CpuRegs e = Xms(0x0B00, 0, &out);
    EXPECT_EQ(0, Ax(e));
    EXPECT_EQ(0x8F, RegLow(e.ebx));
    EXPECT_EQ(1, Ax(Xms(0x0B00, 0, &out)));
    EXPECT_EQ(3u, SimXmsCalls(0x0B));

    SimXmsSetPresent(false);
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4300;
    CpuInterrupt(0x2F, &r);
    // AL was already zero in 4300h, so a call nobody answers reads as no driver.
    EXPECT_EQ(0, RegLow(r.eax));
}

TEST_F(SimMemTest, EmsPagesKeepWhatTheFrameHeldWhenRemapped) {
    uint32_t v = VectorGet(0x67);
    // Programs detect the manager by the device name at offset 0Ah of the segment that vector 67h
    // points to.
    EXPECT_EQ(0, memcmp(SimMemory() + SimLinear((uint16_t)(v >> 16), 0x0A), "EMMXXXX0", 8));
    EXPECT_EQ(0, RegHigh(Ems(0x4000).eax));
    EXPECT_EQ(SIM_EMS_FRAME, Bx(Ems(0x4100)));
    EXPECT_EQ(512, Bx(Ems(0x4200)));
    CpuRegs a = Ems(0x4300, 3);
    ASSERT_EQ(0, RegHigh(a.eax));
    uint16_t h = (uint16_t)a.edx;
    EXPECT_EQ(509, Bx(Ems(0x4200)));

    uint8_t* frame = SimMemory() + SimLinear(SIM_EMS_FRAME, 0);
    // All three logical pages pass through physical page 0, so each mapping must save what the
    // previous page held.
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(0, RegHigh(Ems(0x4400, page, h).eax));
        memset(frame, 'a' + page, 16384);
    }
    // Reading through the second 16 KB window proves the data belongs to the logical page, not to
    // the place in the frame where it was written.
    for (uint16_t page = 0; page < 3; ++page) {
        Ems(0x4401, page, h);   // physical page 1
        EXPECT_EQ('a' + page, frame[16384]);
        EXPECT_EQ('a' + page, frame[2 * 16384 - 1]);
    }

    // Three of the 512 pages are in use: 600 exceeds the total, while 510 fits the total but not
    // the 509 free, which gives a different status.
    struct Bad {
        uint16_t ax, bx, dx;
        uint8_t status;
    } bad[] = {
        {0x4400, 3, h, 0x8A},      // page out of range
        {0x4404, 0, h, 0x8B},      // no physical page 4
        {0x4400, 0, 99, 0x83},     // no such handle
        {0x4300, 0, 0, 0x89},      // zero pages
        {0x4300, 600, 0, 0x87},    // more than there are
        {0x4300, 510, 0, 0x88},    // more than are free
        {0x4500, 0, 99, 0x83},
    };
    for (const Bad& b : bad) EXPECT_EQ(b.status, RegHigh(Ems(b.ax, b.bx, b.dx).eax)) << std::hex << b.ax;

    SimEmsFailNth(0x44, 1, 0x80);
    EXPECT_EQ(0x80, RegHigh(Ems(0x4400, 0, h).eax));
    // The injected mapping failure leaves the handle valid, so it can still be freed.
    EXPECT_EQ(0, RegHigh(Ems(0x4500, 0, h).eax));
    EXPECT_EQ(0, SimEmsHandlesInUse());

    SimEmsSetPresent(false);
    EXPECT_EQ(0u, VectorGet(0x67));
}

}  // namespace
