// Registers, fixed addresses and the results block shared by both programs.
#pragma once

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

#define DISPSTAT REG16(0x04000004)
#define VCOUNT REG16(0x04000006)
#define IPCSYNC REG16(0x04000180)
#define IPCFIFOCNT REG16(0x04000184)
#define AUXSPICNT REG16(0x040001A0)
#define AUXSPICNT_HI REG8(0x040001A1)
#define ROMCTRL REG32(0x040001A4)
#define CARDCMD(i) REG8(0x040001A8 + (i))
#define CARDDATA REG32(0x04100010)
#define EXMEMCNT REG16(0x04000204)
#define IME REG32(0x04000208)
#define IE REG32(0x04000210)
#define IF REG32(0x04000214)
#define WRAMCNT REG8(0x04000247)
#define POSTFLG REG8(0x04000300)
#define DIVCNT REG16(0x04000280)
#define DIV_NUMER REG32(0x04000290)
#define DIV_DENOM REG32(0x04000298)
#define DIV_RESULT REG32(0x040002A0)
#define DIV_REM REG32(0x040002A8)

#define IRQ_VBLANK 0x1u

// What the firmware leaves in main RAM at a direct boot (see knowledge/hints/boot_state.tsv).
#define BOOT_HEADER_COPY 0x027FFE00u
#define BOOT_CHIP_ID 0x027FF800u
#define BOOT_HEADER_CRC 0x027FF808u
#define BOOT_USER_SETTINGS 0x027FFC80u

// The ARM9 binary's static bss holds this block at a fixed address, so that tests read it after a run.
#define RESULTS_ADDR 0x02153000u
#define RESULTS_MAGIC 0x5846564Du  // "MVFX"

struct Results {
  u32 magic;
  u32 frames;           // ARM9 main loop, once per VBlank
  u32 arm7_frames;      // ARM7 main loop, once per VBlank
  u32 vblank_irqs;      // ARM9 VBlank interrupts
  u32 arm7_vblank_irqs;
  u32 overlays_loaded;
  u32 overlay_sum;      // sum of the values the overlays' entries return
  u32 overlay_sinit;    // one bit per overlay whose static initialiser ran
  u32 static_sinit;     // the static image's initialisers
  u32 ipc_done;         // both CPUs passed the start-up handshake
  u32 logo_ok;          // the BIOS logo equals the header's logo
  u32 header_ok;        // the header copy carries the game code and its CRC
  u32 chip_id;
  u32 language;
  u32 thread_switches;
  u32 arm7_thread_switches;
  u32 shapes;           // one bit per code shape whose self-check passed
  u32 arm7_shapes;
  u32 file_word;        // first word of a file read through the card
  u32 worker_runs;
  u32 postflg;          // the post-boot flag the firmware leaves
};

#define RESULTS ((volatile struct Results*)RESULTS_ADDR)

void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int value, unsigned n);
