// The network as the system sees it: IPv4 addresses, the network device, the
// interface configuration and the DHCP, DNS and ICMP echo clients. The stack
// is polled from these calls; nothing runs behind the system's back but the
// idle handler while it waits for keys.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kit::Network {

struct Address {
    std::array<uint8_t, 4> bytes{};

    Address() = default;
    Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes{a, b, c, d} {}
    static Address Zero() { return Address(); }
    static Address FromUInt32(uint32_t hostOrder);
    uint32_t ToUInt32() const; // host order, first byte most significant
    // Four decimal numbers without leading zeros joined by ".".
    std::string ToString() const;
    bool operator==(const Address&) const = default;
};

struct EndPoint {
    Address address;
    uint16_t port = 0;
};

class NetworkDevice {
public:
    // The registered device of that name ("eth0": the board's card, when it
    // has one), or nullptr.
    static NetworkDevice* GetDeviceByName(std::string_view name);
    virtual ~NetworkDevice() = default;
    virtual std::string Name() const = 0;
    // The PCI device id the machine reports for the card.
    virtual uint16_t DeviceID() const = 0;
};

struct IPConfig {
    Address IPAddress;
    Address SubnetMask;
    std::optional<Address> DefaultGateway;

    // Makes this the device's configuration and the live configuration.
    // For no device it does nothing and answers false.
    static bool Enable(NetworkDevice* device, Address ip, Address mask,
                       std::optional<Address> gateway);
};

namespace NetworkConfig {
// The configuration applied last; raises Kit::Exception when there is none
// (before the first configuration of a start, or without a card).
const IPConfig& CurrentConfig();
bool HasCurrentConfig();
} // namespace NetworkConfig

// The public resolver name resolution falls back to; a machine setting.
Address PublicResolver();

// Forgets the live configuration, the lease, the neighbours, every waiting
// packet and every bound port: the machine starts again (close the clients
// first). The stack also starts afresh by itself when the board's card
// changes.
void Reset();

// A client bound to one local UDP port; one client per port at a time.
class UdpClient {
public:
    // Raises Kit::Exception when another client holds the port.
    explicit UdpClient(uint16_t localPort);
    virtual ~UdpClient(); // closes
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;
    void Close(); // frees the port; safe to call twice
    uint16_t LocalPort() const { return port_; }

protected:
    UdpClient(); // holds no port until Rebind
    // Frees the port held, then takes localPort; false, holding none, when
    // another client has it.
    bool Rebind(uint16_t localPort);

private:
    uint16_t port_;
    bool open_;
};

class DHCPClient : public UdpClient {
public:
    DHCPClient(); // port 68
    // Clears every configuration and gives each device 0.0.0.0 (the live
    // configuration), then discover/offer/request/ack, waiting up to 5000 ms
    // for each answer (without a card: waits out the offer, no configuration).
    // On an ack the lease becomes the live configuration: the address, the
    // mask, and the router the server names, or the server itself when it
    // names none. A NAK leaves 0.0.0.0. Answers the number of answers
    // received (offer, ack or NAK), or -1 when none came.
    int SendDiscoverPacket();
    // For each device: a release to the server of its lease (nothing to send
    // without a lease), then every configuration cleared and the device given
    // 0.0.0.0. Frees the port.
    void SendReleasePacket();
};

class DnsClient : public UdpClient {
public:
    DnsClient(); // holds no port until it asks
    void Connect(Address server);
    // Sends one A query for name to the server's port 53, from a local port
    // drawn at random for this query (49152-65535, one no other client
    // holds) with a random transaction id: a forger who cannot see the query
    // must guess both. A name that cannot be encoded, or a server there is no
    // route to, sends nothing and the next Receive answers nullopt at once.
    void SendAsk(std::string_view name);
    // The address of the answer (following CNAMEs), or nullopt when none came
    // within timeoutMs or the answer held no usable address. Only an answer
    // to the query's port from the server's port 53, with its transaction id
    // and its question, counts.
    std::optional<Address> Receive(int timeoutMs);

private:
    Address server_;
    uint16_t transactionId_ = 0;
    bool asked_ = false;
    std::string name_;
};

// One connected echo client at a time: connecting a second one while another
// is connected raises Kit::Exception.
class ICMPClient {
public:
    ICMPClient();
    ~ICMPClient();
    ICMPClient(const ICMPClient&) = delete;
    ICMPClient& operator=(const ICMPClient&) = delete;
    void Connect(Address destination);
    // One echo request (24 bytes of data) with this client's identifier and
    // the next sequence number. Raises Kit::Exception when not connected.
    void SendEcho();
    // -1 when no reply from the destination with our identifier and sequence
    // came within timeoutMs (at once when nothing could be sent: no card, no
    // route); otherwise the elapsed milliseconds (>= 0), with the replier
    // written into source.
    int Receive(EndPoint& source, int timeoutMs);
    void Close();

private:
    Address destination_;
    uint16_t identifier_ = 0;
    uint16_t sequence_ = 0;
    uint64_t sentAt_ = 0;
    bool open_ = false;
    bool sent_ = false;
};

} // namespace Kit::Network
