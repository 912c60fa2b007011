// ATA disks on the IDE channels. Where the PCI IDE controller has a
// bus-master engine, data moves by DMA: one region table of two entries
// (each within a 64 KB span, as the engine requires) describing a 128 KB
// bounce buffer, so a command moves up to 256 sectors without the processor
// touching each word. Where it has none (an ISA controller, or "ide=pio" on
// the command line), data moves by programmed I/O.
//
// Every wait has a deadline: a disk that stops answering is an error for the
// caller, never a hung machine. Interrupts from the drive are switched off
// (nIEN): the driver polls the drive's status and the engine's. A DMA command
// that fails leaves the engine stopped and the channel reset for the next.
#include "platform/pc/Ata.h"

#include <cstring>

#include "platform/kit/Exception.h"
#include "platform/pc/Identify.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

// Registers, from the channel's I/O base.
constexpr uint16_t RegData = 0, RegError = 1, RegCount = 2, RegLbaLow = 3, RegLbaMid = 4, RegLbaHigh = 5,
                   RegDrive = 6, RegStatus = 7, RegCommand = 7;
constexpr uint8_t StatusBusy = 0x80, StatusReady = 0x40, StatusFault = 0x20, StatusRequest = 0x08,
                  StatusError = 0x01;
constexpr uint8_t ControlNoInterrupt = 0x02, ControlReset = 0x04;
constexpr uint8_t CmdIdentify = 0xEC, CmdRead = 0x20, CmdReadExt = 0x24, CmdWrite = 0x30, CmdWriteExt = 0x34,
                  CmdReadDma = 0xC8, CmdReadDmaExt = 0x25, CmdWriteDma = 0xCA, CmdWriteDmaExt = 0x35,
                  CmdFlush = 0xE7, CmdFlushExt = 0xEA;
// The bus-master engine's registers, from its base, and their bits.
constexpr uint16_t BmCommand = 0, BmStatus = 2, BmTable = 4;
constexpr uint8_t BmStart = 0x01, BmToMemory = 0x08;
constexpr uint8_t BmActive = 0x01, BmError = 0x02, BmInterrupt = 0x04, BmCapable = 0x60;
constexpr uint32_t RegionLast = 0x80000000u; // in the last region entry's second word

constexpr uint64_t TimeoutMs = 5000;
constexpr uint64_t Lba28Limit = 1ull << 28;

// The legacy ports of the two channels, where a controller in compatibility
// mode (or one on the ISA bus) has them.
constexpr IdeChannel LegacyPrimary{0x1F0, 0x3F6, 0}, LegacySecondary{0x170, 0x376, 0};
// The PCI IDE controller's programming interface: a channel in native mode
// (one bit per channel, two bits apart), and a bus-master engine.
constexpr uint8_t ProgIfNative = 0x01, ProgIfBusMaster = 0x80;
// BARs 0-1 are the primary channel's command and control blocks in native
// mode, 2-3 the secondary's; the control register is two bytes into its
// block. BAR 4 is the engine, the secondary channel's eight bytes in.
constexpr int EngineBar = 4;
constexpr uint16_t ControlInBlock = 2, SecondaryEngine = 8;

std::string DiskError(const char* what, uint8_t status, uint8_t error) {
    return std::string("Disk error (") + what + ", status " + std::to_string(status) + ", error " +
           std::to_string(error) + ")";
}

} // namespace

