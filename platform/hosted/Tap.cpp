#include "platform/hosted/Tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kit/Exception.h"

namespace Hosted {

namespace {

class TapDevice final : public TapCard {
public:
    explicit TapDevice(int fd) : fd_(fd) {}
    ~TapDevice() override { ::close(fd_); }

    int Descriptor() const override { return fd_; }

    std::array<uint8_t, 6> MacAddress() const override {
        // Locally administered, fixed: tests and dnsmasq's leases can name it.
        return {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    }

    void Send(std::span<const uint8_t> frame) override {
        // A frame the kernel refuses is a frame lost on the wire.
        ssize_t n;
        do {
            n = ::write(fd_, frame.data(), frame.size());
        } while (n < 0 && errno == EINTR);
    }

    std::optional<std::size_t> Receive(std::span<uint8_t> buffer) override {
        if (auto n = ReadOne(buffer)) return n;
        // Nothing waiting: give the peer up to a millisecond, which also keeps
        // a virtual clock that counts reads close to real time.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) return std::nullopt;
        return ReadOne(buffer);
    }

private:
    std::optional<std::size_t> ReadOne(std::span<uint8_t> buffer) {
        for (;;) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n > 0) return std::size_t(n);
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
    }

    int fd_;
};

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw Kit::Exception("cannot open TAP interface " + name + ": " + what + ": " + std::strerror(errno));
}

} // namespace

std::unique_ptr<TapCard> OpenTap(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        errno = EINVAL;
        Fail("bad name", name);
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail("/dev/net/tun", name);
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        Fail("TUNSETIFF", name);
    }
    // Bring the link up when it is not (a persistent interface made by the
    // administrator usually is already).
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
        ifreq flags{};
        std::memcpy(flags.ifr_name, name.data(), name.size());
        if (::ioctl(sock, SIOCGIFFLAGS, &flags) == 0 && !(flags.ifr_flags & IFF_UP)) {
            flags.ifr_flags |= IFF_UP;
            ::ioctl(sock, SIOCSIFFLAGS, &flags);
        }
        ::close(sock);
    }
    return std::make_unique<TapDevice>(fd);
}

} // namespace Hosted
