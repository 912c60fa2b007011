/*
 * Byte-wise text helpers: each reads a string_view and returns a new string or a test result,
 * looking only at ASCII, so UTF-8 bytes above 0x7F pass through untouched. The shell uses them to
 * trim and lower-case a line for its equality rows, to split a line into words and to pad help
 * entries into columns.
 */
#include "src/Text.h"

namespace Text {

namespace {
// A fixed set of six characters, so the result never depends on a locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
} // namespace

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    // Without this, find with an empty separator would match at start on every pass and the loop
    // would never end.
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        // "a  b" split at " " gives a, an empty part and b; a trailing separator leaves a last
        // empty part.
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string Decimal(long long value) {
    if (value == 0) return "0";
    bool negative = value < 0;
    // The negation is done in unsigned arithmetic so the most negative value still fits: -2^63
    // becomes 2^63.
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits;
    while (v > 0) {
        // Digits go in at the front: 305 builds 5, then 05, then 305.
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
        v /= 10;
    }
    return negative ? "-" + digits : digits;
}

std::string PadRight(std::string_view s, std::size_t width) {
    std::string out(s);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

} // namespace Text
