#include "src/Kernel.h"

// Set at each sign-in (Session.cpp) and by cd; read by the prompt and the
// commands, which need nothing else of the kernel.
std::string Kernel::user;
std::string Kernel::path;
