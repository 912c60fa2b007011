// The C++ runtime's ties to the machine.
#pragma once

namespace Pc {

// An exception that escapes everything stops the machine with a report.
// After the heap, before the global constructors.
void InstallTerminateHandler();

} // namespace Pc