std::array<IdeChannel, 2> IdeChannels(const std::vector<Pci::Function>& functions, bool pio) {
    std::array<IdeChannel, 2> channels{LegacyPrimary, LegacySecondary};
    for (const auto& f : functions) {
        if (f.classCode != Pci::MassStorage || f.subclass != Pci::IdeController) continue;
        for (int c = 0; c < 2; ++c) {
            const uint32_t io = f.bars[2 * c], control = f.bars[2 * c + 1];
            if ((f.progIf & (ProgIfNative << (2 * c))) && (io & Pci::BarIo) && (control & Pci::BarIo)) {
                channels[c].io = static_cast<uint16_t>(io & Pci::BarIoAddress);
                channels[c].control = static_cast<uint16_t>((control & Pci::BarIoAddress) + ControlInBlock);
            }
        }
        const uint32_t engine = f.bars[EngineBar];
        const bool hasEngine =
            (f.progIf & ProgIfBusMaster) && (engine & Pci::BarIo) && (engine & Pci::BarIoAddress) != 0;
        // I/O space on, and bus mastering where it is used.
        Pci::SetCommand(f, Pci::IoSpace | (hasEngine && !pio ? Pci::BusMaster : 0));
        if (hasEngine && !pio) {
            channels[0].busMaster = static_cast<uint16_t>(engine & Pci::BarIoAddress);
            channels[1].busMaster = static_cast<uint16_t>((engine & Pci::BarIoAddress) + SecondaryEngine);
        }
        break;
    }
    return channels;
}

std::unique_ptr<AtaDisk> AtaDisk::Probe(const IdeChannel& channel, bool slave) {
    const uint16_t io = channel.io, control = channel.control;
    // A floating bus (no controller) reads all ones.
    if (In8(io + RegStatus) == 0xFF) return nullptr;
    std::unique_ptr<AtaDisk> disk(new AtaDisk(channel, slave));
    Out8(control, ControlNoInterrupt); // this driver polls
    Out8(io + RegDrive, static_cast<uint8_t>(0xA0 | disk->select_));
    for (int i = 0; i < 4; ++i) In8(control); // 400 ns for the drive select
    Out8(io + RegCount, 0);
    Out8(io + RegLbaLow, 0);
    Out8(io + RegLbaMid, 0);
    Out8(io + RegLbaHigh, 0);
    Out8(io + RegCommand, CmdIdentify);
    if (In8(io + RegStatus) == 0) return nullptr; // no drive
    try {
        disk->WaitNotBusy("identify");
    } catch (const Kit::Exception&) {
        return nullptr;
    }
    // A packet device (CD drive) or a SATA bridge answers with a signature.
    if (In8(io + RegLbaMid) != 0 || In8(io + RegLbaHigh) != 0) return nullptr;
    uint16_t words[256];
    try {
        disk->WaitReady("identify");
    } catch (const Kit::Exception&) {
        return nullptr;
    }
    for (auto& w : words) w = In16(io + RegData);
    const DiskIdentity id = ReadIdentity(words);
    disk->lba48_ = id.lba48;
    disk->sectors_ = id.lba48 && id.sectors48 ? id.sectors48 : id.sectors28;
    if (disk->sectors_ == 0) return nullptr;
    if (channel.busMaster) {
        disk->table_ = std::make_unique<DmaMemory>(16, 16);
        disk->bounce_ = std::make_unique<DmaMemory>(DmaSectors * SectorSize, 0x10000);
        auto* region = reinterpret_cast<uint32_t*>(disk->table_->Data());
        region[0] = disk->bounce_->Physical();
        region[2] = disk->bounce_->Physical() + 0x10000;
    }
    return disk;
}

uint8_t AtaDisk::WaitNotBusy(const char* what) {
    const uint64_t deadline = Ticks() + TimeoutMs;
    for (;;) {
        const uint8_t status = In8(io_ + RegStatus);
        if (!(status & StatusBusy)) return status;
        if (Ticks() > deadline) throw Kit::Exception(std::string("The disk did not answer (") + what + ")");
    }
}

void AtaDisk::WaitReady(const char* what) {
    const uint64_t deadline = Ticks() + TimeoutMs;
    for (;;) {
        const uint8_t status = WaitNotBusy(what);
        if (status & (StatusError | StatusFault)) throw Kit::Exception(DiskError(what, status, In8(io_ + RegError)));
        if (status & StatusRequest) return;
        if (Ticks() > deadline) throw Kit::Exception(std::string("The disk did not answer (") + what + ")");
    }
}

