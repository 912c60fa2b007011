/*
 * Encodes the one A-record query for a name and decodes the reply, following CNAME aliases to an
 * address. BuildDnsQuery writes the header, the name as length-prefixed labels, and the type and
 * class. ParseDnsResponse first requires the reply to echo the same id and question. It then
 * collects usable A and CNAME records and follows aliases from the asked name. ReadDnsName decodes
 * possibly compressed names for both the question and the CNAME targets, and SameName compares
 * names without regard to ASCII case.
 */
#include "platform/net/Dns.h"

#include <vector>

namespace Kit::Net {

namespace {
constexpr uint16_t TypeA = 1;
constexpr uint16_t TypeCname = 5;
constexpr uint16_t ClassIn = 1;
constexpr std::size_t MaxName = 255;
// The resolution loop runs MaxCnameHops + 1 rounds, so at most eight aliases are followed before
// an A record must appear. A CNAME cycle ends as NoAddress.
constexpr int MaxCnameHops = 8;
// Pointers only go backwards, but labels read after a jump can walk forward onto a later pointer.
// This count and MaxName are what bound that walk.
constexpr int MaxJumps = 255; // more than any honest name needs

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// "example.com." and "example.com" are treated alike, both when building the query and when
// matching names in the reply.
std::string_view WithoutRootDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}
} // namespace

std::optional<Bytes> BuildDnsQuery(uint16_t id, std::string_view name) {
    name = WithoutRootDot(name);
    // A lone "." becomes empty here and is refused.
    if (name.empty()) return std::nullopt;
    Bytes out;
    Put16(out, id);
    Put16(out, DnsFlagRecursionDesired); // a standard query
    Put16(out, 1); // one question
    Put16(out, 0); // no answer, authority or additional records
    Put16(out, 0);
    Put16(out, 0);
    std::size_t encoded = 0;
    std::size_t start = 0;
    // The <= lets the text after the last dot still be read; start then passes the end by one and
    // the loop stops. A trailing, leading or doubled dot yields an empty label and fails.
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63) return std::nullopt;
        for (char c : label)
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
        out.push_back(uint8_t(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        encoded += label.size() + 1;
        start = dot + 1;
    }
    if (encoded + 1 > MaxName) return std::nullopt;
    out.push_back(0);
    Put16(out, TypeA);
    Put16(out, ClassIn);
    return out;
}

bool ReadDnsName(View m, std::size_t& offset, std::string& name) {
    name.clear();
    std::size_t at = offset;
    std::size_t encoded = 0;
    bool jumped = false;
    int jumps = 0;
    for (;;) {
        if (at >= m.size()) return false;
        uint8_t length = m[at];
        // A pointer has its top two bits set, and the remaining 14 bits give an offset from the
        // start of the message.
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= m.size()) return false;
            std::size_t target = std::size_t(((length & 0x3F) << 8) | m[at + 1]);
            if (target >= at) return false; // forward or self pointer: a loop waiting to happen
            if (++jumps > MaxJumps) return false;
            // Only the first pointer decides where the caller resumes, which is two bytes past it.
            // Later jumps move around elsewhere in the message.
            if (!jumped) offset = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        if ((length & 0xC0) != 0) return false; // reserved label types
        if (length == 0) {
            if (!jumped) offset = at + 1;
            return true;
        }
        encoded += length + 1;
        // Besides the 255-byte limit, this checks that the label fits inside the message before it
        // is appended.
        if (encoded + 1 > MaxName || at + 1 + length > m.size()) return false;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(m.data() + at + 1), length);
        at += 1 + length;
    }
}

DnsResult ParseDnsResponse(View m, uint16_t id, std::string_view asked) {
    DnsResult result;
    // A short message or a wrong id stays NotOurs, so the caller keeps waiting.
    if (m.size() < DnsHeaderSize || Get16(m, DnsId) != id) return result;
    uint16_t flags = Get16(m, DnsFlags);
    bool isResponse = (flags & DnsFlagResponse) != 0;
    unsigned opcode = (flags >> DnsOpcodeShift) & 0x0F;
    unsigned rcode = flags & DnsRcodeMask;
    // Only responses to a standard query are considered.
    if (!isResponse || opcode != 0) return result;
    uint16_t questions = Get16(m, DnsQuestionCount);
    uint16_t answers = Get16(m, DnsAnswerCount);
    asked = WithoutRootDot(asked);

    // An answer that does not repeat our one question is not ours, errors
    // included: otherwise a forger would need no more than the id to make a
    // lookup fail.
    std::size_t at = DnsHeaderSize;
    if (questions != 1) return result;
    std::string qname;
    if (!ReadDnsName(m, at, qname) || at + DnsQuestionFixedSize > m.size()) return result;
    if (!SameName(qname, asked) || Get16(m, at + DnsQuestionType) != TypeA || Get16(m, at + DnsQuestionClass) != ClassIn)
        return result;
    at += DnsQuestionFixedSize;
    // From here on the message answers our question, so an error code or a lack of records yields
    // NoAddress instead of being ignored.
    result.verdict = DnsVerdict::NoAddress;
    if (rcode != 0) return result;

    struct Record {
        std::string name;
        uint16_t type;
        std::string cname;
        Address address;
    };
    std::vector<Record> records;
    // Records that fit are used even when a later one is cut off.
    for (uint16_t i = 0; i < answers; ++i) {
        Record r;
        if (!ReadDnsName(m, at, r.name) || at + DnsRecordFixedSize > m.size()) break;
        r.type = Get16(m, at + DnsRecordType);
        uint16_t klass = Get16(m, at + DnsRecordClass);
        std::size_t length = Get16(m, at + DnsRecordDataLength);
        at += DnsRecordFixedSize;
        if (length > m.size() - at) break;
        std::size_t end = at + length;
        // Only IN-class A records of exactly four bytes are kept. Other types, other classes and
        // other lengths are skipped without ending the loop.
        if (klass == ClassIn && r.type == TypeA && length == 4) {
            r.address = GetAddress(m, at);
            records.push_back(std::move(r));
        } else if (klass == ClassIn && r.type == TypeCname) {
            std::size_t nameAt = at;
            View rdata = m.first(end); // the target must lie inside its record
            // The target name must end exactly at the record's end, or the CNAME is dropped.
            if (ReadDnsName(rdata, nameAt, r.cname) && nameAt == end) records.push_back(std::move(r));
        }
        at = end;
    }

    std::string target(asked);
    for (int hop = 0; hop <= MaxCnameHops; ++hop) {
        const Record* alias = nullptr;
        for (const Record& r : records) {
            if (!SameName(r.name, target)) continue;
            if (r.type == TypeA) {
                result.verdict = DnsVerdict::Found;
                result.address = r.address;
                return result;
            }
            if (!alias) alias = &r;
        }
        if (!alias) break;
        target = alias->cname;
    }
    return result;
}

} // namespace Kit::Net
