// Power control: ACPI power-off with the control ports and sleep type that
// the firmware's tables give (the FADT and the \_S5 object of the DSDT),
// restart through the keyboard controller's reset line, and the halt.
#include "platform/pc/Power.h"

#include <cstddef>
#include <cstring>

#include "platform/kit/TextScreen.h"
#include "platform/kit/Transcript.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Ps2Controller.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

struct [[gnu::packed]] TableHeader {
    char signature[4];
    uint32_t length;
    uint8_t revision, checksum;
    char oem[6], oemTable[8];
    uint32_t oemRevision, creator, creatorRevision;
};

// The root pointer, found in the first KB of the extended BIOS data area
// or in the BIOS's read-only area, on a 16-byte boundary.
struct [[gnu::packed]] RootPointer {
    char signature[8]; // "RSD PTR "
    uint8_t checksum;  // of the first 20 bytes, the whole of revision 0's
    char oem[6];
    uint8_t revision;
    uint32_t rsdt;
    // From revision 2 on:
    uint32_t length;
    uint64_t xsdt;
    uint8_t extendedChecksum;
    uint8_t reserved[3];
};
static_assert(sizeof(RootPointer) == 36);
constexpr uint32_t RootPointerV1Size = offsetof(RootPointer, length);
static_assert(RootPointerV1Size == 20);

// The fixed ACPI description table ("FACP"), up to the 64-bit address of
// the DSDT; what a table of its revision lacks lies past its length.
struct [[gnu::packed]] Fadt {
    TableHeader header;
    uint32_t firmwareControl;
    uint32_t dsdt;
    uint8_t reserved, preferredProfile;
    uint16_t sciInterrupt;
    uint32_t smiCommand; // the port that takes acpiEnable
    uint8_t acpiEnable, acpiDisable, s4BiosRequest, pstateControl;
    uint32_t pm1aEventBlock, pm1bEventBlock;
    uint32_t pm1aControlBlock, pm1bControlBlock;
    uint32_t pm2ControlBlock, pmTimerBlock, gpe0Block, gpe1Block;
    uint8_t pm1EventLength, pm1ControlLength, pm2ControlLength, pmTimerLength, gpe0Length, gpe1Length, gpe1Base;
    uint8_t cstateControl;
    uint16_t c2Latency, c3Latency, flushSize, flushStride;
    uint8_t dutyOffset, dutyWidth, dayAlarm, monthAlarm, century;
    uint16_t bootArchitecture;
    uint8_t reserved2;
    uint32_t flags;
    uint8_t resetRegister[12];
    uint8_t resetValue;
    uint16_t armBootArchitecture;
    uint8_t minorVersion;
    uint64_t xFirmwareControl;
    uint64_t xDsdt;
};
static_assert(offsetof(Fadt, dsdt) == 40 && offsetof(Fadt, smiCommand) == 48 && offsetof(Fadt, acpiEnable) == 52 &&
              offsetof(Fadt, pm1aControlBlock) == 64 && offsetof(Fadt, xDsdt) == 140);
// The least a table must hold for its PM1 control blocks, and for its
// 64-bit DSDT address.
constexpr uint32_t FadtWithControlBlocks = offsetof(Fadt, pm1bControlBlock) + 4;
constexpr uint32_t FadtWithXDsdt = offsetof(Fadt, xDsdt) + 8;

// The PM1 control register: ACPI on (the firmware has handed power
// management over), the sleep type to enter, and the enable that enters it.
constexpr uint16_t SciEnable = 1 << 0, SleepEnable = 1 << 13;
constexpr int SleepTypeShift = 10;
constexpr uint16_t SleepTypeMask = 7;

// AML: the opcodes of Name(_S5_, Package(){...}) and its integers.
constexpr uint8_t AmlZero = 0x00, AmlOne = 0x01, AmlName = 0x08, AmlBytePrefix = 0x0A, AmlWordPrefix = 0x0B,
                  AmlPackage = 0x12;
constexpr char AmlRoot = '\\';

// Where the firmware keeps the extended BIOS data area's segment (in the
// BIOS data area), where that area may lie, and the BIOS's read-only area.
constexpr uintptr_t BiosEbdaSegment = 0x40E;
constexpr uintptr_t EbdaLowest = 0x80000, EbdaEnd = 0xA0000, EbdaSearched = 1024;
constexpr uintptr_t BiosAreaStart = 0xE0000, BiosAreaEnd = 0x100000;

