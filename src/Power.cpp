#include "Power.h"

void Power::Shutdown() {}
void Power::Restart() {}
