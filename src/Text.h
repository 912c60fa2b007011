// Small text helpers shared by every command: trimming, A-Z lower-casing,
// splitting, decimal and padding. Pure text: they print nothing and read no
// setting.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Text {

// Removes ASCII white space (blank, tab, LF, VT, FF, CR) at both ends.
std::string Trim(std::string_view s);
// Lower-cases the letters A to Z only.
std::string ToLower(std::string_view s);
// Splits at every occurrence of sep, keeping empty parts ("" gives one part).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
bool StartsWith(std::string_view s, std::string_view prefix);
bool Contains(std::string_view s, std::string_view part);
// Replaces every occurrence of from with to.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Decimal text of an integer.
std::string Decimal(long long value);
// The text with blanks added on the right up to width; longer text is kept whole.
std::string PadRight(std::string_view s, std::size_t width);

} // namespace Text
