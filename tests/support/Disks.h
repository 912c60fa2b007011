// Disks for tests: one in memory, one that records its writes over a base
// image (so a run costs only what it wrote), and one that misbehaves at a
// chosen write or flush: fails it, cuts the power before it, tears it, or
// cuts the power after it while the disk's cache holds unflushed writes.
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
    void Flush() override {}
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
    void Flush() override {}
    std::map<uint64_t, std::vector<uint8_t>> written;

private:
    void Check(uint64_t lba, uint32_t count) const {
        if (lba + count > SectorCount()) throw Kit::Exception("beyond the disk");
    }
    const std::vector<uint8_t>& base_;
};

// Counts the Write calls (0, 1, 2, ...) and the Flush calls apart, and
// misbehaves at write (or flush) number `at`:
//   Fail:      that one write raises an I/O error and changes nothing; later
//              writes work again.
//   Stop:      the power is cut just before it: that write and every later
//              one never reaches the disk (they raise, and so do reads).
//   Tear:      the power is cut in the middle of it: its first half (rounded
//              down) reaches the disk, nothing after it.
//   Reorder:   the power is cut just after it (the write returns; what comes
//              next raises), and of the writes since the last flush only that
//              last one reached the disk: a disk cache that wrote out its
//              newest write first. Whatever is not separated from it by a
//              flush is lost.
//   FailFlush: flush number `at` raises an I/O error, and every write since
//              the flush before it is lost; later writes and flushes work.
class FaultDisk : public BlockDevice {
public:
    enum class Mode { None, Fail, Stop, Tear, Reorder, FailFlush };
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
            default: break;
            }
        }
        if (mode_ == Mode::Reorder || mode_ == Mode::FailFlush) {
            Unflushed w{lba, count, std::vector<uint8_t>(count * SectorSize)};
            inner_.Read(lba, count, w.before.data());
            unflushed_.push_back(std::move(w));
        }
        inner_.Write(lba, count, buffer);
        if (mode_ == Mode::Reorder && index == at_) {
            // Every earlier unflushed write undone, newest first, then this
            // one again over whatever they shared with it.
            for (std::size_t i = unflushed_.size() - 1; i-- > 0;)
                inner_.Write(unflushed_[i].lba, unflushed_[i].count, unflushed_[i].before.data());
            inner_.Write(lba, count, buffer);
            unflushed_.clear();
            off_ = true;
        }
    }
    void Flush() override {
        if (off_) throw Kit::Exception("Disk I/O error: no power");
        const uint64_t index = flushes_++;
        if (mode_ == Mode::FailFlush && index == at_) {
            for (std::size_t i = unflushed_.size(); i-- > 0;)
                inner_.Write(unflushed_[i].lba, unflushed_[i].count, unflushed_[i].before.data());
            unflushed_.clear();
            throw Kit::Exception("Disk I/O error: Input/output error");
        }
        unflushed_.clear();
        inner_.Flush();
    }
    uint64_t Writes() const { return writes_; }
    uint64_t Flushes() const { return flushes_; }
    bool PowerCut() const { return off_; }
    // Sectors of each write seen, in order.
    const std::vector<uint32_t>& Counts() const { return counts_; }

private:
    struct Unflushed {
        uint64_t lba;
        uint32_t count;
        std::vector<uint8_t> before; // what the sectors held
    };
    BlockDevice& inner_;
    Mode mode_;
    uint64_t at_;
    uint64_t writes_ = 0, flushes_ = 0;
    bool off_ = false;
    std::vector<uint32_t> counts_;
    std::vector<Unflushed> unflushed_;
};

} // namespace TestDisks
