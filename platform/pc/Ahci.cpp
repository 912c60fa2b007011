// A SATA disk behind an AHCI controller. The controller's registers are
// memory-mapped (BAR 5); the driver uses the first port whose link is up
// with an ATA disk behind it, and one command slot: a command header, a
// command table with the register FIS and one region entry pointing at a
// 64 KB bounce buffer. Commands are issued and polled to completion with a
// deadline; the drive's interrupts stay off. A failed or timed-out command
// is reported to the caller, and the port is stopped and started again so
// the next command finds it idle.
#include "platform/pc/Ahci.h"

#include <cstddef>
#include <cstring>

#include "platform/kit/Exception.h"
#include "platform/pc/Identify.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

constexpr int RegistersBar = 5;
// Controller registers (bytes from BAR 5).
constexpr uint32_t HbaGhc = 0x04, HbaPortsImplemented = 0x0C;
constexpr uint32_t GhcAhciEnable = 1u << 31;
constexpr uint32_t PortBase = 0x100, PortStride = 0x80;
// Port registers.
constexpr uint32_t PxClb = 0x00, PxClbu = 0x04, PxFb = 0x08, PxFbu = 0x0C, PxIs = 0x10, PxIe = 0x14, PxCmd = 0x18,
                   PxTfd = 0x20, PxSig = 0x24, PxSsts = 0x28, PxSctl = 0x2C, PxSerr = 0x30, PxCi = 0x38;
constexpr uint32_t CmdStart = 1u << 0, CmdFisReceive = 1u << 4, CmdFisRunning = 1u << 14,
                   CmdListRunning = 1u << 15;
constexpr uint32_t TfdError = 0x01, TfdRequest = 0x08, TfdBusy = 0x80;
// SATA status: a device present with the link established, and the link
// active (not asleep).
constexpr uint32_t SstsDetect = 0x0F, SstsDetectLinkUp = 3;
constexpr uint32_t SstsPowerShift = 8, SstsPowerMask = 0x0F, SstsPowerActive = 1;
// SATA control: the detection field, which a 1 holds in COMRESET.
constexpr uint32_t SctlDetect = 0x0F, SctlComReset = 1;
constexpr uint32_t IsTaskFileError = 1u << 30;
constexpr uint32_t SignatureAta = 0x00000101;

constexpr uint8_t FisRegisterHostToDevice = 0x27;
constexpr uint8_t CmdIdentify = 0xEC, CmdReadDmaExt = 0x25, CmdWriteDmaExt = 0x35, CmdFlushExt = 0xEA;

constexpr uint64_t TimeoutMs = 5000;
constexpr uint64_t PortStopMs = 500;

// One of the 32 entries of the command list.
struct CommandHeader {
    uint16_t flags; // the command FIS's length in dwords, the write bit...
    uint16_t regionCount;
    uint32_t bytesDone;
    uint32_t table;
    uint32_t tableUpper;
    uint32_t reserved[4];
};
static_assert(sizeof(CommandHeader) == 32);
constexpr uint16_t HeaderWrite = 1u << 6; // data goes to the device

// The command FIS: an ATA command and its registers, from host to device.
// The 48-bit LBA and the count are split over the bytes of the registers
// they had on the IDE bus.
struct [[gnu::packed]] RegisterFis {
    uint8_t type;     // FisRegisterHostToDevice
    uint8_t flags;    // FisCommand; the port multiplier's port below it
    uint8_t command;
    uint8_t features;
    uint8_t lba0, lba1, lba2;
    uint8_t device;   // DeviceLba
    uint8_t lba3, lba4, lba5;
    uint8_t featuresHigh;
    uint8_t count, countHigh;
    uint8_t isochronous;
    uint8_t control;
    uint8_t reserved[4];
};
static_assert(sizeof(RegisterFis) == 20);
constexpr uint8_t FisCommand = 0x80; // a command, not a write of the control register
constexpr uint8_t DeviceLba = 0x40;  // LBA addressing

// A region of memory the command's data moves through.
struct RegionEntry {
    uint32_t address, addressUpper;
    uint32_t reserved;
    uint32_t byteCount; // less one; the top bit asks for an interrupt
};
static_assert(sizeof(RegionEntry) == 16);

// The command table of a slot: its command FIS, a packet command for ATAPI
// devices, then the region table (one entry here).
struct CommandTable {
    RegisterFis fis;
    uint8_t fisSpace[0x40 - sizeof(RegisterFis)];
    uint8_t packetCommand[16];
    uint8_t reserved[0x30];
    RegionEntry regions[1];
};
static_assert(offsetof(CommandTable, packetCommand) == 0x40 && offsetof(CommandTable, regions) == 0x80);

