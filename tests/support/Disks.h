// Disks for tests: one in memory, one that records its writes over a base
// image (so a run costs only what it wrote), and one that misbehaves at a
// chosen write: fails it, cuts the power before it, or tears it.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"

namespace TestDisks {

using Kit::Machine::BlockDevice;

class MemoryDisk : public BlockDevice {
public:
    explicit MemoryDisk(uint64_t sectors) : bytes(sectors * SectorSize, 0) {}
    uint64_t SectorCount() const override { return bytes.size() / SectorSize; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        Check(lba, count);
        std::memcpy(buffer, &bytes[lba * SectorSize], count * SectorSize);
    }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        Check(lba, count);
        std::memcpy(&bytes[lba * SectorSize], buffer, count * SectorSize);
    }
    std::vector<uint8_t> bytes;

private:
    void Check(uint64_t lba, uint32_t count) const {
        if (lba + count > SectorCount()) throw Kit::Exception("beyond the disk");
    }
};

// Reads fall through to base where nothing was written; writes stay here.
class OverlayDisk : public BlockDevice {
public:
    explicit OverlayDisk(const std::vector<uint8_t>& base) : base_(base) {}
    uint64_t SectorCount() const override { return base_.size() / SectorSize; }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        Check(lba, count);
        for (uint32_t i = 0; i < count; ++i) {
            auto it = written.find(lba + i);
            const uint8_t* from = it != written.end() ? it->second.data() : &base_[(lba + i) * SectorSize];
            std::memcpy(buffer + i * SectorSize, from, SectorSize);
        }
    }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        Check(lba, count);
        for (uint32_t i = 0; i < count; ++i) {
            auto& sector = written[lba + i];
            sector.resize(SectorSize);
            std::memcpy(sector.data(), buffer + i * SectorSize, SectorSize);
        }
    }
    std::map<uint64_t, std::vector<uint8_t>> written;

private:
    void Check(uint64_t lba, uint32_t count) const {
        if (lba + count > SectorCount()) throw Kit::Exception("beyond the disk");
    }
    const std::vector<uint8_t>& base_;
};

// Counts the Write calls (0, 1, 2, ...) and misbehaves at write number `at`:
//   Fail: that one write raises an I/O error and changes nothing; later
//         writes work again.
//   Stop: the power is cut just before it: that write and every later one
//         never reaches the disk (they raise, and so do reads).
//   Tear: the power is cut in the middle of it: its first half (rounded
//         down) reaches the disk, nothing after it.
class FaultDisk : public BlockDevice {
public:
    enum class Mode { None, Fail, Stop, Tear };
    FaultDisk(BlockDevice& inner, Mode mode, uint64_t at) : inner_(inner), mode_(mode), at_(at) {}
    uint64_t SectorCount() const override { return inner_.SectorCount(); }
    void Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
        if (off_) throw Kit::Exception("Disk I/O error: no power");
        inner_.Read(lba, count, buffer);
    }
    void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
        if (off_) throw Kit::Exception("Disk I/O error: no power");
        const uint64_t index = writes_++;
        counts_.push_back(count);
        if (index == at_) {
            switch (mode_) {
            case Mode::Fail: throw Kit::Exception("Disk I/O error: Input/output error");
            case Mode::Tear:
                if (count / 2) inner_.Write(lba, count / 2, buffer);
                [[fallthrough]];
            case Mode::Stop: off_ = true; throw Kit::Exception("Disk I/O error: no power");
            case Mode::None: break;
            }
        }
        inner_.Write(lba, count, buffer);
    }
    uint64_t Writes() const { return writes_; }
    bool PowerCut() const { return off_; }
    // Sectors of each write seen, in order.
    const std::vector<uint32_t>& Counts() const { return counts_; }

private:
    BlockDevice& inner_;
    Mode mode_;
    uint64_t at_;
    uint64_t writes_ = 0;
    bool off_ = false;
    std::vector<uint32_t> counts_;
};

} // namespace TestDisks
