// The ARM9 program: checks what the firmware left, meets the ARM7, loads every overlay through the
// card, then runs three threads: main counts frames, a worker runs every eighth frame, idle waits.
#include "card.h"
#include "corpus.h"
#include "diagnostics.h"
#include "devices.h"
#include "peripherals.h"
#include "os.h"
#include "shapes.h"
#include "video9.h"
#include "scenes.h"
#include "geometry.h"
#include "cube_look9.h"
#include "recorder.h"
#include "capture.h"
#include "input_log.h"
#include "trail.h"
#include "capture3d.h"
#include "test_card.h"

static struct Thread launcher;
static struct Thread idle_thread;
static struct Thread worker_thread;
static u32 idle_stack[256] __attribute__((aligned(8)));
static u32 worker_stack[256] __attribute__((aligned(8)));
static struct OverlayEntry overlay_entry_buffer;
volatile u32 overlay_resident;
static u32 logo[39];
// Weights for the frame statistics; the DTCM autoload puts them next to the stacks.
static const u32 frame_weights[8] __attribute__((section(".dtcm"))) = {1, 2, 3, 5, 8, 13, 21, 34};
static u32 weighted_frames;

static void vblank_handler(void) {
  RESULTS->vblank_irqs++;
  os_wake_vblank_waiters();
}

static void idle_main(u32 arg) {
  for (;;) {
    __asm__ volatile("mcr p15, 0, %0, c7, c0, 4" : : "r"(0));  // wait for an interrupt
  }
}

static void worker_main(u32 arg) {
  for (;;) {
    RESULTS->worker_runs += arg;
    u32 old = os_disable_irq();
    worker_thread.state = THREAD_SLEEP;
    os_restore_irq(old);
    os_reschedule();
  }
}

void results_add_overlay(u32 id, u32 value) {
  RESULTS->overlays_loaded++;
  RESULTS->overlay_sum += value;
}

void load_overlay(u32 id) {
  const volatile u32* header = (const volatile u32*)BOOT_HEADER_COPY;
  u32 fat[2];
  card_read(header[0x50 / 4] + id * 32, &overlay_entry_buffer, 32);
  card_read(header[0x48 / 4] + overlay_entry_buffer.file_id * 8, fat, 8);
  card_read(fat[0], (void*)overlay_entry_buffer.ram_address, fat[1] - fat[0]);
  overlay_start(&overlay_entry_buffer);
}

// Finds a file of the root folder by name through the file name table and returns its first word.
static u32 read_root_file_word(const char* name, u32 length) {
  const volatile u32* header = (const volatile u32*)BOOT_HEADER_COPY;
  const u32 fnt = header[0x40 / 4], fat = header[0x48 / 4];
  u32 root[2];
  card_read(fnt, root, 8);
  u32 at = fnt + root[0], file = root[1] & 0xFFFF;
  for (;;) {
    u8 entry[128];
    card_read(at, entry, 1);
    const u32 type = entry[0], size = type & 0x7F;
    if (type == 0) return 0;
    card_read(at + 1, entry, size);
    at += 1 + size;
    if (type & 0x80) {
      at += 2;  // a folder: its id follows the name
      continue;
    }
    u32 same = size == length;
    for (u32 i = 0; same && i < size; i++) same = entry[i] == (u8)name[i];
    if (same) {
      u32 range[2], word = 0;
      card_read(fat + file * 8, range, 8);
      card_read(range[0], &word, 4);
      return word;
    }
    file++;
  }
}

static void check_boot_state(void) {
  const volatile u8* header = (const volatile u8*)BOOT_HEADER_COPY;
  const u16 stored_crc = (u16)(header[0x15E] | header[0x15F] << 8);
  const u16 secure_crc = (u16)(header[0x6C] | header[0x6D] << 8);
  RESULTS->header_ok = stored_crc == *(volatile u16*)BOOT_HEADER_CRC && secure_crc == *(volatile u16*)(BOOT_HEADER_CRC + 2);
  RESULTS->chip_id = *(volatile u32*)BOOT_CHIP_ID;
  RESULTS->language = *(volatile u8*)(BOOT_USER_SETTINGS + 0x64) & 7;
  RESULTS->postflg = POSTFLG;
  // The logo comes from the BIOS; the header carries the same bytes.
  copy_words((const void*)0xFFFF0020u, logo, sizeof logo);
  u32 same = 1;
  for (u32 i = 0; i < sizeof logo; i++)
    if (((const u8*)logo)[i] != header[0xC0 + i]) same = 0;
  RESULTS->logo_ok = same;
}

static void meet_arm7(void) {
  IPCSYNC = 1 << 8;
  while ((IPCSYNC & 0xF) != 1) {
  }
  spin_wait(100);
  IPCSYNC = 2 << 8;
  while ((IPCSYNC & 0xF) != 2) {
  }
  RESULTS->ipc_done = 1;
}

__attribute__((constructor)) static void static_initialiser(void) {
  RESULTS->static_sinit |= 1;
}

int main(void) {
  os_init(&launcher, 16);
  os_install_dispatcher();
  os_set_irq_handler(IRQ_VBLANK, vblank_handler);
  check_boot_state();
  meet_arm7();
  RESULTS->shapes = run_shapes();
  for (u32 id = 0; id < 30; id++) {
    load_overlay(id);
    overlay_entry(id);
  }
  RESULTS->file_word = read_root_file_word("readme.txt", 10);
  while (RESULTS->arm7_shapes == 0) {  // the ARM7 reports its checks through main RAM
  }
  os_create_thread(&idle_thread, idle_main, 0, idle_stack + 256, 31, 1);
  os_create_thread(&worker_thread, worker_main, 1, worker_stack + 256, 20, 2);
  devices_start();
  while ((DISPSTAT & 1) != 0) {  // start counting at the end of a VBlank
  }
  DISPSTAT = 1 << 3;
  IF = ~0u;
  IE = IRQ_VBLANK;
  IME = 1;
  RESULTS->magic = RESULTS_MAGIC;
  os_enable_irq();
  for (;;) {
    os_wait_vblank();
    u32 frames = ++RESULTS->frames;
    RESULTS->thread_switches = os_switches;
    weighted_frames += frame_weights[frames & 7];
    if ((frames & 7) == 0) {
      u32 old = os_disable_irq();
      worker_thread.state = THREAD_READY;
      os_restore_irq(old);
    }
    // The exercises, one line each, in frames of their own.
    video_scene_frame(frames);
    peripherals_arm9_frame();
    scenes_frame(frames);
    corpus_arm9_frame(frames);
    diagnostics_arm9_frame();
    cube_look_frame(frames);
    geometry_frame(frames);
    recorder_frame(frames);
    capture_frame(frames);
    input_log_frame();
    trail_frame(frames);
    capture3d_frame(frames);
    test_card_frame(frames);
  }
}
