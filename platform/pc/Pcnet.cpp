// The AMD PCnet card. The card runs in 16-bit I/O mode with 32-bit
// software structures: an initialization block and two rings of 16-byte
// descriptors, all in DMA memory. The card's receive interrupt (the only one
// unmasked) empties the receive ring as frames come, whatever the system is
// doing: the system's filter looks at each frame's headers where the card
// put it, a frame nobody wants goes straight back to the card, and a wanted
// one is copied to the driver's queue, where the network stack takes it
// whenever the system waits; only then is a waiting processor woken. So a
// flood of unwanted frames costs a look each and never fills the ring ahead
// of an answer the system waits for (it did, when the ring waited for the
// system: a busy spell filled it, and the answer came to a full ring). When
// the ring is full all the same the card counts the frames as missed; a
// full queue counts the wanted frames it could not take. The transmit ring
// is the system's alone.
//
// Every poll also looks at the card's state: a stopped receiver or
// transmitter, a memory error, a transmit descriptor the card keeps for too
// long, or a receive ring whose filled slots are not where the driver
// expects them are all answered the same way: reset the card, rebuild the
// rings and start it again. Nothing waits on the card without a deadline.
#include "platform/pc/Pcnet.h"

#include <cstring>

#include "platform/pc/Io.h"
#include "platform/pc/Pic.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

// I/O registers in 16-bit mode.
constexpr uint16_t RegMac = 0x00, RegRdp = 0x10, RegRap = 0x12, RegReset = 0x14, RegBdp = 0x16;
constexpr uint16_t RegReset32 = 0x18; // in 32-bit mode

// CSR0 bits.
constexpr uint16_t Csr0Init = 0x0001, Csr0Strt = 0x0002, Csr0Stop = 0x0004, Csr0Tdmd = 0x0008,
                   Csr0Txon = 0x0010, Csr0Rxon = 0x0020, Csr0Iena = 0x0040, Csr0Intr = 0x0080,
                   Csr0Idon = 0x0100, Csr0Tint = 0x0200, Csr0Rint = 0x0400, Csr0Merr = 0x0800,
                   Csr0Miss = 0x1000, Csr0Cerr = 0x2000, Csr0Babl = 0x4000;
// Status bits the driver clears by writing them back.
constexpr uint16_t Csr0Acknowledge = Csr0Babl | Csr0Cerr | Csr0Miss | Csr0Merr | Csr0Rint | Csr0Tint | Csr0Idon;
// CSR3: every interrupt source masked but a received frame.
constexpr uint16_t Csr3OnlyReceive = 0x5F00 & ~Csr0Rint;
// CSR4: pad short frames to the Ethernet minimum on transmit; no polling of
// the transmit ring (every frame we queue is announced by a transmit
// demand, and a card that polls costs an emulator's host time at rest).
constexpr uint16_t Csr4AutoPad = 0x0800, Csr4NoTxPoll = 0x1000;
constexpr uint16_t Csr112MissedFrames = 112;
// BCR20: 32-bit software structures (SWSTYLE 2, SSIZE32).
constexpr uint16_t Bcr20Style32 = 0x0102;

// Descriptor status (the upper half of the second word).
constexpr uint16_t DescOwn = 0x8000, DescErr = 0x4000, DescStp = 0x0200, DescEnp = 0x0100;
// Transmit error bits (third word): a buffer error or an underflow stops
// the transmitter.
constexpr uint32_t TxBuff = 1u << 31, TxUflo = 1u << 30;

constexpr std::size_t MaxFrame = 1514; // without the check sequence
constexpr std::size_t FcsSize = 4;
constexpr uint64_t InitTimeoutMs = 100;
constexpr uint64_t TxStallMs = 200; // a frame of ours takes well under a millisecond

struct Descriptor {
    uint32_t address;
    uint16_t count;  // two's complement of the buffer size, upper four bits set
    uint16_t status; // OWN, ERR, STP, ENP...
    uint32_t misc;   // receive: message length; transmit: error bits
    uint32_t user;
};
static_assert(sizeof(Descriptor) == 16);

struct [[gnu::packed]] InitBlock {
    uint16_t mode;
    uint8_t rxLength; // log2 of the ring size, upper nibble
    uint8_t txLength;
    uint8_t mac[6];
    uint16_t reserved;
    uint8_t multicastFilter[8];
    uint32_t rxRing;
    uint32_t txRing;
};
static_assert(sizeof(InitBlock) == 28);