// Tables are looked for only where this kernel can read them: below 4 GiB,
// outside the null page, and of a believable length.
constexpr uint64_t NullPageEnd = 0x1000;
constexpr uint32_t LongestTable = 16 * 1024 * 1024;

// QEMU's and Bochs's power-management block, when the tables say nothing,
// and the port older ones power off through.
constexpr uint16_t EmulatorPm1aControl = 0x604;
constexpr uint16_t OldEmulatorPowerOff = 0xB004, OldEmulatorPowerOffValue = 0x2000;

uint16_t ebdaSegment = 0;

bool ChecksumOk(const void* p, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(p)[i]);
    return sum == 0;
}

const RootPointer* FindRsdp(uintptr_t from, uintptr_t to) {
    for (uintptr_t a = from; a + RootPointerV1Size <= to; a += 16) {
        const auto* p = reinterpret_cast<const RootPointer*>(a);
        if (std::memcmp(p->signature, "RSD PTR ", 8) == 0 && ChecksumOk(p, RootPointerV1Size)) return p;
    }
    return nullptr;
}

const TableHeader* Table(uint64_t address, const char* signature) {
    // Tables above 4 GiB or in the null page cannot be reached here.
    if (address < NullPageEnd || address > 0xFFFFFFFFull - sizeof(TableHeader)) return nullptr;
    const auto* t = reinterpret_cast<const TableHeader*>(static_cast<uintptr_t>(address));
    if (std::memcmp(t->signature, signature, 4) != 0) return nullptr;
    if (t->length < sizeof(TableHeader) || t->length > LongestTable) return nullptr;
    return ChecksumOk(t, t->length) ? t : nullptr;
}

const TableHeader* FindFadt() {
    const uintptr_t ebda = static_cast<uintptr_t>(ebdaSegment) << 4;
    const RootPointer* rsdp = nullptr;
    if (ebda >= EbdaLowest && ebda < EbdaEnd) rsdp = FindRsdp(ebda, ebda + EbdaSearched);
    if (!rsdp) rsdp = FindRsdp(BiosAreaStart, BiosAreaEnd);
    if (!rsdp) return nullptr;
    const uint32_t rsdt = rsdp->rsdt;
    const uint64_t xsdt = rsdp->revision >= 2 ? rsdp->xsdt : 0;
    if (const TableHeader* x = xsdt ? Table(xsdt, "XSDT") : nullptr) {
        const auto* entries = reinterpret_cast<const uint8_t*>(x) + sizeof(TableHeader);
        for (uint32_t i = 0; i < (x->length - sizeof(TableHeader)) / 8; ++i) {
            uint64_t a;
            std::memcpy(&a, entries + 8 * i, 8);
            if (const TableHeader* f = Table(a, "FACP")) return f;
        }
    }
    if (const TableHeader* r = Table(rsdt, "RSDT")) {
        const auto* entries = reinterpret_cast<const uint8_t*>(r) + sizeof(TableHeader);
        for (uint32_t i = 0; i < (r->length - sizeof(TableHeader)) / 4; ++i) {
            uint32_t a;
            std::memcpy(&a, entries + 4 * i, 4);
            if (const TableHeader* f = Table(a, "FACP")) return f;
        }
    }
    return nullptr;
}

// One integer element of an AML package: a byte, word or the constants.
bool PackageInteger(const uint8_t*& p, const uint8_t* end, uint16_t& value) {
    if (p >= end) return false;
    switch (*p) {
    case AmlZero: value = 0; p += 1; return true;
    case AmlOne: value = 1; p += 1; return true;
    case AmlBytePrefix:
        if (p + 2 > end) return false;
        value = p[1];
        p += 2;
        return true;
    case AmlWordPrefix:
        if (p + 3 > end) return false;
        value = static_cast<uint16_t>(p[1] | (p[2] << 8));
        p += 3;
        return true;
    default: return false;
    }
}

// The sleep types of state S5 (soft off): Name(_S5, Package(){a, b, ...}).
bool FindS5(const TableHeader* dsdt, uint16_t& a, uint16_t& b) {
    const auto* start = reinterpret_cast<const uint8_t*>(dsdt) + sizeof(TableHeader);
    const auto* end = reinterpret_cast<const uint8_t*>(dsdt) + dsdt->length;
    for (const uint8_t* p = start + 1; p + 4 < end; ++p) {
        if (std::memcmp(p, "_S5_", 4) != 0) continue;
        const bool named = p[-1] == AmlName || (p - 2 >= start && p[-2] == AmlName && p[-1] == AmlRoot);
        if (!named) continue;
        const uint8_t* q = p + 4;
        if (q >= end || *q != AmlPackage) continue;
        ++q;
        if (q >= end) return false;
        q += ((*q >> 6) & 3) + 1; // the package length's bytes
        ++q;                      // the number of elements
        return PackageInteger(q, end, a) && PackageInteger(q, end, b);
    }
    return false;
}

