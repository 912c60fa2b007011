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
// memory, frames handed over without their check sequence. The card's
// interrupt empties the receive ring as frames come: the frames the system
// wants wait in a queue of the driver's, the others go back to the card
// uncopied, so the ring never fills while the system is busy. Card errors,
// missed frames and a stalled ring are counted and end in a reset and a
// fresh start of the card, never in a hang.
class PcnetCard final : public Kit::Machine::FrameDevice {
public:
    // Powers of two (the card takes their log2). The receive ring holds a
    // burst: at a few thousand frames a second, some tens of milliseconds
    // (it is emptied at every interrupt, or at every poll of a card without
    // one). The queue holds the wanted frames the system has not taken yet.
    static constexpr int RxCount = 128, TxCount = 8, QueueCount = 32;
    static constexpr std::size_t BufferSize = 1536;

    // The card on that PCI function, started; nullptr when it does not answer.
    static std::unique_ptr<PcnetCard> Start(const Pci::Function& function);
    std::array<uint8_t, 6> MacAddress() const override { return mac_; }
    void Send(std::span<const uint8_t> frame) override;
    std::optional<std::size_t> Receive(std::span<uint8_t> buffer) override;
    // True when the card's interrupt wakes a waiting processor.
    bool SignalsArrival() const override { return enable_ != 0; }
    void SetFilter(const Kit::Machine::FrameFilter* filter) override { filter_ = filter; }
    // From the card's interrupt line.
    void Interrupted();

    struct Counters {
        uint32_t received = 0, sent = 0;
        uint32_t receiveErrors = 0, sendErrors = 0; // frames the card flagged as bad
        uint32_t unwanted = 0;                        // frames the filter dismissed
        uint32_t queueFull = 0;                       // wanted frames lost: the system had not taken the others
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
    // Moves the frames the card finished from the ring: wanted ones to the
    // queue. True when one was queued. With interrupts off or from the
    // interrupt, and only while the ring is live.
    bool Drain();
    bool RingOutOfStep();
    void Reclaim();
    uint16_t ReadCsr(uint16_t index);
    void WriteCsr(uint16_t index, uint16_t value);
    void WriteBcr(uint16_t index, uint16_t value);

    uint16_t io_;
    std::array<uint8_t, 6> mac_{};
    DmaMemory control_; // init block and both descriptor rings
    DmaMemory buffers_; // receive buffers, then transmit buffers
    std::unique_ptr<uint8_t[]> queue_; // QueueCount frames of BufferSize
    std::array<uint16_t, QueueCount> queueLength_{};
    int queueHead_ = 0, queued_ = 0;
    const Kit::Machine::FrameFilter* volatile filter_ = nullptr;
    volatile bool ringLive_ = false; // off while the rings are rebuilt: the interrupt keeps out
    int rxNext_ = 0, txNext_ = 0, txOldest_ = 0, txBusy_ = 0;
    uint16_t lastMissCount_ = 0;
    uint64_t txStuckSince_ = 0;
    uint16_t enable_ = 0; // CSR0's interrupt enable, kept in every write of it
    Counters counters_;
};

} // namespace Pc
