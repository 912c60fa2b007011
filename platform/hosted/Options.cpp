/*
 * Turns the command-line words into an Options value and builds the help text. ParseOptions walks
 * the words once: flags set a field, and valued options take the following word through the value
 * lambda. Number and Address check that word and throw std::invalid_argument with a message naming
 * the option, so the caller can print it as it stands. Usage returns fixed text with only the
 * program name filled in.
 */
#include "platform/hosted/Options.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/kit/Ipv4Text.h"

namespace Hosted {

namespace {

// 1 to maxLength decimal digits and nothing else.
bool Digits(const std::string& text, std::size_t maxLength) {
    // An empty text fails, and so does one longer than maxLength. Signs, spaces and a leading '+'
    // fail too, though strtoull alone would accept them.
    bool ok = !text.empty() && text.size() <= maxLength;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    return ok;
}

// Both bounds are inclusive. For example, "--rtc-second 60" throws "--rtc-second wants a whole
// number from 0 to 59, not \"60\"". Leading zeros pass, so "007" gives 7.
uint64_t Number(const std::string& option, const std::string& text, uint64_t min, uint64_t max) {
    const bool ok = Digits(text, 12);
    // strtoull runs only on 1 to 12 checked digits, so the value is below 10^12 and cannot
    // overflow uint64_t.
    uint64_t value = ok ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!ok || value < min || value > max) {
        throw std::invalid_argument(option + " wants a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", not \"" + text + "\"");
    }
    return value;
}

// Any text that Kit::Network::ParseAddress rejects throws with the option's name; otherwise the
// four address bytes are returned.
std::array<uint8_t, 4> Address(const std::string& option, const std::string& text) {
    const auto address = Kit::Network::ParseAddress(text);
    if (!address) throw std::invalid_argument(option + " wants an IPv4 address such as 192.168.1.1, not \"" + text + "\"");
    return address->bytes;
}

} // namespace

// A repeated option overwrites the earlier value. --help only sets a flag, so the words after it
// are still checked and can still throw.
Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The lambda advances i past the value, so the loop never reads the value as an option. It
        // throws when the option is the last word. It takes the next word whatever it is: "--disk
        // --headless" names a disk file "--headless".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--colors") {
            o.colors = true;
        } else if (a == "--ignore-poweroff") {
            o.ignorePowerOff = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--disk") {
            o.disk = value();
            // This catches an explicit empty word such as "", which value() accepts.
            if (o.disk.empty()) throw std::invalid_argument("--disk needs a file name");
        } else if (a == "--disk-size-mb") {
            // The upper bound is 1024 * 1024 = 1048576 megabytes.
            o.diskSizeMb = Number(a, value(), 1, 1024 * 1024);
        } else if (a == "--rtc-second") {
            o.rtcSecond = static_cast<int>(Number(a, value(), 0, 59));
        } else if (a == "--tap") {
            o.tap = value();
            // The 15-character limit keeps the name below Linux's IFNAMSIZ of 16, which OpenTap
            // also checks.
            if (o.tap.empty() || o.tap.size() > 15) throw std::invalid_argument("--tap needs a device name of 1 to 15 characters");
        } else if (a == "--resolver") {
            o.resolver = Address(a, value());
        } else if (a == "--password-rounds") {
            // Each narrowing cast here and below is exact, because Number's maximum fits the
            // target type.
            o.passwordRounds = static_cast<uint32_t>(Number(a, value(), 1, 10000000));
        } else if (a == "--escape-wait") {
            o.escapeWaitMs = static_cast<uint32_t>(Number(a, value(), 1, 60000));
        } else if (a == "--ram") {
            o.ramMegabytes = static_cast<uint32_t>(Number(a, value(), 1, 4095));
        } else {
            throw std::invalid_argument("unknown option \"" + a + "\" (try --help)");
        }
    }
    return o;
}

// The defaults in this text are written out by hand and are not read from Options, so a changed
// default in Options.h must be changed here too.
std::string Usage(const std::string& program) {
    return "Usage: " + program + " [options]\n"
           "Runs NorvixOS in this terminal (80x25 or larger), or headless for scripts.\n"
           "\n"
           "  --disk FILE          disk image (default norvix.img; made blank when missing)\n"
           "  --disk-size-mb N     size of a disk image made afresh (default 64, at least 34)\n"
           "  --ram MB             memory the machine reports (default 256)\n"
           "  --tap NAME           attach the network card to the TAP device NAME\n"
           "  --resolver A.B.C.D   the public name server (default 8.8.8.8)\n"
           "  --rtc-second N       the clock's second at power-on (0-59)\n"
           "  --password-rounds N  hash new passwords, and pay every sign-in, with N\n"
           "                       rounds instead of the system's 600000 (test machines)\n"
           "  --escape-wait MS     how long the rest of a key's escape sequence may take\n"
           "                       before a lone Esc is taken (default 250)\n"
           "  --ignore-poweroff    the machine does not switch off when asked\n"
           "  --headless           keys from standard input, transcript on standard output\n"
           "  --colors             headless: also print the final screen's colours\n"
           "  --help               this text\n"
           "\n"
           "To leave, type shutdown at the prompt and answer y. Ctrl-C pulls the power\n"
           "cord: the machine stops at once and anything not saved is lost.\n"
           "Exit status in a terminal: 0 powered off, 1 bad usage or no disk, 2 halted,\n"
           "130 switched off by Ctrl-C (or SIGINT), 129 the terminal hung up (SIGHUP),\n"
           "143 SIGTERM.\n"
           "\n"
           "Headless keys: characters type themselves, a line feed is Enter, and\n"
           "{F1} {F2} {ESC} {UP} {DOWN} {LEFT} {RIGHT} {BKSP} {DEL} {TAB} {INS} {HOME}\n"
           "{END} {PGUP} {PGDN} are those keys; {{ types a brace.\n"
           "Transcript: every row as it leaves the screen, then the final 25 rows; with\n"
           "--colors 25 more lines of two hex digits per cell (foreground, background).\n"
           "Beeps go to standard error as \"beep HZ MS\".\n"
           "Headless exit status: 0 powered off, 2 halted, 3 keys ran out, 4 keys ran\n"
           "out after an ignored power-off, 1 bad usage or no disk.\n";
}

} // namespace Hosted
