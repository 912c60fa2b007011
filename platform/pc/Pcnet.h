// The AMD PCnet card, eth0.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/kit/Machine.h"
#include "platform/pc/DmaMemory.h"
#include "platform/pc/Pci.h"

namespace Pc {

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

} // namespace Pc