inline void Barrier() { asm volatile("" ::: "memory"); }

// Waits until (reg & mask) == want, or the deadline; true when it came.
bool WaitFor(volatile uint32_t& reg, uint32_t mask, uint32_t want, uint64_t ms) {
    const uint64_t deadline = Ticks() + ms;
    while ((reg & mask) != want) {
        if (Ticks() > deadline) return false;
    }
    return true;
}

} // namespace

AhciDisk::AhciDisk(volatile uint32_t* hba, int port)
    : regs_(hba + (PortBase + static_cast<uint32_t>(port) * PortStride) / 4), port_(port),
      commandList_(1024, 1024), receivedFis_(256, 256), table_(sizeof(CommandTable), 128),
      bounce_(ChunkSectors * SectorSize, 4096) {}

void AhciDisk::StopPort() {
    Reg(PxCmd) = Reg(PxCmd) & ~CmdStart;
    WaitFor(Reg(PxCmd), CmdListRunning, 0, PortStopMs);
    Reg(PxCmd) = Reg(PxCmd) & ~CmdFisReceive;
    WaitFor(Reg(PxCmd), CmdFisRunning, 0, PortStopMs);
}

// Points the port at our command list and received-FIS area and starts it.
bool AhciDisk::StartPort() {
    StopPort();
    if (Reg(PxCmd) & (CmdListRunning | CmdFisRunning)) return false;
    Reg(PxClb) = commandList_.Physical();
    Reg(PxClbu) = 0;
    Reg(PxFb) = receivedFis_.Physical();
    Reg(PxFbu) = 0;
    Reg(PxIe) = 0;
    Reg(PxSerr) = 0xFFFFFFFFu; // write-one-to-clear
    Reg(PxIs) = 0xFFFFFFFFu;
    Reg(PxCmd) = Reg(PxCmd) | CmdFisReceive;
    // A drive still busy from before (or from the firmware) must settle
    // first; one that stays busy gets a reset of its link.
    if (!WaitFor(Reg(PxTfd), TfdBusy | TfdRequest, 0, 100)) {
        Reg(PxSctl) = (Reg(PxSctl) & ~SctlDetect) | SctlComReset; // held at least a millisecond
        SleepMs(2);
        Reg(PxSctl) = Reg(PxSctl) & ~SctlDetect;
        WaitFor(Reg(PxSsts), SstsDetect, SstsDetectLinkUp, 1000);
        Reg(PxSerr) = 0xFFFFFFFFu;
        if (!WaitFor(Reg(PxTfd), TfdBusy | TfdRequest, 0, TimeoutMs)) return false;
    }
    Reg(PxCmd) = Reg(PxCmd) | CmdStart;
    return true;
}

std::unique_ptr<AhciDisk> AhciDisk::Probe(const Pci::Function& function) {
    const uint32_t bar = function.bars[RegistersBar];
    if (bar & Pci::BarIo) return nullptr; // the registers must be in memory space
    const uintptr_t base = bar & Pci::BarMemoryAddress;
    if (base == 0) return nullptr;
    // Memory space and bus mastering on, the controller's interrupt line off.
    Pci::SetCommand(function, Pci::MemorySpace | Pci::BusMaster | Pci::InterruptDisable);
    auto* hba = reinterpret_cast<volatile uint32_t*>(base);
    hba[HbaGhc / 4] = hba[HbaGhc / 4] | GhcAhciEnable;
    const uint32_t implemented = hba[HbaPortsImplemented / 4];
    for (int port = 0; port < 32; ++port) {
        if (!(implemented & (1u << port))) continue;
        volatile uint32_t* regs = hba + (PortBase + static_cast<uint32_t>(port) * PortStride) / 4;
        const uint32_t status = regs[PxSsts / 4];
        if ((status & SstsDetect) != SstsDetectLinkUp ||
            ((status >> SstsPowerShift) & SstsPowerMask) != SstsPowerActive) {
            continue;
        }
        if (regs[PxSig / 4] != SignatureAta) continue; // a CD drive or a port multiplier
        std::unique_ptr<AhciDisk> disk(new AhciDisk(hba, port));
        if (!disk->StartPort()) continue;
        try {
            disk->Command(CmdIdentify, 0, 0, false, 512, "identify");
        } catch (const Kit::Exception&) {
            disk->StopPort();
            continue;
        }
        uint16_t words[256];
        std::memcpy(words, disk->bounce_.Data(), sizeof words);
        const DiskIdentity id = ReadIdentity(words);
        // The commands used here are the 48-bit ones; a drive without them
        // is of an age no AHCI controller meets.
        if (!id.lba48 || id.sectors48 == 0) {
            disk->StopPort();
            continue;
        }
        disk->sectors_ = id.sectors48;
        return disk;
    }
    return nullptr;
}

