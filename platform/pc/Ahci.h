// SATA disks behind an AHCI controller.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit/Machine.h"
#include "platform/pc/DmaMemory.h"
#include "platform/pc/Pci.h"

namespace Pc {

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
};

} // namespace Pc
