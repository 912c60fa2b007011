// Address and integer conversions, and the mask checks behind ip set.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/hosted/Options.h"
#include "platform/kit/Ipv4Text.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/Shell.h"

namespace {

// The words the shell hands ip set for a line.
std::vector<std::string> Words(const std::string& line) {
    // Words looks the line up in the shell's command table and fails the current test, without
    // stopping it, unless the matched row is named "ip set"; so "ip settings" in the set cases
    // must reach that same row. With no match it returns an empty word list.
    const Shell::Row* row = Shell::Find(line);
    EXPECT_TRUE(row && Shell::Name(*row) == "ip set") << line;
    return row ? Shell::CutLine(*row, line).words : std::vector<std::string>{};
}

// Each case checks two readers on the same text. ParseInt gives nullopt for anything that is not a
// whole decimal int32, and it gives the same value or 0. Surrounding whitespace is accepted ("
// \t12\r\n" gives 12), but an inner space ("1 2"), a lone sign, a hex prefix or one past INT32_MAX
// is refused.
TEST(NetcmdConversions, IntegerConversion) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    const Case cases[] = {
        {"42", 42},           {"007", 7},          {"-5", -5},           {"+8", 8},
        {" \t12\r\n", 12},    {"\v3\f", 3},        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"", std::nullopt},   {"  ", std::nullopt}, {"abc", std::nullopt}, {"4x", std::nullopt},
        {"1 2", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},   {"+-1", std::nullopt},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"0x10", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(Network::ParseInt(c.text), c.value);
        // Refused text must come back from it as 0, so "4x" and "2147483648" both give 0 here;
        // ParseInt is checked alongside because only it shows the refusal.
        EXPECT_EQ(Network::it(c.text), c.value.value_or(0));
    }
}

TEST(NetcmdConversions, DottedTextToAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.1", "192.168.1.1"}, {"010.000.000.001", "10.0.0.1"}, {"1.2.3.4.5", "1.2.3.4"},
        {"1.2.3.4.", "1.2.3.4"},        {"1.2.3.4.x", "1.2.3.4"},        {"10.0.0.1\r", "10.0.0.1"},
        {"+1.2.3.4", "1.2.3.4"},        {"255.255.255.255", "255.255.255.255"},
        {"1.2.3", "0.0.0.0"},           {"1.2.3.256", "0.0.0.0"},        {"a.b.c.d", "0.0.0.0"},
        {"1..2.3", "0.0.0.0"},          {"-1.0.0.0", "0.0.0.0"},         {"", "0.0.0.0"},
        {"1=.2.3.4", "0.0.0.0"},        {"8.8.8.8x", "0.0.0.0"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        EXPECT_EQ(Network::ipnet(text).ToString(), expected);
    }
}

