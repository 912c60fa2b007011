// File names on a FAT volume: checks for names FAT cannot hold, long names
// in UTF-16, 8.3 short names with numeric tails and their checksum.
#include "platform/fat/FatNames.h"

#include "platform/kit/Exception.h"

namespace Kit::FileSystem::Fat {

namespace {
// The lower-case partner of a capital letter of the Latin, Greek and Cyrillic
// alphabets (the letters with a single partner); anything else is itself.
uint32_t LowerLetter(uint32_t c) {
    // ASCII capitals A to Z lie 32 below their small letters; every other byte below 0x80 stays as
    // it is.
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // Latin-1 capitals 0xC0 to 0xDE also lie 32 below their small letters, so 0xC9 becomes 0xE9.
    if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? c : c + 32;   // but the multiplication sign
    // In these runs each pair sits side by side with the capital on the even code point, so
    // setting the low bit gives the small letter: 0x100 becomes 0x101, and 0x101 stays.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;                                              // capital even, small odd
    // Here the capital is odd: 0x139 becomes 0x13A, and an even code point is already small.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c + 1 : c;                                // capital odd, small even
    // This capital's small partner is 0xFF, back in Latin-1.
    if (c == 0x178) return 0xFF;
    // 0x391 becomes 0x3B1; 0x3A2 is left alone.
    if (c >= 0x391 && c <= 0x3A9) return c == 0x3A2 ? c : c + 32;  // Greek
    // This run lies 80 below its small letters, so 0x400 becomes 0x450.
    if (c >= 0x400 && c <= 0x40F) return c + 80;                   // Cyrillic
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}
} // namespace

// LowerLetter maps every code point from 0x80 to 0x7FF to another in that range, so a two-byte
// sequence is rewritten as two bytes. Three- and four-byte characters keep their case.
std::string FoldCase(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // Only the two-byte sequences hold letters with partners; every other
        // byte, valid UTF-8 or not, is copied as it is.
        if (s[i] >= 0xC2 && s[i] <= 0xDF && i + 1 < text.size() && (s[i + 1] & 0xC0) == 0x80) {
            // Decodes the 11-bit code point and re-encodes the lowered one: C3 89 is 0xC9, lowered
            // to 0xE9 and written as C3 A9.
            uint32_t c = LowerLetter(((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            i += 2;
        } else {
            // Lead and continuation bytes of longer sequences pass through untouched.
            out.push_back(static_cast<char>(s[i] < 0x80 ? LowerLetter(s[i]) : s[i]));
            ++i;
        }
    }
    return out;
}

// Throws on any malformed input rather than replacing it, so a name that converts is well-formed
// UTF-8.
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        uint32_t c = s[i];
        // extra is the number of continuation bytes the lead byte announces. It is -1 for a stray
        // continuation byte or a lead byte of 0xF8 or above.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // The whole sequence must fit before the end of the text, so a cut-off character at the
        // end is rejected.
        if (extra < 0 || i + extra >= n) throw Kit::Exception("The name is not valid UTF-8 text");
        // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        if (extra > 0) c &= 0x3F >> extra;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) throw Kit::Exception("The name is not valid UTF-8 text");
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), code points past 0x10FFFF and
        // surrogate code points.
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw Kit::Exception("The name is not valid UTF-8 text");
        // A code point above 0xFFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += 1 + extra;
    }
    return out;
}

// Never throws: a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Raises on the first rule the name breaks and returns quietly otherwise.
void CheckName(const std::string& name) {
    if (name.empty()) throw Kit::Exception("A name cannot be empty");
    if (name == "." || name == "..") throw Kit::Exception("\"" + name + "\" cannot be used as a name");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            throw Kit::Exception("The name \"" + name + "\" holds a control character, which FAT cannot store");
        switch (c) {
        case '"': case '*': case ':': case '<': case '>': case '?': case '|': case '\\': case '/':
            throw Kit::Exception("The name \"" + name + "\" holds the character " + std::string(1, static_cast<char>(c)) +
                                 ", which FAT cannot store");
        default: break;
        }
    }
    if (name.back() == ' ' || name.back() == '.')
        throw Kit::Exception("The name \"" + name + "\" ends in a blank or a period, which FAT cannot store");
    // The limit counts UTF-16 units, so a character above U+FFFF uses two of the 255. Text that is
    // not valid UTF-8 raises here too.
    if (Utf8ToUtf16(name).size() > 255) throw Kit::Exception("The name \"" + name + "\" is longer than 255 characters");
}

