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
