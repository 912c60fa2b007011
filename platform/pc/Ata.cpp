// ATA disks on the legacy IDE ports by programmed I/O. Every wait has a
// deadline: a disk that stops answering is an error for the caller, never a
// hung machine. Interrupts from the drive are switched off (nIEN); the
// driver polls the status register.
#include <cstring>

#include "platform/kit/Exception.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Identify.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"

namespace Pc {
namespace {

// Registers, from the channel's I/O base.
constexpr uint16_t RegData = 0, RegError = 1, RegCount = 2, RegLbaLow = 3, RegLbaMid = 4, RegLbaHigh = 5,
                   RegDrive = 6, RegStatus = 7, RegCommand = 7;
constexpr uint8_t StatusBusy = 0x80, StatusReady = 0x40, StatusFault = 0x20, StatusRequest = 0x08,
                  StatusError = 0x01;
constexpr uint8_t CmdIdentify = 0xEC, CmdRead = 0x20, CmdReadExt = 0x24, CmdWrite = 0x30, CmdWriteExt = 0x34,
                  CmdFlush = 0xE7, CmdFlushExt = 0xEA;
constexpr uint64_t TimeoutMs = 5000;
constexpr uint64_t Lba28Limit = 1ull << 28;

} // namespace

std::optional<AtaDisk> AtaDisk::Probe(uint16_t ioBase, uint16_t controlBase) {
    // A floating bus (no controller) reads all ones.
    if (In8(ioBase + RegStatus) == 0xFF) return std::nullopt;
    AtaDisk disk(ioBase, controlBase);
    Out8(controlBase, 0x02); // nIEN: this driver polls
    Out8(ioBase + RegDrive, 0xA0);
    for (int i = 0; i < 4; ++i) In8(controlBase); // 400 ns for the drive select
    Out8(ioBase + RegCount, 0);
    Out8(ioBase + RegLbaLow, 0);
    Out8(ioBase + RegLbaMid, 0);
    Out8(ioBase + RegLbaHigh, 0);
    Out8(ioBase + RegCommand, CmdIdentify);
    if (In8(ioBase + RegStatus) == 0) return std::nullopt; // no drive
    try {
        disk.WaitNotBusy("identify");
    } catch (const Kit::Exception&) {
        return std::nullopt;
    }
    // A packet device (CD drive) or a SATA bridge answers with a signature.
    if (In8(ioBase + RegLbaMid) != 0 || In8(ioBase + RegLbaHigh) != 0) return std::nullopt;
    uint16_t words[256];
    try {
        disk.WaitReady("identify");
    } catch (const Kit::Exception&) {
        return std::nullopt;
    }
    for (auto& w : words) w = In16(ioBase + RegData);
    const DiskIdentity id = ReadIdentity(words);
    disk.lba48_ = id.lba48;
    disk.sectors_ = id.lba48 && id.sectors48 ? id.sectors48 : id.sectors28;
    disk.model_ = id.model;
    if (disk.sectors_ == 0) return std::nullopt;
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
        if (status & (StatusError | StatusFault)) {
            const uint8_t error = In8(io_ + RegError);
            throw Kit::Exception(std::string("Disk error (") + what + ", status " + std::to_string(status) +
                                 ", error " + std::to_string(error) + ")");
        }
        if (status & StatusRequest) return;
        if (Ticks() > deadline) throw Kit::Exception(std::string("The disk did not answer (") + what + ")");
    }
}

// count is 1..256 for LBA28 commands, 1..65536 for LBA48 ones; the
// register's 0 stands for the largest.
void AtaDisk::Select(uint64_t lba, uint32_t count, uint8_t command28, uint8_t command48) {
    WaitNotBusy("select");
    if (lba48_ && (lba + count > Lba28Limit || count > 256)) {
        Out8(io_ + RegDrive, 0x40); // LBA, master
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
        Out8(io_ + RegDrive, static_cast<uint8_t>(0xE0 | ((lba >> 24) & 0x0F)));
        Out8(io_ + RegCount, static_cast<uint8_t>(count)); // 0 means 256
        Out8(io_ + RegLbaLow, static_cast<uint8_t>(lba));
        Out8(io_ + RegLbaMid, static_cast<uint8_t>(lba >> 8));
        Out8(io_ + RegLbaHigh, static_cast<uint8_t>(lba >> 16));
        Out8(io_ + RegCommand, command28);
    }
    for (int i = 0; i < 4; ++i) In8(control_); // 400 ns before the status is valid
}

void AtaDisk::Transfer(uint64_t lba, uint32_t count, uint8_t* in, const uint8_t* out) {
    if (count == 0) return;
    if (lba >= sectors_ || count > sectors_ - lba) {
        throw Kit::Exception("A disk transfer beyond the end of the disk was refused");
    }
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

void AtaDisk::Flush() {
    WaitNotBusy("flush");
    Out8(io_ + RegDrive, 0xE0);
    Out8(io_ + RegCommand, lba48_ ? CmdFlushExt : CmdFlush);
    for (int i = 0; i < 4; ++i) In8(control_);
    const uint8_t status = WaitNotBusy("flush");
    if (status & (StatusError | StatusFault)) {
        throw Kit::Exception("Disk error (flush, status " + std::to_string(status) + ")");
    }
}

void AtaDisk::Read(uint64_t lba, uint32_t count, uint8_t* buffer) { Transfer(lba, count, buffer, nullptr); }

void AtaDisk::Write(uint64_t lba, uint32_t count, const uint8_t* buffer) {
    Transfer(lba, count, nullptr, buffer);
    // What a write reports as done is on the medium, not in the drive's cache.
    Flush();
}

} // namespace Pc
