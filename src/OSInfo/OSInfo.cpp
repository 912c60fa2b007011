#include "OSInfo/OSInfo.h"

void OSInfo::About() {}
void OSInfo::sysInfo() {}
void OSInfo::showHelp() {}
