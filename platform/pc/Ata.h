// ATA disks on the IDE channels.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/Machine.h"
#include "platform/pc/DmaMemory.h"
#include "platform/pc/Pci.h"

namespace Pc {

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
    std::unique_ptr<DmaMemory> table_;  // the region table: two entries of up to 64 KB
    std::unique_ptr<DmaMemory> bounce_; // DmaSectors sectors, on a 64 KB boundary
};

} // namespace Pc