// count is 1..256 for LBA28 commands, 1..65536 for LBA48 ones; the
// register's 0 stands for the largest.
void AtaDisk::Select(uint64_t lba, uint32_t count, uint8_t command28, uint8_t command48) {
    WaitNotBusy("select");
    if (lba48_ && (lba + count > Lba28Limit || count > 256)) {
        Out8(io_ + RegDrive, static_cast<uint8_t>(0x40 | select_)); // LBA
        // High bytes first, then low bytes, into the same registers.
        Out8(io_ + RegCount, static_cast<uint8_t>(count >> 8));
        Out8(io_ + RegLbaLow, static_cast<uint8_t>(lba >> 24));
        Out8(io_ + RegLbaMid, static_cast<uint8_t>(lba >> 32));
        Out8(io_ + RegLbaHigh, static_cast<uint8_t>(lba >> 40));
        Out8(io_ + RegCount, static_cast<uint8_t>(count));
        Out8(io_ + RegLbaLow, static_cast<uint8_t>(lba));
        Out8(io_ + RegLbaMid, static_cast<uint8_t>(lba >> 8));
        Out8(io_ + RegLbaHigh, static_cast<uint8_t>(lba >> 16));
        Out8(io_ + RegCommand, command48);
    } else {
        Out8(io_ + RegDrive, static_cast<uint8_t>(0xE0 | select_ | ((lba >> 24) & 0x0F)));
        Out8(io_ + RegCount, static_cast<uint8_t>(count)); // 0 means 256
        Out8(io_ + RegLbaLow, static_cast<uint8_t>(lba));
        Out8(io_ + RegLbaMid, static_cast<uint8_t>(lba >> 8));
        Out8(io_ + RegLbaHigh, static_cast<uint8_t>(lba >> 16));
        Out8(io_ + RegCommand, command28);
    }
    for (int i = 0; i < 4; ++i) In8(control_); // 400 ns before the status is valid
}

void AtaDisk::PioTransfer(uint64_t lba, uint32_t count, uint8_t* in, const uint8_t* out) {
    const uint32_t perCommand = lba48_ ? 65536 : 256;
    while (count > 0) {
        const uint32_t n = count < perCommand ? count : perCommand;
        if (in) Select(lba, n, CmdRead, CmdReadExt);
        else Select(lba, n, CmdWrite, CmdWriteExt);
        for (uint32_t s = 0; s < n; ++s) {
            WaitReady(in ? "read" : "write");
            if (in) {
                uint32_t words = 256;
                asm volatile("rep insw" : "+D"(in), "+c"(words) : "d"(io_ + RegData) : "memory");
            } else {
                uint32_t words = 256;
                asm volatile("rep outsw" : "+S"(out), "+c"(words) : "d"(io_ + RegData) : "memory");
            }
        }
        if (!in) {
            // The drive may still be writing the last sector: its status tells.
            const uint8_t status = WaitNotBusy("write");
            if (status & (StatusError | StatusFault)) {
                throw Kit::Exception("Disk error (write, status " + std::to_string(status) + ")");
            }
        }
        lba += n;
        count -= n;
    }
}

// The error and interrupt bits are cleared by writing ones; the bits that
// say which drives the firmware set up for DMA are kept as they are.
void AtaDisk::ClearEngineStatus() {
    const uint8_t keep = In8(busMaster_ + BmStatus) & BmCapable;
    Out8(busMaster_ + BmStatus, static_cast<uint8_t>(keep | BmError | BmInterrupt));
}

// Stops the engine and, when the drive is still busy or still wants data,
// resets the channel, so that the next command finds both idle.
void AtaDisk::Recover() {
    Out8(busMaster_ + BmCommand, 0);
    ClearEngineStatus();
    if (!(In8(io_ + RegStatus) & (StatusBusy | StatusRequest))) return;
    Out8(control_, ControlReset | ControlNoInterrupt);
    SleepMs(1); // the reset is held at least 5 microseconds
    Out8(control_, ControlNoInterrupt);
    SleepMs(2); // the drive sets busy within 2 milliseconds
    try {
        WaitNotBusy("reset");
    } catch (const Kit::Exception&) {
        // The next command meets the busy drive and reports it.
    }
}

