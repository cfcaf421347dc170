/*
 * Supplies empty bodies, so state hashes and recorder summaries produce nothing.
 */
#include "system/seams.h"

namespace mvale {

void write_state_hashes(Machine&) {}
void recorder_summary_json(Machine&, JsonWriter&) {}

}  // namespace mvale
