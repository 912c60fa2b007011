// The PC's devices, each behind the board interface the platform expects.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kit/Machine.h"

namespace Pc {

using Kit::Machine::KeyEvent;

// Programmable interval timer, channel 0 at 1 kHz while the system works
// and quiet while it rests: the machine's milliseconds.
void StartTimer();

// Milliseconds from the timer, date and time from the CMOS real-time clock.
// A reading repeated within the same millisecond first sleeps until the next
// interrupt, so a loop that waits on the clock idles the processor.
class PcClock final : public Kit::Machine::Clock {
public:
    uint64_t Milliseconds() override;
    Kit::Machine::DateTime Now() override;
    // Rests until the real-time clock's update-ended interrupt.
    void RestUntilNextSecond() override;

private:
    uint64_t lastRead_ = ~0ull;
    uint8_t lastSecond_ = 0xFF; // the seconds register as Now() last read it
    bool interruptInstalled_ = false;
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

// Memory a bus-master device reads and writes: zeroed, aligned as the
// device needs, and never moved or freed while the machine runs. All memory
// is mapped one to one, so its address is also the one the device uses.
class DmaMemory {
public:
    DmaMemory(std::size_t size, std::size_t alignment);
    uint8_t* Data() const { return data_; }
    uint32_t Physical() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

private:
    std::unique_ptr<uint8_t[]> raw_;
    uint8_t* data_;
};

// The first AMD PCnet card (PCI 1022:2000): 32-bit descriptor rings in DMA
// memory, frames handed over without their check sequence, a received frame
// waking the processor by the card's interrupt. Card errors, missed frames
// and a stalled ring are counted and end in a reset and a fresh start of
// the card, never in a hang.
class PcnetCard final : public Kit::Machine::FrameDevice {
public:
    // Powers of two (the card takes their log2). The receive ring holds a
    // burst: at a few thousand frames a second, some tens of milliseconds.
    static constexpr int RxCount = 128, TxCount = 8;
    static constexpr std::size_t BufferSize = 1536;

    // The card on that PCI function, started; nullptr when it does not answer.
    static std::unique_ptr<PcnetCard> Start(const Pci::Function& function);
    std::array<uint8_t, 6> MacAddress() const override { return mac_; }
    void Send(std::span<const uint8_t> frame) override;
    std::optional<std::size_t> Receive(std::span<uint8_t> buffer) override;
    // True when the card's interrupt wakes a waiting processor.
    bool SignalsArrival() const override { return enable_ != 0; }
    // From the card's interrupt line.
    void Interrupted();

    struct Counters {
        uint32_t received = 0, sent = 0;
        uint32_t receiveErrors = 0, sendErrors = 0; // frames the card flagged as bad
        uint32_t missed = 0;                          // frames lost for want of a buffer
        uint32_t oversized = 0;                       // frames refused: longer than Ethernet allows
        uint32_t restarts = 0;                        // resets after a stall or a fatal error
    };
    const Counters& Statistics() const { return counters_; }
    // For tests of the recovery ("netfault=" at boot): "stop" stops the
    // card behind the driver's back, "step" puts the driver one receive slot
    // ahead of the card. The next poll must notice and start over.
    void Disturb(const std::string& how);

private:
    explicit PcnetCard(uint16_t io);
    bool Initialize();
    void Restart(const char* why);
    void CheckHealth();
    void Reclaim();
    uint16_t ReadCsr(uint16_t index);
    void WriteCsr(uint16_t index, uint16_t value);
    void WriteBcr(uint16_t index, uint16_t value);

    uint16_t io_;
    std::array<uint8_t, 6> mac_{};
    DmaMemory control_; // init block and both descriptor rings
    DmaMemory buffers_; // receive buffers, then transmit buffers
    int rxNext_ = 0, txNext_ = 0, txOldest_ = 0, txBusy_ = 0;
    uint16_t lastMissCount_ = 0;
    uint64_t txStuckSince_ = 0;
    uint16_t enable_ = 0; // CSR0's interrupt enable, kept in every write of it
    Counters counters_;
};

// A SATA disk behind an AHCI controller (PCI class 01:06:01), the first port
// with a disk on it: READ/WRITE DMA EXT through one command slot, the write
// cache flushed after every write, every wait bounded. A command that fails
// or times out is an error for the caller; the port is restarted for the next.
class AhciDisk final : public Kit::Machine::BlockDevice {
public:
    static std::unique_ptr<AhciDisk> Probe(const Pci::Function& function);
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    int Port() const { return port_; }
    const std::string& Model() const { return model_; }

private:
    static constexpr uint32_t ChunkSectors = 128; // one bounce buffer of 64 KB

    AhciDisk(volatile uint32_t* hba, int port);
    volatile uint32_t& Reg(uint32_t offset) const { return regs_[offset / 4]; }
    bool StartPort();
    void StopPort();
    void Command(uint8_t command, uint64_t lba, uint32_t count, bool write, uint32_t bytes, const char* what);

    volatile uint32_t* regs_;
    int port_;
    DmaMemory commandList_; // 32 headers; slot 0 is the only one used
    DmaMemory receivedFis_;
    DmaMemory table_;       // the command table of slot 0, one PRD entry
    DmaMemory bounce_;
    uint64_t sectors_ = 0;
    std::string model_;
};

} // namespace Pc