constexpr uint8_t Log2(int n) {
    uint8_t l = 0;
    while ((1 << l) < n) ++l;
    return l;
}

constexpr uint16_t BufferCount(std::size_t size) { return static_cast<uint16_t>(0xF000 | (-size & 0x0FFF)); }

// The rings are read and written by the card behind the compiler's back.
inline void Barrier() { asm volatile("" ::: "memory"); }

constexpr std::size_t InitOffset = 0, RxRingOffset = 32,
                      TxRingOffset = RxRingOffset + PcnetCard::RxCount * sizeof(Descriptor),
                      ControlSize = TxRingOffset + PcnetCard::TxCount * sizeof(Descriptor);

// The card whose interrupt is installed (there is one card).
PcnetCard* interruptingCard = nullptr;

void CardInterrupt() {
    if (interruptingCard) interruptingCard->Interrupted();
}

} // namespace

PcnetCard::PcnetCard(uint16_t io)
    : io_(io), control_(ControlSize, 16), buffers_((RxCount + TxCount) * BufferSize, 16),
      queue_(new uint8_t[QueueCount * BufferSize]) {}

std::unique_ptr<PcnetCard> PcnetCard::Start(const Pci::Function& function) {
    const uint32_t bar = function.bars[0];
    if (!(bar & Pci::BarIo)) return nullptr; // the card's registers are reached by I/O ports
    // The interrupt line the firmware routed the card to; without one the
    // card is only looked at when the system polls.
    const uint8_t line = static_cast<uint8_t>(Pci::Read32(function, Pci::InterruptLine) & 0xFF);
    const bool interrupts =
        line != Pic::TimerLine && line < Pic::Lines && line != Pic::CascadeLine && !interruptingCard;
    // I/O space and bus mastering on; the card's interrupt line on when used.
    Pci::SetCommand(function, Pci::IoSpace | Pci::BusMaster | Pci::InterruptDisable,
                    interrupts ? Pci::InterruptDisable : 0);
    std::unique_ptr<PcnetCard> card(new PcnetCard(static_cast<uint16_t>(bar & Pci::BarIoAddress)));
    for (int i = 0; i < 6; ++i) card->mac_[i] = In8(static_cast<uint16_t>(card->io_ + RegMac + i));
    card->enable_ = interrupts ? Csr0Iena : 0;
    if (!card->Initialize()) return nullptr;
    if (interrupts) {
        interruptingCard = card.get();
        Pic::SetHandler(line, CardInterrupt);
    }
    return card;
}

uint16_t PcnetCard::ReadCsr(uint16_t index) {
    Out16(io_ + RegRap, index);
    return In16(io_ + RegRdp);
}

void PcnetCard::WriteCsr(uint16_t index, uint16_t value) {
    Out16(io_ + RegRap, index);
    Out16(io_ + RegRdp, value);
}

void PcnetCard::WriteBcr(uint16_t index, uint16_t value) {
    Out16(io_ + RegRap, index);
    Out16(io_ + RegBdp, value);
}

