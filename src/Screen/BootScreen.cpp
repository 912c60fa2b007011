#include "Screen/BootScreen.h"

void BootScreen::Display() {}
