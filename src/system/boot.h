#pragma once
// The direct boot: the state the firmware leaves when it hands the cartridge to the
// game, built from the player's ROM, the extracted images, a synthesised firmware
// and the shipped boot hints. Nothing of the firmware or BIOS boot code runs.
#include <memory>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "cpu/cpu_id.h"
#include "install/image_set.h"
#include "install/install_paths.h"
#include "install/rom_verify.h"
#include "system/firmware.h"
#include "system/machine.h"

namespace mvale {

// What the machine points into; it must outlive the machine.
struct BootRecord {
  SupportedRom rom;
  ImageSet images;
  Firmware firmware;
};

// A boot that failed after the machine was made. The half-booted machine comes with
// it, for the report of the run that could not start; it goes with the exception
// unless the handler takes it.
struct BootFailure : Failure {
  BootFailure(const std::string& message, std::unique_ptr<Machine> made);
  std::shared_ptr<std::unique_ptr<Machine>> machine;
};

// Creates, boots and makes current the machine; throws Failure before the machine
// exists, BootFailure after (`owner` is then empty again).
void boot_machine(std::unique_ptr<Machine>& owner, const InstallPaths& paths, const MachineConfig& config,
                  BootRecord& record);

// A number, or one of $chip_id, $header_crc16, $secure_crc16, $entry.
u32 parse_boot_value(const RomHeader& header, std::string_view text, bool arm7);

// The value of a system_state.tsv row for the CPU (0 or 1); missing: 0, or Failure when required.
u32 system_state_value(const Machine& m, std::string_view key, Cpu cpu, bool required);

// The chip ID for a header capacity code (3 to 11).
u32 card_chip_id(u8 capacity_code);

}  // namespace mvale
