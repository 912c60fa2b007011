// The machine underneath the platform: the handful of devices a home
// (the hosted Linux process, the PC) must provide. The portable rest of
// platform/ (kit, fat, net, crypto) reaches hardware only through these
// interfaces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kit/Display.h"

namespace Kit::System {
enum class ConsoleKey : int;
}

namespace Kit::Machine {

// One key press as the keyboard driver decoded it (US layout).
struct KeyEvent {
    System::ConsoleKey key;
    char keyChar; // '\0' for keys without a character
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Waits up to timeoutMs for a key (without limit when it is negative);
    // nullopt when none came. It may also return nullopt early, when the home
    // had something else to see to. A home whose key source has ended stops
    // the machine here (it never returns then).
    virtual std::optional<KeyEvent> Poll(int timeoutMs) = 0;
};

struct DateTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since the machine started.
    virtual uint64_t Milliseconds() = 0;
    // Wall-clock date and time of the real-time clock.
    virtual DateTime Now() = 0;
    // Rests until the real-time clock's second may next change, so that a
    // loop waiting for a given second sleeps instead of spinning. A home
    // whose clock moves only when it is read returns at once.
    virtual void RestUntilNextSecond() {}
};

enum class StopReason { PoweredOff, Halted, KeysExhausted };

class PowerControl {
public:
    virtual ~PowerControl() = default;
    // Asks the machine to switch off. Returns only when the machine ignores it.
    virtual void PowerOff() = 0;
    // Resets the machine; the system starts again from the top.
    [[noreturn]] virtual void Reboot() = 0;
    // Stops the machine for good (after an escaping exception, or when a
    // scripted key source ran out).
    [[noreturn]] virtual void Stop(StopReason reason) = 0;
};

// A disk: fixed 512-byte sectors. Errors are raised as Kit::Exception.
//
// A write that returns may still sit in the disk's cache, and a power cut can
// keep any of the writes made since the last Flush and lose the others, in
// any order. Flush returns when every write made before it is on the medium;
// raises, like a failed write, when the disk cannot say so.
class BlockDevice {
public:
    static constexpr std::size_t SectorSize = 512;
    virtual ~BlockDevice() = default;
    virtual uint64_t SectorCount() const = 0;
    virtual void Read(uint64_t lba, uint32_t count, uint8_t* buffer) = 0;
    virtual void Write(uint64_t lba, uint32_t count, const uint8_t* buffer) = 0;
    virtual void Flush() = 0;
};

// What the system takes of the frames that come, asked by a card in its
// interrupt before it copies anything: a card that sorts frames as they
// come keeps a flood of frames nobody wants (datagrams to a closed port)
// from filling its ring ahead of an answer the system waits for. Wanted
// reads a few header bytes and the system's plain state, nothing else: it
// may run between any two instructions of the system.
class FrameFilter {
public:
    virtual bool Wanted(std::span<const uint8_t> frame) const = 0;

protected:
    ~FrameFilter() = default;
};

// A network card: whole Ethernet frames in and out, without the FCS.
class FrameDevice {
public:
    virtual ~FrameDevice() = default;
    virtual std::array<uint8_t, 6> MacAddress() const = 0;
    virtual void Send(std::span<const uint8_t> frame) = 0;
    // Copies one waiting frame into buffer and returns its length, or nullopt
    // when none is waiting. Never blocks for long (a home may wait up to 1 ms).
    virtual std::optional<std::size_t> Receive(std::span<uint8_t> buffer) = 0;
    // True when the home's Keyboard::Poll returns early as soon as a frame
    // arrives, so a system waiting for a key needs no timer to look at the
    // card; false when the card must be looked at every few milliseconds.
    virtual bool SignalsArrival() const { return false; }
    // The filter a card that sorts frames as they come asks of each
    // (nullptr: every frame is kept); it stays the caller's, and set until
    // replaced. A card that only hands frames over as asked ignores it.
    virtual void SetFilter(const FrameFilter* filter) { (void)filter; }
};

struct PciDeviceInfo {
    uint16_t vendorId;
    uint16_t deviceId;
};

// The AMD PCnet card's PCI vendor and device: the card the PC drives as
// eth0, and the one the hosted machine's TAP interface stands in for.
inline constexpr PciDeviceInfo PcnetIds{0x1022, 0x2000};

class Entropy {
public:
    virtual ~Entropy() = default;
    virtual void Fill(std::span<uint8_t> out) = 0;
};

// The machine as the home assembled it. Pointers stay owned by the home.
struct Board {
    Keyboard* keyboard = nullptr;
    Display* display = nullptr;
    Clock* clock = nullptr;
    PowerControl* power = nullptr;
    Entropy* entropy = nullptr;
    std::vector<BlockDevice*> disks;  // in BIOS order; disk 0 holds volume 0:
    FrameDevice* network = nullptr;   // the card the system drives as eth0, or none
    PciDeviceInfo networkIds{};       // the vendor and device ids of that card
    uint32_t ramMegabytes = 256;
    // Settings a home may change (command line on the hosted machine).
    std::array<uint8_t, 4> publicResolver{8, 8, 8, 8};
    uint32_t passwordRounds = 0; // 0: the system's own strength
};

// Installs the board. Must be called once before the kernel starts.
void Install(Board& board);
Board& Current();

// Background work of platform services (the network stack answering ARP and
// ping) that runs while the system waits for a key. Idle() runs every handler
// and returns how long the machine may then wait for a key before the next
// round: -1 for as long as it takes (a key, or whatever the home signals
// early), unless a handler asked for a round within some milliseconds.
using IdleHandler = void (*)();
void RegisterIdleHandler(IdleHandler handler);
int Idle();
// For a handler: the next round should come within ms at the latest (a card
// that is only polled, a retry that is due).
void RequestIdleRound(int ms);

} // namespace Kit::Machine
