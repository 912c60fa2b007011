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
#include "platform/pc/DmaMemory.h"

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
// Takes the lock keys' state (Num, Caps, Scroll) from the firmware's flags in
// the BIOS data area; before paging.
void RememberKeyboardFlags();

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

// One IDE channel: its command and control registers and, where the
// controller has one, its bus-master DMA engine (0 for none).
struct IdeChannel {
    uint16_t io, control, busMaster;
};
// The two IDE channels, primary first: the PCI IDE controller's (legacy or
// native ports; its bus-master engine from BAR 4 unless pio), or the
// legacy ports without DMA when no PCI IDE controller is on the bus.
std::array<IdeChannel, 2> IdeChannels(const std::vector<Pci::Function>& functions, bool pio);

// An ATA disk on an IDE channel: LBA28 and LBA48, by bus-master DMA through
// a bounce buffer where the channel has the engine, by programmed I/O where
// it has not; the write cache flushed on Flush (FLUSH CACHE), every wait
// bounded.
class AtaDisk final : public Kit::Machine::BlockDevice {
public:
    // Looks for a hard disk at the master or slave position of the channel;
    // nullptr when there is none there or it is a packet device (a CD drive).
    static std::unique_ptr<AtaDisk> Probe(const IdeChannel& channel, bool slave);
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    void Flush() override;
    bool Lba48() const { return lba48_; }
    bool Dma() const { return bounce_ != nullptr; }
    const std::string& Model() const { return model_; }

private:
    // Sectors a DMA command moves at most: a 128 KB bounce buffer, the
    // largest count of the 28-bit commands.
    static constexpr uint32_t DmaSectors = 256;

    AtaDisk(const IdeChannel& channel, bool slave)
        : io_(channel.io), control_(channel.control), busMaster_(channel.busMaster),
          select_(slave ? 0x10 : 0x00) {}
    void PioTransfer(uint64_t lba, uint32_t count, uint8_t* in, const uint8_t* out);
    void DmaTransfer(uint64_t lba, uint32_t count, bool write);
    void Recover();
    void ClearEngineStatus();
    void Select(uint64_t lba, uint32_t count, uint8_t command28, uint8_t command48);
    uint8_t WaitNotBusy(const char* what);
    void WaitReady(const char* what);

    uint16_t io_, control_, busMaster_;
    uint8_t select_; // the drive-select bit of the drive register
    uint64_t sectors_ = 0;
    bool lba48_ = false;
    std::string model_;
    std::unique_ptr<DmaMemory> table_;  // the region table: two entries of up to 64 KB
    std::unique_ptr<DmaMemory> bounce_; // DmaSectors sectors, on a 64 KB boundary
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
// cache flushed on Flush (FLUSH CACHE EXT), every wait bounded. A command that fails
// or times out is an error for the caller; the port is restarted for the next.
class AhciDisk final : public Kit::Machine::BlockDevice {
public:
    static std::unique_ptr<AhciDisk> Probe(const Pci::Function& function);
    uint64_t SectorCount() const override { return sectors_; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
    void Flush() override;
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
