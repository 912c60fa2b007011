#include "platform/pc/Pit.h"

#include "platform/pc/Io.h"

namespace Pc::Pit {
namespace {

constexpr uint16_t Channel0 = 0x40, Channel2 = 0x42, ModeControl = 0x43;
// The system control port's bits for the speaker: channel 2's gate and the
// speaker's data line.
constexpr uint16_t SpeakerControl = 0x61;
constexpr uint8_t SpeakerGate = 0x01, SpeakerData = 0x02;

// The mode/command byte: the channel, how its count is written, the mode.
constexpr uint8_t SelectChannel0 = 0x00, SelectChannel2 = 0x80;
constexpr uint8_t AccessLatch = 0x00, AccessLowHigh = 0x30;
constexpr uint8_t ModeRateGenerator = 0x04, ModeSquareWave = 0x06;

void WriteCount(uint16_t channel, uint32_t divisor) {
    Out8(channel, divisor & 0xFF);
    Out8(channel, (divisor >> 8) & 0xFF);
}

} // namespace

void StartPeriodic(uint32_t divisor) {
    Out8(ModeControl, SelectChannel0 | AccessLowHigh | ModeRateGenerator);
    WriteCount(Channel0, divisor);
}

uint32_t ReadCount() {
    Out8(ModeControl, SelectChannel0 | AccessLatch);
    uint32_t count = In8(Channel0);
    count |= static_cast<uint32_t>(In8(Channel0)) << 8;
    return count;
}

void SpeakerOn(uint32_t frequencyHz) {
    Out8(ModeControl, SelectChannel2 | AccessLowHigh | ModeSquareWave);
    WriteCount(Channel2, InputHz / frequencyHz);
    Out8(SpeakerControl, In8(SpeakerControl) | SpeakerGate | SpeakerData);
}

void SpeakerOff() { Out8(SpeakerControl, In8(SpeakerControl) & ~(SpeakerGate | SpeakerData)); }

} // namespace Pc::Pit
