// How fast output reaches the screen: writing and scrolling thousands of rows
// through the screen model, the headless transcript and the terminal
// renderer. A program's output must never lag behind the keyboard.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/hosted/Render.h"
#include "platform/kit/Console.h"
#include "platform/kit/Machine.h"
#include "platform/kit/TextScreen.h"

namespace {

using Kit::System::TextScreen;

constexpr int LinesPerRun = 5000;

std::string Line(int i) { return "line " + std::to_string(i) + " " + std::string(i % 75, '.'); }

// Rows leave the screen into a transcript in memory.
class TranscriptDisplay : public Kit::Machine::Display {
public:
    std::string out;
    void Refresh(const TextScreen&) override {}
    void RowDiscarded(const TextScreen& s, int row) override {
        out += Hosted::RowText(s, row);
        out += '\n';
    }
    void Beep(int, int) override {}
};

// Every refresh is drawn, as the terminal machine does, into memory.
class TerminalDisplay : public Kit::Machine::Display {
public:
    Hosted::TerminalRenderer renderer;
    std::string out;
    void Refresh(const TextScreen& s) override { renderer.Render(s, out); }
    void Beep(int, int) override {}
};

void BM_ScreenModel(benchmark::State& state) {
    TextScreen screen;
    for (auto _ : state) {
        for (int i = 0; i < LinesPerRun; ++i) {
            screen.Write(Line(i));
            screen.Put('\n');
        }
        benchmark::DoNotOptimize(screen.At(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * LinesPerRun);
}
BENCHMARK(BM_ScreenModel);

void BM_HeadlessTranscript(benchmark::State& state) {
    TranscriptDisplay display;
    TextScreen screen(&display);
    for (auto _ : state) {
        display.out.clear();
        for (int i = 0; i < LinesPerRun; ++i) {
            screen.Write(Line(i));
            screen.Put('\n');
        }
        benchmark::DoNotOptimize(display.out.data());
    }
    state.SetItemsProcessed(state.iterations() * LinesPerRun);
}
BENCHMARK(BM_HeadlessTranscript);

// Through the console, one refresh per line, as a command's output arrives.
void BM_ConsoleToTerminal(benchmark::State& state) {
    TerminalDisplay display;
    Kit::Machine::Board board;
    board.display = &display;
    Kit::Machine::Install(board);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < LinesPerRun; ++i) Kit::System::Console::WriteLine(Line(i));
        bytes += display.out.size();
        display.out.clear();
    }
    state.SetItemsProcessed(state.iterations() * LinesPerRun);
    state.counters["terminal bytes per line"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * LinesPerRun);
    static Kit::Machine::Board nothing;
    Kit::Machine::Install(nothing);
}
BENCHMARK(BM_ConsoleToTerminal);

// A full redraw: what a cleared, recoloured screen costs the terminal.
void BM_TerminalFullRedraw(benchmark::State& state) {
    TextScreen screen;
    for (int i = 0; i < 25; ++i) screen.Write(Line(i * 3) + "\n");
    Hosted::TerminalRenderer renderer;
    std::string out;
    for (auto _ : state) {
        renderer.Invalidate();
        out.clear();
        renderer.Render(screen, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TerminalFullRedraw);

} // namespace

BENCHMARK_MAIN();
