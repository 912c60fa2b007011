#include "Window/WindowStyle.h"

void WindowStyle::Set(const std::string&) {}
