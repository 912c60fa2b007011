// The loader's command line: words of the form name=value.
//
// The machine reads some of them as it starts: "ide=pio", which keeps the
// IDE disk off DMA, and the board's settings "resolver=A.B.C.D" (the public
// resolver the system falls back on; tests keep it inside their own
// network) and "rounds=N" (the password hashing's strength on test
// machines). The others are the tests' hooks, run once the devices are up
// (TestHooks.h).
#pragma once
#include <string>
#include <string_view>

#include "platform/pc/Multiboot.h"

namespace Pc::BootOptions {

// Copies the command line at once: it may lie where the heap goes.
void Keep(const Multiboot::Info* info);
// The value of "name=value" among the command line's words, or "".
std::string Value(std::string_view name);

} // namespace Pc::BootOptions
