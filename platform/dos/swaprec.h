/* The swap record's fields as the resident part's assembly reads them
   (struct SwapRecord in platform/swaprun.h; machine.cpp checks each offset
   at compile time). Plain defines: platform/dos/swaprun.S includes this. */
#ifndef PLATFORM_DOS_SWAPREC_H
#define PLATFORM_DOS_SWAPREC_H

#define SR_MEDIUM           0
#define SR_DRIVE            1
#define SR_PSP              2
#define SR_BLOCK_PARAS      4
#define SR_RESIDENT_PARAS   6
#define SR_XMS_ENTRY        8
#define SR_HANDLE           12
#define SR_FILE_HANDLE      14
#define SR_WRITE_ERROR      16
#define SR_EMS_FRAME        18
#define SR_RESULT           20
#define SR_DOS_ERROR        22
#define SR_FOSSIL           24
#define SR_VECTOR           25
#define SR_FOSSIL_PORT      26
#define SR_UART_BASE        28
#define SR_PIC_MASK_PORT    30
#define SR_SAVED_VECTOR     32
#define SR_TOKEN            36
#define SR_IRQ_MASK_BIT     40
#define SR_IRQ_WAS_MASKED   41
#define SR_PATH             42
#define SR_PROGRAM          122
#define SR_TAIL             202
#define SR_DIR              218
#define SR_LOG_PATH         284
#define SR_LOG_LINE         364
#define SR_SIZE             460

/* The interrupt entry's own receive ring while the image is out (IRQ_STUB_RING
   in platform/platform.h), and the count at which it holds the caller back
   with RTS: room for a far end's 16-byte FIFO and a modem's lag. */
#define SR_STUB_RING        1024
#define SR_STUB_RTS_AT      960

/* SwapMedium and SwapRunOutcome */
#define SR_XMS              1
#define SR_EMS              2
#define SR_FILE             3
#define SR_RUN_NOT_SHRUNK   0
#define SR_RUN_BACK         1
#define SR_RUN_WRITE_FAILED 2

#endif