// Issues one command in slot 0 and waits for it. Data moves through the
// bounce buffer (bytes of it; 0 for none).
void AhciDisk::Command(uint8_t command, uint64_t lba, uint32_t count, bool write, uint32_t bytes,
                       const char* what) {
    auto* header = reinterpret_cast<volatile CommandHeader*>(commandList_.Data());
    auto* table = reinterpret_cast<CommandTable*>(table_.Data());
    std::memset(table, 0, sizeof *table);
    RegisterFis& fis = table->fis;
    fis.type = FisRegisterHostToDevice;
    fis.flags = FisCommand;
    fis.command = command;
    fis.lba0 = static_cast<uint8_t>(lba);
    fis.lba1 = static_cast<uint8_t>(lba >> 8);
    fis.lba2 = static_cast<uint8_t>(lba >> 16);
    fis.device = DeviceLba;
    fis.lba3 = static_cast<uint8_t>(lba >> 24);
    fis.lba4 = static_cast<uint8_t>(lba >> 32);
    fis.lba5 = static_cast<uint8_t>(lba >> 40);
    fis.count = static_cast<uint8_t>(count);
    fis.countHigh = static_cast<uint8_t>(count >> 8);
    if (bytes) table->regions[0] = RegionEntry{bounce_.Physical(), 0, 0, bytes - 1}; // no interrupt wanted
    header->flags = static_cast<uint16_t>((sizeof(RegisterFis) / 4) | (write ? HeaderWrite : 0));
    header->regionCount = static_cast<uint16_t>(bytes ? 1 : 0);
    header->bytesDone = 0;
    header->table = table_.Physical();
    header->tableUpper = 0;
    Barrier();

    auto fail = [&](const std::string& message) {
        // Leave the port idle and clean for the next command.
        StartPort();
        throw Kit::Exception(message);
    };
    if (!WaitFor(Reg(PxTfd), TfdBusy | TfdRequest, 0, TimeoutMs)) fail(std::string("The disk did not answer (") + what + ")");
    Reg(PxIs) = 0xFFFFFFFFu;
    Reg(PxCi) = 1;
    const uint64_t deadline = Ticks() + TimeoutMs;
    for (;;) {
        if (Reg(PxIs) & IsTaskFileError) {
            const uint32_t tfd = Reg(PxTfd);
            fail(std::string("Disk error (") + what + ", status " + std::to_string(tfd & 0xFF) + ", error " +
                 std::to_string((tfd >> 8) & 0xFF) + ")");
        }
        if (!(Reg(PxCi) & 1)) break;
        if (Ticks() > deadline) fail(std::string("The disk did not answer (") + what + ")");
    }
    Barrier();
    const uint32_t tfd = Reg(PxTfd);
    if (tfd & TfdError) {
        fail(std::string("Disk error (") + what + ", status " + std::to_string(tfd & 0xFF) + ", error " +
             std::to_string((tfd >> 8) & 0xFF) + ")");
    }
    if (bytes && header->bytesDone != bytes) fail(std::string("The disk moved too little data (") + what + ")");
}

void AhciDisk::Read(uint64_t lba, uint32_t count, uint8_t* buffer) {
    if (count == 0) return;
    if (lba >= sectors_ || count > sectors_ - lba) {
        throw Kit::Exception("A disk transfer beyond the end of the disk was refused");
    }
    while (count > 0) {
        const uint32_t n = count < ChunkSectors ? count : ChunkSectors;
        Command(CmdReadDmaExt, lba, n, false, n * SectorSize, "read");
        std::memcpy(buffer, bounce_.Data(), n * SectorSize);
        buffer += n * SectorSize;
        lba += n;
        count -= n;
    }
}

void AhciDisk::Write(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    if (count == 0) return;
    if (lba >= sectors_ || count > sectors_ - lba) {
        throw Kit::Exception("A disk transfer beyond the end of the disk was refused");
    }
    while (count > 0) {
        const uint32_t n = count < ChunkSectors ? count : ChunkSectors;
        std::memcpy(bounce_.Data(), buffer, n * SectorSize);
        Command(CmdWriteDmaExt, lba, n, true, n * SectorSize, "write");
        buffer += n * SectorSize;
        lba += n;
        count -= n;
    }
}

// Returns when every write before it is on the medium, not in the drive's cache.
void AhciDisk::Flush() { Command(CmdFlushExt, 0, 0, false, 0, "flush"); }

} // namespace Pc