// Resets the card and starts it on freshly built rings. False when the
// card never finished its initialization.
bool PcnetCard::Initialize() {
    // A read of the reset register resets the card and leaves it in 16-bit
    // mode. Firmware may have left it in 32-bit mode, where the register is
    // further up and read in 32 bits; in 16-bit mode that read is ignored.
    ringLive_ = false;
    In32(io_ + RegReset32);
    In16(io_ + RegReset);
    IoWait();
    WriteCsr(0, Csr0Stop);
    WriteBcr(20, Bcr20Style32);

    auto* init = reinterpret_cast<InitBlock*>(control_.Data() + InitOffset);
    auto* rx = reinterpret_cast<volatile Descriptor*>(control_.Data() + RxRingOffset);
    auto* tx = reinterpret_cast<volatile Descriptor*>(control_.Data() + TxRingOffset);
    const uint32_t base = buffers_.Physical();
    for (int i = 0; i < RxCount; ++i) {
        rx[i].address = base + static_cast<uint32_t>(i * BufferSize);
        rx[i].count = BufferCount(BufferSize);
        rx[i].misc = 0;
        rx[i].user = 0;
        Barrier();
        rx[i].status = DescOwn;
    }
    for (int i = 0; i < TxCount; ++i) {
        tx[i].address = base + static_cast<uint32_t>((RxCount + i) * BufferSize);
        tx[i].count = BufferCount(0);
        tx[i].misc = 0;
        tx[i].user = 0;
        tx[i].status = 0; // ours
    }
    std::memset(init, 0, sizeof *init);
    init->mode = 0; // normal: no promiscuity, broadcasts received, no multicast (filter all zeros)
    init->rxLength = static_cast<uint8_t>(Log2(RxCount) << 4);
    init->txLength = static_cast<uint8_t>(Log2(TxCount) << 4);
    std::memcpy(init->mac, mac_.data(), 6);
    init->rxRing = control_.Physical() + RxRingOffset;
    init->txRing = control_.Physical() + TxRingOffset;
    Barrier();
    rxNext_ = txNext_ = txOldest_ = txBusy_ = 0;
    txStuckSince_ = 0;

    const uint32_t initAddress = control_.Physical() + InitOffset;
    WriteCsr(1, static_cast<uint16_t>(initAddress & 0xFFFF));
    WriteCsr(2, static_cast<uint16_t>(initAddress >> 16));
    WriteCsr(3, Csr3OnlyReceive);
    WriteCsr(4, ReadCsr(4) | Csr4AutoPad | Csr4NoTxPoll);
    WriteCsr(0, Csr0Init);
    const uint64_t deadline = Ticks() + InitTimeoutMs;
    while (!(ReadCsr(0) & Csr0Idon)) {
        if (Ticks() > deadline) return false;
    }
    ringLive_ = true; // before the start: the first frame's interrupt finds the ring open
    WriteCsr(0, Csr0Idon | Csr0Strt | enable_); // acknowledge the initialization and start
    lastMissCount_ = ReadCsr(Csr112MissedFrames);
    return (ReadCsr(0) & (Csr0Rxon | Csr0Txon)) == (Csr0Rxon | Csr0Txon);
}

void PcnetCard::Interrupted() {
    // The system may be between choosing a register and reading it.
    const uint16_t chosen = In16(io_ + RegRap);
    const uint16_t csr0 = ReadCsr(0);
    // Acknowledged at once (a level-triggered line would fire again).
    if (csr0 & Csr0Intr) WriteCsr(0, (csr0 & (Csr0Rint | Csr0Tint)) | enable_);
    Out16(io_ + RegRap, chosen);
    // A flood of frames nobody wants does not wake the system.
    if (ringLive_ && Drain()) SignalWork();
}

bool PcnetCard::Drain() {
    auto* rx = reinterpret_cast<volatile Descriptor*>(control_.Data() + RxRingOffset);
    bool queuedOne = false;
    for (int guard = 0; guard < RxCount; ++guard) {
        volatile Descriptor& d = rx[rxNext_];
        Barrier();
        const uint16_t status = d.status;
        if (status & DescOwn) break;
        Barrier(); // the frame is read after the card gave the slot up
        const std::size_t length = d.misc & 0x0FFF;
        const bool whole = (status & (DescStp | DescEnp)) == (DescStp | DescEnp);
        if (!(status & DescErr) && whole && length > FcsSize && length - FcsSize <= BufferSize) {
            ++counters_.received;
            const std::span<const uint8_t> frame(buffers_.Data() + rxNext_ * BufferSize, length - FcsSize);
            const Kit::Machine::FrameFilter* filter = filter_;
            if (filter && !filter->Wanted(frame)) {
                ++counters_.unwanted;
            } else if (queued_ == QueueCount) {
                ++counters_.queueFull;
            } else {
                const int slot = (queueHead_ + queued_) % QueueCount;
                std::memcpy(queue_.get() + slot * BufferSize, frame.data(), frame.size());
                queueLength_[slot] = static_cast<uint16_t>(frame.size());
                ++queued_;
                queuedOne = true;
            }
        } else {
            // A damaged frame, or one longer than a buffer (never ours to take).
            ++counters_.receiveErrors;
        }
        d.misc = 0;
        d.count = BufferCount(BufferSize);
        Barrier();
        d.status = DescOwn; // back to the card
        rxNext_ = (rxNext_ + 1) % RxCount;
    }
    return queuedOne;
}

// With nothing at the driver's slot: the card fills slots in order from
// ours, so a filled slot elsewhere means the two disagree on where the ring
// stands, unless the card filled ours too meanwhile.
bool PcnetCard::RingOutOfStep() {
    auto* rx = reinterpret_cast<volatile Descriptor*>(control_.Data() + RxRingOffset);
    for (int i = 1; i < RxCount; ++i) {
        Barrier();
        if (!(rx[(rxNext_ + i) % RxCount].status & DescOwn)) {
            Barrier();
            return rx[rxNext_].status & DescOwn;
        }
    }
    return false;
}

