#pragma once
// The last word of a crashing process: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT one line naming the fault, the program offset and a frame-pointer call
// chain goes to standard error and to a report file, and the signal is raised
// again so that the process ends with the signal's own status.
#include <filesystem>

namespace mvale::host {

// Installs the handler (once per process, on an alternate stack) for the program
// named `program` in the report. Install it before install_fault_handler: that
// handler passes the faults that no owner resolves on to this one. `report` is
// made absolute now; its folders are created when a crash is reported. With an
// empty `report` the crash is told on standard error only.
void install_crash_handler(const char* program, const std::filesystem::path& report);

}  // namespace mvale::host
