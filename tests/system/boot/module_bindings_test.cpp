// A module built by the module recipe calls a binding through the program's exports.
#include <gtest/gtest.h>

#include "../machine_support.h"
#include "cpu/dispatch.h"
#include "setup/module.h"
#include "setup/module_check.h"
#include "setup/module_recipe.h"
#include "system/cpu_fibers.h"

namespace mvale {
namespace {

TEST(ModuleBindings, AModuleResolvesTheBindingsAndCallsThemInARun) {
  const std::filesystem::path dir(MVALE_BOOT_MODULE_DIR);
  // It imports only names of the export list, so the module check lets it through.
  EXPECT_TRUE(setup::check_module_file(dir / setup::kModuleFileName, setup::module_recipe().exports).empty());
  const GuestTables* tables = setup::load_module(dir);
  const GuestTables* before = tables_installed();
  tables_install(tables);
  {
    MachineConfig config;
    config.frame_limit = 2;
    auto machine = std::make_unique<Machine>(config);
    set_current_machine(machine.get());
    BindingRow spin;
    spin.name = "spin_wait";
    spin.address = 0x02080c98;
    machine->bindings.push_back(spin);
    machine->entry[Cpu::arm9] = 0x02000000;
    start_cpu(*machine, Cpu::arm9);
    run_emulation(*machine);
    EXPECT_EQ(machine->bindings[0].calls, 1u);
    EXPECT_EQ(machine->bindings[0].condition_matched, 1u);
    EXPECT_EQ(machine->contexts[Cpu::arm9].r[0], 0u);
    EXPECT_EQ(machine->frames, 2u);
  }
  tables_install(before);
}

}  // namespace
}  // namespace mvale