void MirrorFinalScreen(bool colors) {
    const auto& screen = Kit::System::Screen();
    std::string text = Kit::System::ScreenText(screen);
    if (colors) {
        for (int r = 0; r < Kit::System::TextScreen::Rows; ++r) text += Kit::System::RowColors(screen, r) + "\n";
    }
    Serial::Transcript(text);
}

std::string Hex(uint32_t v) {
    FixedLine line;
    line.AppendHex(v);
    std::string s = line.Text();
    const auto nonzero = s.find_first_not_of('0');
    return nonzero == std::string::npos ? "0" : s.substr(nonzero);
}

} // namespace

void RememberBiosDataArea() {
    // The BIOS data area is in the page that is unmapped once paging is on.
    uintptr_t pointer = BiosEbdaSegment;
    asm("" : "+r"(pointer)); // a real address, not an offset from null
    ebdaSegment = *reinterpret_cast<const volatile uint16_t*>(pointer);
}

std::string PcPower::Initialize() {
    const TableHeader* table = FindFadt();
    if (table && table->length >= FadtWithControlBlocks) {
        const auto* fadt = reinterpret_cast<const Fadt*>(table);
        smiCommand_ = fadt->smiCommand;
        acpiEnable_ = fadt->acpiEnable;
        const uint32_t pm1a = fadt->pm1aControlBlock, pm1b = fadt->pm1bControlBlock;
        uint64_t dsdt64 = fadt->dsdt;
        if (table->length >= FadtWithXDsdt && fadt->xDsdt) dsdt64 = fadt->xDsdt;
        uint16_t a = 0, b = 0;
        const TableHeader* dsdt = Table(dsdt64, "DSDT");
        if (pm1a && pm1a <= 0xFFFF && dsdt && FindS5(dsdt, a, b)) {
            pm1aControl_ = static_cast<uint16_t>(pm1a);
            pm1bControl_ = pm1b <= 0xFFFF ? static_cast<uint16_t>(pm1b) : 0;
            sleepTypeA_ = a & SleepTypeMask;
            sleepTypeB_ = b & SleepTypeMask;
            fromTables_ = true;
            return "ACPI: power-off through port 0x" + Hex(pm1aControl_) + ", sleep type " +
                   std::to_string(sleepTypeA_);
        }
    }
    pm1aControl_ = EmulatorPm1aControl;
    sleepTypeA_ = 0;
    return "ACPI: no usable tables; power-off through port 0x604";
}

void PcPower::PowerOff() {
    MirrorFinalScreen(true);
    Serial::Event("poweroff");
    if (fromTables_ && smiCommand_ && acpiEnable_ && !(In16(pm1aControl_) & SciEnable)) {
        // The firmware still owns power management: ask it to hand over.
        Out8(static_cast<uint16_t>(smiCommand_), acpiEnable_);
        const uint64_t deadline = Ticks() + 3000;
        while (!(In16(pm1aControl_) & SciEnable) && Ticks() < deadline) WaitForInterrupt();
    }
    Out16(pm1aControl_, static_cast<uint16_t>((sleepTypeA_ << SleepTypeShift) | SleepEnable));
    if (pm1bControl_) Out16(pm1bControl_, static_cast<uint16_t>((sleepTypeB_ << SleepTypeShift) | SleepEnable));
    if (!fromTables_) Out16(OldEmulatorPowerOff, OldEmulatorPowerOffValue);
    // The machine switches off a moment later; one that has not done so
    // after a second ignored the request.
    SleepMs(1000);
    Serial::Event("poweroff-ignored");
}

void PcPower::Reboot() {
    // The screen at the restart joins the transcript, as its rows are lost.
    MirrorFinalScreen(false);
    Serial::Event("restart");
    DisableInterrupts();
    Ps2Controller::ResetProcessor();
    for (int i = 0; i < 1000000; ++i) IoWait();
    // No reset line: a triple fault resets every PC.
    struct [[gnu::packed]] {
        uint16_t limit = 0;
        uint32_t base = 0;
    } empty;
    asm volatile("lidt %0; int3" : : "m"(empty));
    HaltForever();
}

void PcPower::Stop(Kit::Machine::StopReason) {
    MirrorFinalScreen(true);
    Serial::Event("halt");
    HaltForever();
}

} // namespace Pc
