// The kit's UDP client: one local port held for as long as the client lives.
#include "platform/kit/Network.h"

#include <string>

#include "platform/net/Live.h"

namespace Kit::Network {

using namespace Live;
using Kit::Net::Interface;

UdpClient::UdpClient(uint16_t localPort) : port_(localPort), open_(false) {
    if (!Stack().Bind(port_)) throw Kit::Exception("UDP port " + std::to_string(port_) + " is already in use");
    open_ = true;
}

UdpClient::UdpClient() : port_(0), open_(false) {}

UdpClient::~UdpClient() { Close(); }

bool UdpClient::Rebind(uint16_t localPort) {
    Close();
    if (!Stack().Bind(localPort)) return false;
    port_ = localPort;
    open_ = true;
    return true;
}

void UdpClient::Close() {
    if (!open_) return;
    open_ = false;
    // Never starts a stack: this also runs in destructors.
    if (Interface* net = GetState().interface.get()) net->Unbind(port_);
}

} // namespace Kit::Network
