#include "Utils.h"

void Utils::clearScreen() {}
void Utils::echo(const std::string&) {}