// Every reader of dotted text on one table, each by its own rule: the strict
// one (ip set's address and gateway, the PC's resolver= and the hosted
// machine's --resolver, which all call ParseAddress), ipnet's first four
// integer parts, and ping's address, name or silence.
struct DottedCase {
    const char* text;
    const char* strict;  // nullptr: refused
    const char* ipnet;
    const char* ping;    // an address, "name" or "quiet"
};
const DottedCase DottedCases[] = {
    {"192.168.1.1", "192.168.1.1", "192.168.1.1", "192.168.1.1"},
    {"255.255.255.255", "255.255.255.255", "255.255.255.255", "255.255.255.255"},
    {"010.000.000.001", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
    {"0001.2.3.4", nullptr, "1.2.3.4", "1.2.3.4"},
    {"+1.2.3.4", nullptr, "1.2.3.4", "1.2.3.4"},
    {"-0.2.3.4", nullptr, "0.2.3.4", "0.2.3.4"},
    {" 1.2.3.4", nullptr, "1.2.3.4", "1.2.3.4"},
    {"1.2.3.4\r", nullptr, "1.2.3.4", "1.2.3.4"},
    {"1.2.3.4.5", nullptr, "1.2.3.4", "name"},
    {"1.2.3.4.", nullptr, "1.2.3.4", "name"},
    {"1.2.3.4.x", nullptr, "1.2.3.4", "name"},
    {"1.2.3", nullptr, "0.0.0.0", "name"},
    {"1..3.4", nullptr, "0.0.0.0", "name"},
    {".1.2.3", nullptr, "0.0.0.0", "name"},
    {"1.2.3.256", nullptr, "0.0.0.0", "quiet"},
    {"-1.2.3.4", nullptr, "0.0.0.0", "quiet"},
    {"1.2.x.300", nullptr, "0.0.0.0", "quiet"},
    {"256.1.2.3.4", nullptr, "0.0.0.0", "name"},
    {"99999999999.1.1.1", nullptr, "0.0.0.0", "name"},
    {"1.2.3.0x10", nullptr, "0.0.0.0", "name"},
    {"1.2.3.4x", nullptr, "0.0.0.0", "name"},
    {"a.b.c.d", nullptr, "0.0.0.0", "name"},
    {"example.com", nullptr, "0.0.0.0", "name"},
    {"", nullptr, "0.0.0.0", "name"},
};

// Each row runs every reader: the strict parse; ip set with the text first as the address and then
// as the gateway, both of which must agree with the strict verdict; the hosted --resolver option;
// ipnet; and ping.
TEST(NetcmdConversions, EachReaderOfDottedTextKeepsItsRule) {
    for (const auto& c : DottedCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const auto strict = Kit::Network::ParseAddress(c.text);
        // A failed parse and a nullptr column both become "refused", so the comparison is made on
        // strings whether or not an address came back.
        EXPECT_EQ(strict ? strict->ToString() : "refused", c.strict ? c.strict : "refused");

        // The word and option lists below hold std::string, so the text is copied once here.
        const std::string text = c.text;
        const bool setAccepts = Network::PlanSetIP({"ip", "set", "eth0", text, "/24"}, true).error.empty();
        // This call keeps a good address and prefix, so only the gateway word can fail the plan.
        // An empty error string counts as accepted.
        const bool gatewayAccepted =
            Network::PlanSetIP({"ip", "set", "eth0", "10.0.0.2", "/24", text}, true).error.empty();
        EXPECT_EQ(setAccepts, c.strict != nullptr);
        EXPECT_EQ(gatewayAccepted, c.strict != nullptr);
        if (c.strict) {
            // strict is dereferenced only in this branch, where the table says the strict parse
            // succeeds; the option parser must store the same bytes.
            EXPECT_EQ(Hosted::ParseOptions({"--resolver", text}).resolver, strict->bytes);
        } else {
            // A refused resolver makes the option parser throw rather than return options.
            EXPECT_THROW(Hosted::ParseOptions({"--resolver", text}), std::invalid_argument);
        }

        EXPECT_EQ(Network::ipnet(text).ToString(), c.ipnet);

        const auto target = Network::ReadPingTarget(text);
        // A target marked quiet reports "quiet" even if it carries an address. Otherwise, no
        // address means the text was taken as a name.
        const std::string ping = target.quiet ? "quiet" : target.address ? target.address->ToString() : "name";
        EXPECT_EQ(ping, c.ping);
    }
}

TEST(NetcmdMasks, EveryPrefixStandsForItsMask) {
    // Prefix n is n leading one bits; /31 is not offered.
    for (int prefix = 0; prefix <= 32; ++prefix) {
        SCOPED_TRACE("prefix " + std::to_string(prefix));
        // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
        // Prefix 24 gives ~0u << 8 = 0xFFFFFF00, which prints as 255.255.255.0.
        const uint32_t bits = prefix == 0 ? 0u : ~0u << (32 - prefix);
        const std::string mask = Kit::Network::Address::FromUInt32(bits).ToString();
        const std::string text = "/" + std::to_string(prefix);
        if (prefix == 31) {
            EXPECT_FALSE(Network::isValidNetmask(text));
            EXPECT_FALSE(Network::isValidNetmask(mask));
            EXPECT_EQ(Network::getSubnet(mask), "0.0.0.0");
            continue;
        }
        EXPECT_TRUE(Network::isValidNetmask(text));
        EXPECT_EQ(Network::getSubnet(text), mask);
        EXPECT_TRUE(Network::isValidNetmask(mask));
        EXPECT_EQ(Network::getSubnet(mask), mask);
    }
}

// The slash may sit anywhere ("24/" and "2/4" both pass as /24), and a sign or one leading zero is
// allowed. A slash is still required, and the value must be 0 to 32 in at most two digits, so
// "/024" fails. Dotted masks must be exact: a trailing space or a "00" part is refused.
TEST(NetcmdMasks, PrefixSpellings) {
    struct Case {
        const char* text;
        bool valid;
        const char* stored;
    };
    const Case cases[] = {
        {"24/", true, "255.255.255.0"},
        {"2/4", true, "255.255.255.0"},
        // A prefix that passes the check is stored as its mask, leading zero
        // or sign included, never as 0.0.0.0.
        {"/08", true, "255.0.0.0"},
        {"/+8", true, "255.0.0.0"},
        {"/0", true, "0.0.0.0"},
        {"/-0", true, "0.0.0.0"},
        {"24", false, "0.0.0.0"},
        {"0024", false, "0.0.0.0"},
        {"/024", false, "0.0.0.0"},
        {"/33", false, "0.0.0.0"},
        {"/-1", false, "0.0.0.0"},
        {"/", false, "0.0.0.0"},
        {"//", false, "0.0.0.0"},
        {"/ab", false, "0.0.0.0"},
        {"", false, "0.0.0.0"},
        {"255.255.255.1", false, "0.0.0.0"},
        {"255.255.255.0 ", false, "0.0.0.0"},
        {"255.255.255.00", false, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(Network::isValidNetmask(c.text), c.valid);
        EXPECT_EQ(Network::getSubnet(c.text), c.stored);
    }
}

} // namespace

namespace {

// One ip set row: the line as typed, the language index set before planning, whether a network
// card is present, and the expected plan fields.
struct SetCase {
    const char* line;
    int language;
    bool card;
    const char* error;     // "" when accepted
    // True in the table only for refused lines that carry a gateway word and get past the
    // interface and card check.
    bool extraEmptyLine;
    const char* fileText;  // "" when refused
    // The message for an accepted plan; "" when refused.
    const char* notice;
};

// The DHCP form writes the static fields out empty rather than leaving them out. "DHCP" in
// capitals produces exactly this text too.
constexpr const char* DhcpText = "interface=eth0\ndhcp=yes\nipv4=\nsubnetmask=\ngateway=";

const SetCase SetCases[] = {
    // Accepted static forms: only the mask is rewritten, by what it stands for.
    {"ip set eth0 192.168.1.10 255.255.255.0", 0, true, "", false,
     "interface=eth0\ndhcp=no\nipv4=192.168.1.10\nsubnetmask=255.255.255.0\ngateway=",
     "-system: ip changed to 192.168.1.10 (restart to take effect)"},
    {"ip set eth0 10.0.0.5 /24 10.0.0.1", 0, true, "", false,
     "interface=eth0\ndhcp=no\nipv4=10.0.0.5\nsubnetmask=255.255.255.0\ngateway=10.0.0.1",
     "-system: ip changed to 10.0.0.5 (restart to take effect)"},
    {"ip set eth0 10.0.0.5 /08", 0, true, "", false,
     "interface=eth0\ndhcp=no\nipv4=10.0.0.5\nsubnetmask=255.0.0.0\ngateway=",
     "-system: ip changed to 10.0.0.5 (restart to take effect)"},
    {"ip set ETH0 010.0.0.1 /0 0.0.0.0", 1, true, "", false,
     "interface=eth0\ndhcp=no\nipv4=010.0.0.1\nsubnetmask=0.0.0.0\ngateway=0.0.0.0",
     "-system: ip diubah menjadi 010.0.0.1 (mulai ulang untuk menerapkan)"},
    // Addresses that do not read as four numbers are refused, not stored.
    {"ip set eth0 a.b.c.d /24", 0, true, "-system: ip address is not valid", false, "", ""},
    {"ip set eth0 1..2.3 /24", 0, true, "-system: ip address is not valid", false, "", ""},
    {"ip set eth0 1=.2.3.4 /24", 0, true, "-system: ip address is not valid", false, "", ""},
    {"ip set eth0 0010.0.0.1 /24", 0, true, "-system: ip address is not valid", false, "", ""},
    {"ip set eth0 1.2.3.256 /24", 0, true, "-system: ip address is not valid", false, "", ""},
    {"ip set eth0 1.2.3 /24", 1, true, "-system: alamat ip tidak valid", false, "", ""},
    {"ip set eth0 1.2.3.4 /24 1.1.1.1=", 0, true, "-system: default gateway is not valid", true, "", ""},
    {"ip set eth0 1.2.3.4 /24 ", 0, true, "-system: default gateway is not valid", true, "", ""},
    // The invalid-part lists, five and six words, both languages.
    {"ip set eth0 x y", 0, true, "-system: ip address and subnet mask is not valid", false, "", ""},
    {"ip set eth0 x y", 1, true, "-system: alamat ip dan subnet mask tidak valid", false, "", ""},
    {"ip set eth0 1.2.3.4 /31", 0, true, "-system: subnet mask is not valid", false, "", ""},
    {"ip set eth0 1.2.3.4 255.255.255.254", 0, true, "-system: subnet mask is not valid", false, "", ""},
    {"ip set eth0 x y z", 0, true, "-system: ip address, subnet mask and default gateway is not valid", true, "", ""},
    {"ip set eth0 x y z", 1, true, "-system: alamat ip, subnet mask dan default gateway tidak valid", true, "", ""},
    {"ip set eth0 x y 1.1.1.1", 0, true, "-system: ip address, subnet mask is not valid", true, "", ""},
    {"ip set eth0 x /24 z", 0, true, "-system: ip address and default gateway is not valid", true, "", ""},
    {"ip set eth0 1.2.3.4 y z", 1, true, "-system: subnet mask dan default gateway tidak valid", true, "", ""},
    {"ip set eth0 1.2.3.4 /24 z", 1, true, "-system: default gateway tidak valid", true, "", ""},
    {"ip set eth0 dhcp ", 0, true, "-system: ip address and subnet mask is not valid", false, "", ""},
    // Interface and card, checked before the arguments.
    {"ip set eth1 x y", 0, true, "-system: interface not found", false, "", ""},
    {"ip set eth0 1.2.3.4 /24", 0, false, "-system: interface not found", false, "", ""},
    {"ip set eth0 1.2.3.4 /24", 1, false, "-system: interface jaringan tidak ditemukan", false, "", ""},
    {"ip set eth0 x y z", 0, false, "-system: interface not found", false, "", ""},
    // The DHCP form.
    {"ip set eth0 dhcp", 0, true, "", false, DhcpText,
     "-system: dhcp client enabled on eth0 (restart to take effect)"},
    {"ip settings eth0 DHCP", 1, true, "", false, DhcpText,
     "-system: dhcp client diaktifkan pada eth0 (mulai ulang untuk menerapkan)"},
    {"ip set eth0 static", 0, true, "-system: unknown command", false, "", ""},
    {"ip set eth0 static", 1, true, "-system: perintah tidak diketahui", false, "", ""},
    {"ip set eth1 static", 0, true, "-system: interface not found", false, "", ""},
    {"ip set eth0 dhcp", 0, false, "-system: interface not found", false, "", ""},
    {"ip set eth0 static", 0, false, "-system: interface not found", false, "", ""},
};

TEST(NetcmdSetIP, ChecksRefusalsAndStoredText) {
    for (const auto& c : SetCases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\" language " + std::to_string(c.language) +
                     (c.card ? " with card" : " without card"));
        // Language::language is shared state, so it is set for each case and reset to 0 after the
        // loop for later tests. EXPECT failures do not return early, so the reset always runs.
        Language::language = c.language;
        const auto plan = Network::PlanSetIP(Words(c.line), c.card);
        // Every line here has four to six words, so no row may fall back to usage; each problem
        // must show up in error instead.
        EXPECT_FALSE(plan.usage);
        EXPECT_EQ(plan.error, c.error);
        EXPECT_EQ(plan.extraEmptyLine, c.extraEmptyLine);
        EXPECT_EQ(plan.fileText, c.fileText);
        EXPECT_EQ(plan.notice, c.notice);
    }
    Language::language = 0;
}

// Three or seven words give the usage. The double space in the last line makes an empty word and
// so a seventh word, which shows that runs of whitespace are not collapsed.
TEST(NetcmdSetIP, WrongWordCountsGiveTheUsage) {
    for (const char* line : {"ip set", "ip set eth0", "ip set eth0 1.2.3.4 /24 1.1.1.1 x", "ip set  eth0 1.2.3.4 /24 1.1.1.1"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(Network::PlanSetIP(Words(line), true).usage);
    }
}

} // namespace
