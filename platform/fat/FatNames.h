// File names on a FAT volume: checks for names FAT cannot hold, long names
// in UTF-16, 8.3 short names with numeric tails and their checksum.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace Kit::FileSystem::Fat {

using ShortName = std::array<uint8_t, 11>;

// Raises with a clear message for a name FAT cannot hold: empty, "." or "..",
// one of " * : < > ? | \ /, a control character, a trailing blank or period,
// invalid UTF-8, or longer than 255 characters.
void CheckName(const std::string& name);

// Capital letters folded to lower case (A to Z, and the Latin, Greek and
// Cyrillic letters of UTF-8 text that have one partner); the rest as it is.
std::string FoldCase(const std::string& text);

std::u16string Utf8ToUtf16(const std::string& text);   // raises on invalid UTF-8
std::string Utf16ToUtf8(const std::u16string& text);   // lone surrogates become U+FFFD

uint8_t ShortNameChecksum(const ShortName& name);
// "NAME.EXT" as a listing shows an entry without a long name; flags is the
// entry's case byte (0x08 lower-case name, 0x10 lower-case extension).
std::string ShortNameText(const ShortName& name, uint8_t caseFlags);

// The short name a long name starts from, before any numeric tail.
struct ShortBasis {
    ShortName name{};
    std::string base;      // up to 8 characters, upper case
    std::string extension; // up to 3
    bool exact = false;    // the long name is this short name, letter for letter
    bool needsTail = false;// characters were lost or cut
};
ShortBasis MakeShortBasis(const std::string& longName);
// The basis with "~n" (n >= 1) cut into its base.
ShortName WithNumericTail(const ShortBasis& basis, uint32_t n);

} // namespace Kit::FileSystem::Fat
