// The hosted machine's network card: a Linux TAP interface.
#pragma once
#include <memory>
#include <string>

#include "platform/kit/Machine.h"

namespace Hosted {
// Attaches to the TAP interface of that name (creating it when it does not
// exist and we may) and brings it up. Raises Kit::Exception when it cannot.
std::unique_ptr<Kit::Machine::FrameDevice> OpenTap(const std::string& name);
}