uint8_t ShortNameChecksum(const ShortName& name) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256, over all 11 bytes in
    // order.
    for (uint8_t c : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

std::string ShortNameText(const ShortName& name, uint8_t caseFlags) {
    std::string base, ext;
    // A stored 0x05 in the first byte stands for 0xE5. The loop below then turns that byte into
    // '_' like any other byte above 0x7F.
    for (int i = 0; i < 8; ++i) base.push_back(static_cast<char>(i == 0 && name[0] == 0x05 ? 0xE5 : name[i]));
    for (int i = 8; i < 11; ++i) ext.push_back(static_cast<char>(name[i]));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // Flag 0x08 shows the base in small letters and flag 0x10 the extension.
    if (caseFlags & 0x08) base = FoldCase(base);
    if (caseFlags & 0x10) ext = FoldCase(ext);
    std::string text = base;
    if (!ext.empty()) text += "." + ext;
    // Bytes beyond ASCII are in a code page we do not know; keep the text valid.
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    return text;
}

namespace {
// The 11 bytes of a short name: base and extension, each padded with blanks.
ShortName PackShortName(const std::string& base, const std::string& extension) {
    // The base must be at most 8 bytes and the extension at most 3; both callers here cut them to
    // fit.
    ShortName name;
    name.fill(' ');
    for (std::size_t i = 0; i < base.size(); ++i) name[i] = static_cast<uint8_t>(base[i]);
    for (std::size_t i = 0; i < extension.size(); ++i) name[8 + i] = static_cast<uint8_t>(extension[i]);
    return name;
}

// Converts part of a long name to short-name characters; reports losses.
std::string ShortChars(const std::string& part, bool& lost) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(part[i]);
        if (c >= 0x80) {
            // One replacement per character, not per byte.
            if ((c & 0xC0) != 0x80) out.push_back('_');
            lost = true;
            continue;
        }
        if (c == ' ' || c == '.') { lost = true; continue; }
        // Raising letters does not count as a loss, so "readme.txt" needs no tail. It simply fails
        // the exact test below.
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']') { c = '_'; lost = true; }
        out.push_back(static_cast<char>(c));
    }
    return out;
}
} // namespace

ShortBasis MakeShortBasis(const std::string& longName) {
    ShortBasis basis;
    bool lost = false;
    std::size_t start = 0;
    while (start < longName.size() && longName[start] == '.') ++start;
    if (start) lost = true;
    std::string rest = longName.substr(start);
    // The last period splits base from extension. Earlier periods stay in the base and ShortChars
    // drops them: "report.final.docx" gives "REPORTFINAL" and "DOCX", cut to "REPORTFI" and "DOC".
    std::size_t dot = rest.rfind('.');
    std::string base = ShortChars(dot == std::string::npos ? rest : rest.substr(0, dot), lost);
    std::string ext = dot == std::string::npos ? "" : ShortChars(rest.substr(dot + 1), lost);
    // A base with nothing left, as in " .txt", becomes "_".
    if (base.empty()) {
        base.assign(1, '_');
        lost = true;
    }
    bool cut = base.size() > 8 || ext.size() > 3;
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    basis.base = base;
    basis.extension = ext;
    basis.name = PackShortName(base, ext);
    basis.needsTail = lost || cut;
    // Compares letter case as well: "README.TXT" is exact, but "readme.txt" packs to the same
    // bytes and is not.
    basis.exact = !basis.needsTail && ShortNameText(basis.name, 0) == longName;
    return basis;
}

// The tail replaces the end of the base: "REPORTFI" with n 1 gives "REPORT~1", and with n 12345
// gives "RE~12345". A base shorter than the room left keeps every character, so "AB" gives "AB~1".
ShortName WithNumericTail(const ShortBasis& basis, uint32_t n) {
    std::string tail(1, '~');
    tail += std::to_string(n);
    return PackShortName(basis.base.substr(0, 8 - tail.size()) + tail, basis.extension);
}

} // namespace Kit::FileSystem::Fat
