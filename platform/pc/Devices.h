// The PC's devices, each behind the board interface the platform expects.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/Machine.h"

namespace Pc {

using Kit::Machine::KeyEvent;

// Programmable interval timer, channel 0 at 1 kHz: the machine's milliseconds.
void StartTimer();

// Milliseconds from the timer, date and time from the CMOS real-time clock.
// A reading repeated within the same millisecond first sleeps until the next
// interrupt, so a loop that waits on the clock idles the processor.
class PcClock final : public Kit::Machine::Clock {
public:
    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;

private:
    uint64_t lastRead_ = ~0ull;
};

// PS/2 keyboard on the first port of the 8042 controller, by interrupt into a
// ring buffer; scan code set 1 (as the controller translates), US layout.
class PcKeyboard final : public Kit::Machine::Keyboard {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    std::optional<KeyEvent> Poll(int timeoutMs) override;
};

// The VGA text screen at 0xB8000 with its hardware cursor, and the PC
// speaker for beeps. Rows that leave the screen go to the serial transcript.
class VgaDisplay final : public Kit::Machine::Display {
public:
    VgaDisplay();
    void Refresh(const Kit::System::TextScreen& screen) override;
    void RowDiscarded(const Kit::System::TextScreen& screen, int row) override;
    void Beep(int frequencyHz, int durationMs) override;
    // From now on rows that leave the screen go to the transcript, but the
    // first skipRows of them: the platform's own progress lines.
    void StartTranscript(int skipRows) {
        mirror_ = true;
        skipRows_ = skipRows;
    }

private:
    std::array<uint16_t, 80 * 25> shown_{};
    int cursor_ = -1;
    bool mirror_ = false;
    int skipRows_ = 0;
    int clearedSkips_ = 0;
};

// Reads what the power-off needs from the BIOS data area; before paging.
void RememberBiosDataArea();

// ACPI power-off, the 8042 reset line, and the halt.
class PcPower final : public Kit::Machine::PowerControl {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    void PowerOff() override;
    [[noreturn]] void Reboot() override;
    [[noreturn]] void Stop(Kit::Machine::StopReason reason) override;

private:
    uint16_t pm1aControl_ = 0, pm1bControl_ = 0;
    uint16_t sleepTypeA_ = 0, sleepTypeB_ = 0;
    uint32_t smiCommand_ = 0;
    uint8_t acpiEnable_ = 0;
    bool fromTables_ = false;
};

// RDRAND where the processor has it; otherwise a pool stirred with the
// timing jitter of interrupts and keystrokes, hashed with SHA-256.
class PcEntropy final : public Kit::Machine::Entropy {
public:
    // Returns a line for the progress report.
    std::string Initialize();
    void Fill(std::span<uint8_t> out) override;
};
// Called from interrupt handlers: a sample of when something happened.
void StirEntropy(uint32_t sample);

namespace Pci {
struct Function {
    uint8_t bus, device, function;
    uint16_t vendorId, deviceId;
    uint8_t classCode, subclass, progIf;
    uint32_t bars[6];
};
std::vector<Function> Scan();
uint32_t Read32(const Function& f, uint8_t offset);
void Write32(const Function& f, uint8_t offset, uint32_t value);
} // namespace Pci

// An ATA disk on the legacy IDE ports, by programmed I/O: LBA28 and LBA48,
// the write cache flushed after every write, every wait bounded.
class AtaDisk final : public Kit::Machine::BlockDevice {
public:
    // Looks for the master disk of the channel; nullopt when there is none.
    static std::optional<AtaDisk> Probe(uint16_t ioBase, uint16_t controlBase);
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    bool Lba48() const { return lba48_; }
    const std::string& Model() const { return model_; }

private:
    AtaDisk(uint16_t io, uint16_t control) : io_(io), control_(control) {}
    void Transfer(uint64_t lba, uint32_t count, uint8_t* in, const uint8_t* out);
    void Select(uint64_t lba, uint32_t count, uint8_t command28, uint8_t command48);
    uint8_t WaitNotBusy(const char* what);
    void WaitReady(const char* what);
    void Flush();

    uint16_t io_, control_;
    uint64_t sectors_ = 0;
    bool lba48_ = false;
    std::string model_;
};

} // namespace Pc
