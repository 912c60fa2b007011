/*
 * Reads and rewrites LF-separated key-and-value records. Find and Replace pick the same record:
 * the last line holding exactly one separator whose key part equals the key. Replace changes only
 * that record's value and keeps every other byte. Compose builds a whole file from records in the
 * order given, for writers that rebuild the file.
 */
#include "src/KeyValue.h"

#include "src/Text.h"

namespace KeyValue {

std::optional<std::string> Find(std::string_view text, std::string_view key, char separator) {
    std::optional<std::string> value;
    const std::string sep(1, separator);
    for (const auto& piece : Text::Split(text, "\n")) {
        auto parts = Text::Split(piece, sep);
        if (parts.size() == 2 && parts[0] == key) value = parts[1];
    }
    return value;
}

std::optional<std::string> Replace(std::string_view text, std::string_view key, char separator,
                                   std::string_view value) {
    // The same records as Find: each line with exactly one separator.
    std::size_t found = std::string_view::npos, foundEnd = 0;
    // Running while start equals the size also visits the empty line after a final LF. The loop
    // ends once start passes the end.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::size_t at = line.find(separator);
        if (at != std::string_view::npos && line.find(separator, at + 1) == std::string_view::npos &&
            line.substr(0, at) == key) {
            // found points just past the separator and foundEnd at the line's LF or at the text's
            // end. For "a>1\nb>2" and key "a" they are 2 and 3, which gives "a>" + value +
            // "\nb>2".
            found = start + at + 1;
            foundEnd = end;
        }
        start = end + 1;
    }
    if (found == std::string_view::npos) return std::nullopt;
    std::string result(text.substr(0, found));
    result += value;
    result += text.substr(foundEnd);
    return result;
}

std::string Compose(const std::vector<std::pair<std::string, std::string>>& records, char separator) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) text += '\n';
        text += records[i].first;
        text += separator;
        text += records[i].second;
    }
    return text;
}

} // namespace KeyValue
