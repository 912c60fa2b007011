// The about and system information screens; the help screen is the shell's.
#pragma once

namespace Screens {

void About();
void sysInfo();

} // namespace Screens
