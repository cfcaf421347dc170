#pragma once
#include <string>

namespace mvale::host {

// "errno 17: File exists": how messages name a failed system call's error.
std::string errno_text(int error);

}  // namespace mvale::host
