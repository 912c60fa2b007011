// The hosted machine's network card: a Linux TAP interface.
#pragma once
#include <memory>
#include <string>

#include "platform/kit/Machine.h"

namespace Hosted {

// A TAP interface as the network card. Its descriptor is handed to the front
// end, which waits on it together with the keys: a frame that arrives ends
// the wait for a key at once (SignalsArrival).
class TapCard : public Kit::Machine::FrameDevice {
public:
    virtual int Descriptor() const = 0;
    bool SignalsArrival() const override { return true; }
};

// Attaches to the TAP interface of that name (creating it when it does not
// exist and we may) and brings it up. Raises Kit::Exception when it cannot.
std::unique_ptr<TapCard> OpenTap(const std::string& name);
}
