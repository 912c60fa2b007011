/*
 * Holds the installed board, the idle handlers and the shortest wait a handler asked for. Install
 * must come first so that Current and the screen see the home's devices. Each Idle round clears
 * the requested wait before the handlers set it again.
 */
#include "platform/kit/Machine.h"

#include <algorithm>

#include "platform/kit/TextScreen.h"

namespace Kit::Machine {

namespace {
Board* installed = nullptr;

Board& EmptyBoard() {
    static Board board;
    return board;
}

std::vector<IdleHandler>& Handlers() {
    static std::vector<IdleHandler> handlers;
    return handlers;
}
} // namespace

void Install(Board& board) {
    installed = &board;
    System::Screen().AttachDisplay(board.display);
}

// Before Install, callers get a default board with no devices, so its pointers must be checked for
// null.
Board& Current() { return installed ? *installed : EmptyBoard(); }

void RegisterIdleHandler(IdleHandler handler) {
    auto& handlers = Handlers();
    if (handler && std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) {
        handlers.push_back(handler);
    }
}

namespace {
int requestedWait = -1;
}

void RequestIdleRound(int ms) {
    if (ms < 0) ms = 0;
    // Keeps the soonest request of a round: asks of 5 and then 2 ms leave 2, and a negative ask
    // counts as 0.
    if (requestedWait < 0 || ms < requestedWait) requestedWait = ms;
}

int Idle() {
    // A handler that itself waits for a key would come back here; one round
    // at a time is enough.
    static bool running = false;
    if (running) return -1;
    running = true;
    requestedWait = -1;
    try {
        for (IdleHandler handler : Handlers()) handler();
    } catch (...) {
        running = false;
        throw;
    }
    running = false;
    return requestedWait;
}

} // namespace Kit::Machine