// One DMA command of 1..DmaSectors sectors between the drive and the bounce
// buffer.
void AtaDisk::DmaTransfer(uint64_t lba, uint32_t count, bool write) {
    const char* what = write ? "write" : "read";
    const uint32_t bytes = count * SectorSize;
    auto* region = reinterpret_cast<volatile uint32_t*>(table_->Data());
    // A count of 0 in an entry stands for 64 KB.
    if (bytes > 0x10000) {
        region[1] = 0;
        region[3] = RegionLast | (bytes - 0x10000);
    } else {
        region[1] = RegionLast | (bytes & 0xFFFF);
    }
    const uint8_t direction = write ? 0 : BmToMemory;
    Out8(busMaster_ + BmCommand, direction); // stopped, pointed the right way
    Out32(busMaster_ + BmTable, table_->Physical());
    ClearEngineStatus();
    asm volatile("" ::: "memory"); // the table and the buffer are written before the engine starts
    Select(lba, count, write ? CmdWriteDma : CmdReadDma, write ? CmdWriteDmaExt : CmdReadDmaExt);
    Out8(busMaster_ + BmCommand, direction | BmStart);

    // The engine is active until the last byte of the table has moved, or
    // until the drive ends the command early (an error).
    const uint64_t deadline = Ticks() + TimeoutMs;
    uint8_t engine;
    for (;;) {
        engine = In8(busMaster_ + BmStatus);
        if (!(engine & BmActive) || (engine & BmError)) break;
        if (Ticks() > deadline) {
            Recover();
            throw Kit::Exception(std::string("The disk did not answer (") + what + ")");
        }
        asm volatile("pause");
    }
    Out8(busMaster_ + BmCommand, direction);
    uint8_t status;
    try {
        status = WaitNotBusy(what);
    } catch (const Kit::Exception&) {
        Recover();
        throw;
    }
    asm volatile("" ::: "memory"); // the buffer is read only after the engine stopped
    if (status & (StatusError | StatusFault)) {
        const uint8_t error = In8(io_ + RegError);
        Recover();
        throw Kit::Exception(DiskError(what, status, error));
    }
    if ((engine & BmError) || (status & StatusRequest)) {
        Recover();
        throw Kit::Exception(std::string("The disk moved too little data (") + what + ")");
    }
    ClearEngineStatus();
}

// Returns when every write before it is on the medium, not in the drive's cache.
void AtaDisk::Flush() {
    WaitNotBusy("flush");
    Out8(io_ + RegDrive, static_cast<uint8_t>(0xE0 | select_));
    Out8(io_ + RegCommand, lba48_ ? CmdFlushExt : CmdFlush);
    for (int i = 0; i < 4; ++i) In8(control_);
    const uint8_t status = WaitNotBusy("flush");
    if (status & (StatusError | StatusFault)) {
        throw Kit::Exception("Disk error (flush, status " + std::to_string(status) + ")");
    }
}

void AtaDisk::Read(uint64_t lba, uint32_t count, uint8_t* buffer) {
    if (count == 0) return;
    if (lba >= sectors_ || count > sectors_ - lba) {
        throw Kit::Exception("A disk transfer beyond the end of the disk was refused");
    }
    if (!Dma()) return PioTransfer(lba, count, buffer, nullptr);
    while (count > 0) {
        const uint32_t n = count < DmaSectors ? count : DmaSectors;
        DmaTransfer(lba, n, false);
        std::memcpy(buffer, bounce_->Data(), n * SectorSize);
        buffer += n * SectorSize;
        lba += n;
        count -= n;
    }
}

void AtaDisk::Write(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    if (count == 0) return;
    if (lba >= sectors_ || count > sectors_ - lba) {
        throw Kit::Exception("A disk transfer beyond the end of the disk was refused");
    }
    if (!Dma()) {
        PioTransfer(lba, count, nullptr, buffer);
    } else {
        while (count > 0) {
            const uint32_t n = count < DmaSectors ? count : DmaSectors;
            std::memcpy(bounce_->Data(), buffer, n * SectorSize);
            DmaTransfer(lba, n, true);
            buffer += n * SectorSize;
            lba += n;
            count -= n;
        }
    }
}

} // namespace Pc
