#include "platform/kit/Hardware.h"

#include <exception>

#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"

namespace Kit::HAL {

namespace {
Machine::DateTime Now() {
    Machine::Clock* clock = Machine::Current().clock;
    return clock ? clock->Now() : Machine::DateTime{};
}
} // namespace

namespace RTC {
int Second() { return Now().second; }

void RestUntilNextSecond() {
    if (Machine::Clock* clock = Machine::Current().clock) clock->RestUntilNextSecond();
}
} // namespace RTC

uint64_t Milliseconds() {
    Machine::Clock* clock = Machine::Current().clock;
    return clock ? clock->Milliseconds() : 0;
}

bool HasDisk() { return !Machine::Current().disks.empty(); }

uint32_t PasswordRounds() { return Machine::Current().passwordRounds; }

void GetRandomBytes(std::span<uint8_t> out) {
    Machine::Entropy* entropy = Machine::Current().entropy;
    if (!entropy) throw Exception("No source of random numbers");
    entropy->Fill(out);
}

} // namespace Kit::HAL

namespace Kit::Core::CPU {
uint32_t GetAmountOfRAM() { return Machine::Current().ramMegabytes; }
} // namespace Kit::Core::CPU

namespace Kit::System::Power {

// The volumes are marked clean first: a machine switched off or reset
// afterwards needs no check at its next start.
void Shutdown() {
    Console::Clear();
    FileSystem::VFSManager::MarkVolumesClean();
    if (Machine::PowerControl* power = Machine::Current().power) power->PowerOff();
}

void Reboot() {
    Machine::PowerControl* power = Machine::Current().power;
    if (!power) throw Exception("This machine cannot restart");
    FileSystem::VFSManager::MarkVolumesClean();
    power->Reboot();
    std::terminate(); // a machine's reset never comes back
}

} // namespace Kit::System::Power
