// The simulated PC's expanded-memory manager (EMS 4.0 functions 40h to
// 48h on int 67h). The int 67h vector points at a driver header with the
// name "EMMXXXX0" at offset 0Ah while the manager is present. 40h status,
// 41h page frame segment (BX), 42h pages free (BX) and in all (DX), 43h
// allocate BX pages of 16 KB (DX the handle), 44h map logical page BX of
// handle DX into physical page AL (0 to 3 of the frame), 45h free handle
// DX, 46h version (AL = 40h), 47h save the frame's mapping for handle DX,
// 48h restore what that handle saved. AH = 0 is success; the errors are
// the manager's: 80h internal, 83h bad handle, 87h/88h too few pages in
// all / free, 89h zero pages, 8Ah logical page out of range, 8Bh bad
// physical page, 8Dh a mapping already saved for the handle, 8Eh none
// saved. The frame is real memory: what a program writes there lands in the
// page mapped there (a page in two windows at once is two copies, each
// written back as another page is mapped).
#ifndef PLATFORM_SIM_EMS_H
#define PLATFORM_SIM_EMS_H

#include <stdint.h>

enum {
    SIM_EMS_DRIVER = 0xC900,   // segment of the driver header
    SIM_EMS_FRAME = 0xD000
};

void SimEmsReset();                     // present, 512 pages (8 MB) free
void SimEmsSetPresent(bool present);
void SimEmsSetPages(uint16_t pages);
int SimEmsHandlesInUse();
uint32_t SimEmsCalls(uint8_t function);
// Fails the nth call of function AH from now (1: the next) with status AH =
// error, doing nothing; n = 0 cancels.
void SimEmsFailNth(uint8_t function, uint32_t n, uint8_t error);

#endif
