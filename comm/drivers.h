// The two drivers a serial operation can go through: the FOSSIL driver and
// the door's own UART driver. com.cpp picks one per call from the FOSSIL flag,
// after the local-mode and open tests.
#ifndef COMM_DRIVERS_H
#define COMM_DRIVERS_H

#include "comm/com.h"

// The FOSSIL driver (int 14h). dx is the driver's port number (COM1 = 0).
void FossilOpen(uint16_t dx);
void FossilClose(uint16_t dx);
void FossilSetBaud(uint16_t dx, int32_t rate);
void FossilSend(uint16_t dx, uint8_t c);
int16_t FossilReceive(uint16_t dx);
int16_t FossilCharReady(uint16_t dx);
int16_t FossilCarrier(uint16_t dx);
// Function 03h's answer: AH the line status, AL the modem status.
enum { FOSSIL_CARRIER = 0x0080 };
uint16_t FossilStatus(uint16_t dx);
void FossilSetDTR(uint16_t dx, int16_t raise);

// The door's own UART driver. The register work is done only once ComOpen
// has set the base port.
void UartOpen(int16_t port);
void UartClose();
void UartSetBaud(int32_t rate);
void UartSetLine(int16_t dataBits, int16_t parity, int16_t stopBits);
void UartSetFifo(int16_t triggerLevel);
// Moves bytes still waiting in the UART into the ring (main line only).
void UartCollectWaiting();
int16_t UartCarrier();
uint8_t UartLineStatus();      // LSR
void UartSetDTR(int16_t raise);

#endif
