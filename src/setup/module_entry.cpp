// The game module's entry: compiled only into the module, with the translation.
// It defines no global constructors and imports nothing.
#include "setup/module.h"

extern "C" void harbor_module(mvale::setup::Module* out) {
  out->abi = mvale::setup::kModuleAbi;
  out->shape = mvale::setup::kModuleShape;
  out->tables = &mvale::guest_tables();
}
