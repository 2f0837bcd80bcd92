// Starting a program that outlives the call: an argument list (no shell), standard streams on
// /dev/null, in a session of its own; the child is reaped in the background when it ends.
#pragma once

#include <string>
#include <vector>

namespace tw {

// False when the program could not be started.
bool StartDetachedProgram(const std::vector<std::string>& Argv);

}  // namespace tw
