// The VGA text screen (80x25 cells of character and attribute at 0xB8000),
// its hardware cursor, and the PC speaker.
#include "platform/pc/Vga.h"

#include "platform/kit/TextScreen.h"
#include "platform/kit/Transcript.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Pit.h"
#include "platform/pc/Serial.h"
#include "platform/pc/Timer.h"

namespace Pc {
namespace {

// Text mode's video memory: a word per cell, the character in the low byte
// and its colours in the high one.
constexpr uintptr_t TextMemory = 0xB8000;
volatile uint16_t* const video = reinterpret_cast<volatile uint16_t*>(TextMemory);

// The CRT controller's registers, behind an index and a data port.
constexpr uint16_t CrtIndex = 0x3D4, CrtData = 0x3D5;
constexpr uint8_t CrtCursorStart = 0x0A, CrtCursorEnd = 0x0B, CrtCursorHigh = 0x0E, CrtCursorLow = 0x0F;
constexpr uint8_t CursorStartKeep = 0xC0, CursorEndKeep = 0xE0; // bits of those two that are not the line
constexpr uint8_t CursorTopLine = 14, CursorBottomLine = 15;
// The attribute controller: one port for index and data in turn, which a
// read of the input status register sets back to the index; its index byte
// keeps the screen on while a register is chosen.
constexpr uint16_t InputStatus = 0x3DA, AttributeWrite = 0x3C0, AttributeRead = 0x3C1;
constexpr uint8_t AttributeKeepScreenOn = 0x20, AttributeModeControl = 0x10;
constexpr uint8_t ModeBlink = 0x08; // attribute bit 7 blinks rather than brightening the background

// White on red: the panic screen.
constexpr uint8_t PanicColors = 0x4F;

uint16_t CellWord(const Kit::System::Cell& cell) {
    const uint8_t attribute =
        static_cast<uint8_t>((static_cast<int>(cell.fg) & 15) | ((static_cast<int>(cell.bg) & 7) << 4));
    return static_cast<uint16_t>(static_cast<uint8_t>(cell.ch) | (attribute << 8));
}

void MoveCursor(int position) {
    Out8(CrtIndex, CrtCursorLow);
    Out8(CrtData, static_cast<uint8_t>(position & 0xFF));
    Out8(CrtIndex, CrtCursorHigh);
    Out8(CrtData, static_cast<uint8_t>((position >> 8) & 0xFF));
}

} // namespace

VgaDisplay::VgaDisplay() {
    // Attribute bit 7 selects bright backgrounds, not blinking (the screen
    // model shows bright backgrounds as dark anyway).
    In8(InputStatus);
    Out8(AttributeWrite, AttributeKeepScreenOn | AttributeModeControl);
    const uint8_t mode = In8(AttributeRead);
    Out8(AttributeWrite, mode & ~ModeBlink);
    // A cursor of two scan lines at the bottom of the cell.
    Out8(CrtIndex, CrtCursorStart);
    Out8(CrtData, (In8(CrtData) & CursorStartKeep) | CursorTopLine);
    Out8(CrtIndex, CrtCursorEnd);
    Out8(CrtData, (In8(CrtData) & CursorEndKeep) | CursorBottomLine);
    for (std::size_t i = 0; i < shown_.size(); ++i) shown_[i] = video[i];
}

void VgaDisplay::Refresh(const Kit::System::TextScreen& screen) {
    using Kit::System::TextScreen;
    // Only cells that changed are written: video memory is slow to touch.
    for (int r = 0; r < TextScreen::Rows; ++r) {
        for (int c = 0; c < TextScreen::Columns; ++c) {
            const int i = r * TextScreen::Columns + c;
            const uint16_t word = CellWord(screen.At(c, r));
            if (shown_[i] != word) {
                shown_[i] = word;
                video[i] = word;
            }
        }
    }
    const int cursor = screen.CursorRow() * TextScreen::Columns + screen.CursorColumn();
    if (cursor != cursor_) {
        cursor_ = cursor;
        MoveCursor(cursor);
    }
}

void VgaDisplay::RowDiscarded(const Kit::System::TextScreen& screen, int row) {
    if (!mirror_) return;
    // The transcript is the system's console as if the platform's own lines
    // had never been there (they went to the event port): they are left out,
    // and a clear that wipes them gives blank rows for them at its end, as
    // the system's own screen would have had.
    if (row == 0) clearedSkips_ = 0;
    if (skipRows_ > 0) {
        --skipRows_;
        ++clearedSkips_;
        return;
    }
    std::string text = Kit::System::RowText(screen, row) + "\n";
    if (row == Kit::System::TextScreen::Rows - 1) {
        text.append(static_cast<std::size_t>(clearedSkips_), '\n');
        clearedSkips_ = 0;
    }
    Serial::Transcript(text);
}

void VgaDisplay::Beep(int frequencyHz, int durationMs) {
    Serial::Event("beep " + std::to_string(frequencyHz) + " " + std::to_string(durationMs));
    if (frequencyHz >= 20 && frequencyHz <= 20000) {
        Pit::SpeakerOn(static_cast<uint32_t>(frequencyHz));
    }
    if (durationMs > 0) SleepMs(static_cast<uint32_t>(durationMs));
    Pit::SpeakerOff();
}

void ShowPanic(const char* const* lines, int count) {
    DisableInterrupts();
    // White on red, whatever the screen showed: this is the machine's end.
    const uint16_t blank = static_cast<uint16_t>(' ' | (PanicColors << 8));
    constexpr int Columns = VgaDisplay::Columns, Rows = VgaDisplay::Rows;
    for (int i = 0; i < Columns * Rows; ++i) video[i] = blank;
    // A margin of one cell all round.
    for (int l = 0; l < count && l < Rows - 2; ++l) {
        const char* text = lines[l];
        for (int c = 0; c < Columns - 2 && text[c]; ++c) video[(l + 1) * Columns + 1 + c] = static_cast<uint16_t>(
            static_cast<uint8_t>(text[c]) | (PanicColors << 8));
        if (*text) Serial::Event("panic ", text);
    }
    Serial::Event("halt");
    HaltForever();
}

void HaltForever() {
    for (;;) asm volatile("cli; hlt");
}

} // namespace Pc
