// Power control: ACPI power-off with the control ports and sleep type that
// the firmware's tables give (the FADT and the \_S5 object of the DSDT),
// restart through the keyboard controller's reset line, and the halt.
#include <cstring>

#include "platform/kit/TextScreen.h"
#include "platform/kit/Transcript.h"
#include "platform/pc/Devices.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Ps2Controller.h"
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

uint16_t ebdaSegment = 0;

bool ChecksumOk(const void* p, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(p)[i]);
    return sum == 0;
}

const uint8_t* FindRsdp(uintptr_t from, uintptr_t to) {
    for (uintptr_t a = from; a + 20 <= to; a += 16) {
        const auto* p = reinterpret_cast<const uint8_t*>(a);
        if (std::memcmp(p, "RSD PTR ", 8) == 0 && ChecksumOk(p, 20)) return p;
    }
    return nullptr;
}

const TableHeader* Table(uint64_t address, const char* signature) {
    // Tables above 4 GiB or in the null page cannot be reached here.
    if (address < 0x1000 || address > 0xFFFFFFFFull - sizeof(TableHeader)) return nullptr;
    const auto* t = reinterpret_cast<const TableHeader*>(static_cast<uintptr_t>(address));
    if (std::memcmp(t->signature, signature, 4) != 0) return nullptr;
    if (t->length < sizeof(TableHeader) || t->length > 16 * 1024 * 1024) return nullptr;
    return ChecksumOk(t, t->length) ? t : nullptr;
}

const TableHeader* FindFadt() {
    const uintptr_t ebda = static_cast<uintptr_t>(ebdaSegment) << 4;
    const uint8_t* rsdp = nullptr;
    if (ebda >= 0x80000 && ebda < 0xA0000) rsdp = FindRsdp(ebda, ebda + 1024);
    if (!rsdp) rsdp = FindRsdp(0xE0000, 0x100000);
    if (!rsdp) return nullptr;
    const uint8_t revision = rsdp[15];
    uint32_t rsdt;
    std::memcpy(&rsdt, rsdp + 16, 4);
    uint64_t xsdt = 0;
    if (revision >= 2) std::memcpy(&xsdt, rsdp + 24, 8);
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
    case 0x00: value = 0; p += 1; return true; // ZeroOp
    case 0x01: value = 1; p += 1; return true; // OneOp
    case 0x0A:                                 // BytePrefix
        if (p + 2 > end) return false;
        value = p[1];
        p += 2;
        return true;
    case 0x0B: // WordPrefix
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
        const bool named = p[-1] == 0x08 || (p - 2 >= start && p[-2] == 0x08 && p[-1] == '\\');
        if (!named) continue;
        const uint8_t* q = p + 4;
        if (q >= end || *q != 0x12) continue; // PackageOp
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
    // The BIOS data area keeps the extended BIOS data area's segment at
    // 0x40E, in the page that is unmapped once paging is on.
    uintptr_t pointer = 0x40E;
    asm("" : "+r"(pointer)); // a real address, not an offset from null
    ebdaSegment = *reinterpret_cast<const volatile uint16_t*>(pointer);
}

std::string PcPower::Initialize() {
    const TableHeader* fadt = FindFadt();
    if (fadt && fadt->length >= 72) {
        const auto* f = reinterpret_cast<const uint8_t*>(fadt);
        uint32_t dsdtAddress, pm1a, pm1b;
        std::memcpy(&dsdtAddress, f + 40, 4);
        std::memcpy(&smiCommand_, f + 48, 4);
        acpiEnable_ = f[52];
        std::memcpy(&pm1a, f + 64, 4);
        std::memcpy(&pm1b, f + 68, 4);
        uint64_t dsdt64 = dsdtAddress;
        if (fadt->length >= 148) {
            uint64_t x;
            std::memcpy(&x, f + 140, 8);
            if (x) dsdt64 = x;
        }
        uint16_t a = 0, b = 0;
        const TableHeader* dsdt = Table(dsdt64, "DSDT");
        if (pm1a && pm1a <= 0xFFFF && dsdt && FindS5(dsdt, a, b)) {
            pm1aControl_ = static_cast<uint16_t>(pm1a);
            pm1bControl_ = pm1b <= 0xFFFF ? static_cast<uint16_t>(pm1b) : 0;
            sleepTypeA_ = a & 7;
            sleepTypeB_ = b & 7;
            fromTables_ = true;
            return "ACPI: power-off through port 0x" + Hex(pm1aControl_) + ", sleep type " +
                   std::to_string(sleepTypeA_);
        }
    }
    // QEMU's and Bochs's power-management block, when the tables say nothing.
    pm1aControl_ = 0x604;
    sleepTypeA_ = 0;
    return "ACPI: no usable tables; power-off through port 0x604";
}

void PcPower::PowerOff() {
    MirrorFinalScreen(true);
    Serial::Event("poweroff");
    if (fromTables_ && smiCommand_ && acpiEnable_ && !(In16(pm1aControl_) & 1)) {
        // The firmware still owns power management: ask it to hand over.
        Out8(static_cast<uint16_t>(smiCommand_), acpiEnable_);
        const uint64_t deadline = Ticks() + 3000;
        while (!(In16(pm1aControl_) & 1) && Ticks() < deadline) WaitForInterrupt();
    }
    constexpr uint16_t SleepEnable = 1 << 13;
    Out16(pm1aControl_, static_cast<uint16_t>((sleepTypeA_ << 10) | SleepEnable));
    if (pm1bControl_) Out16(pm1bControl_, static_cast<uint16_t>((sleepTypeB_ << 10) | SleepEnable));
    if (!fromTables_) Out16(0xB004, 0x2000); // older Bochs and QEMU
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
