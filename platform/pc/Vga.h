// The VGA text screen with its hardware cursor, and the PC speaker for
// beeps. Rows that leave the screen go to the serial transcript.
#pragma once
#include <array>
#include <cstdint>

#include "platform/kit/Machine.h"

namespace Pc {

class VgaDisplay final : public Kit::Machine::Display {
public:
    static constexpr int Columns = 80, Rows = 25;

    VgaDisplay();
    void Refresh(const Kit::System::TextScreen& screen) override;
    void RowDiscarded(const Kit::System::TextScreen& screen, int row) override;
    void Beep(int frequencyHz, int durationMs) override;
    // From now on rows that leave the screen go to the transcript, but the
    // first skipRows of them: the platform's own progress lines.
    void StartTranscript(int skipRows) {
        mirror_ = true;
        skipRows_ = skipRows;
    }

private:
    std::array<uint16_t, Columns * Rows> shown_{};
    int cursor_ = -1;
    bool mirror_ = false;
    int skipRows_ = 0;
    int clearedSkips_ = 0;
};

} // namespace Pc