void PcnetCard::Restart(const char* why) {
    ++counters_.restarts;
    Serial::Event("pcnet restart ", why);
    if (!Initialize()) Serial::Event("pcnet restart failed");
}

void PcnetCard::Disturb(const std::string& how) {
    InterruptGuard guard;
    if (how == "stop") WriteCsr(0, Csr0Stop);
    else if (how == "step") rxNext_ = (rxNext_ + 1) % RxCount;
}

void PcnetCard::CheckHealth() {
    const uint16_t csr0 = ReadCsr(0);
    if (csr0 & Csr0Miss) {
        // The card counts what it could not store; the count wraps at 16 bits.
        const uint16_t count = ReadCsr(Csr112MissedFrames);
        counters_.missed += static_cast<uint16_t>(count - lastMissCount_);
        lastMissCount_ = count;
    }
    if (csr0 & Csr0Acknowledge & ~Csr0Idon) WriteCsr(0, (csr0 & Csr0Acknowledge & ~Csr0Idon) | enable_);
    if (csr0 & Csr0Merr) return Restart("memory error");
    if ((csr0 & Csr0Stop) || !(csr0 & Csr0Rxon) || !(csr0 & Csr0Txon)) return Restart("stopped");
    // A frame of ours that the card keeps for long: the transmitter hangs.
    if (txBusy_ > 0 && txStuckSince_ && Ticks() - txStuckSince_ > TxStallMs) return Restart("transmit stalled");
}

// Takes back transmit descriptors the card is done with, counting errors.
void PcnetCard::Reclaim() {
    auto* tx = reinterpret_cast<volatile Descriptor*>(control_.Data() + TxRingOffset);
    while (txBusy_ > 0) {
        Barrier();
        const uint16_t status = tx[txOldest_].status;
        if (status & DescOwn) {
            if (!txStuckSince_) txStuckSince_ = Ticks();
            return;
        }
        if (status & DescErr) {
            ++counters_.sendErrors;
            if (tx[txOldest_].misc & (TxBuff | TxUflo)) {
                Restart("transmit error");
                return;
            }
        } else {
            ++counters_.sent;
        }
        txOldest_ = (txOldest_ + 1) % TxCount;
        --txBusy_;
        txStuckSince_ = 0;
    }
}

void PcnetCard::Send(std::span<const uint8_t> frame) {
    if (frame.size() > MaxFrame) {
        ++counters_.oversized;
        return;
    }
    Reclaim();
    if (txBusy_ == TxCount) {
        // Every slot still with the card: give it a moment, then start over.
        const uint64_t deadline = Ticks() + TxStallMs;
        while (txBusy_ == TxCount && Ticks() <= deadline) Reclaim();
        if (txBusy_ == TxCount) Restart("transmit ring full");
        if (txBusy_ == TxCount) return; // the card is gone: the frame is lost, as on a cut cable
    }
    auto* tx = reinterpret_cast<volatile Descriptor*>(control_.Data() + TxRingOffset);
    volatile Descriptor& d = tx[txNext_];
    std::memcpy(buffers_.Data() + (RxCount + txNext_) * BufferSize, frame.data(), frame.size());
    d.count = BufferCount(frame.size());
    d.misc = 0;
    Barrier();
    d.status = DescOwn | DescStp | DescEnp;
    Barrier();
    txNext_ = (txNext_ + 1) % TxCount;
    if (txBusy_++ == 0) txStuckSince_ = Ticks();
    WriteCsr(0, Csr0Tdmd | enable_); // look at the ring now rather than at the next poll
}

std::optional<std::size_t> PcnetCard::Receive(std::span<uint8_t> buffer) {
    // Finished frames first: one the card sent long ago is no stall.
    Reclaim();
    CheckHealth();
    bool outOfStep = false;
    {
        // The interrupt fills the queue; it waits while the queue is read.
        InterruptGuard guard;
        if (ringLive_) {
            Drain(); // a card without an interrupt line, or a frame come since
            outOfStep = queued_ == 0 && RingOutOfStep();
        }
        if (queued_ > 0) {
            const std::size_t length = queueLength_[queueHead_];
            const std::size_t copied = length < buffer.size() ? length : buffer.size();
            std::memcpy(buffer.data(), queue_.get() + queueHead_ * BufferSize, copied);
            queueHead_ = (queueHead_ + 1) % QueueCount;
            --queued_;
            return copied;
        }
    }
    if (outOfStep) Restart("receive ring out of step");
    return std::nullopt;
}

} // namespace Pc
