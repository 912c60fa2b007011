// Key-and-value files: records "key<sep>value" joined by single LFs, no LF at
// the end. Readers keep only records that split into exactly two parts, match
// keys exactly and let the last record win; writers rewrite the whole file in
// the file's fixed key order.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KeyValue {

// The value of the last readable record with this key, or nullopt.
std::optional<std::string> Find(std::string_view text, std::string_view key, char separator);
// The text with the value of the record Find reads for key (the last
// readable one) replaced by value, every other byte as it was; nullopt when
// there is no such record.
std::optional<std::string> Replace(std::string_view text, std::string_view key, char separator,
                                   std::string_view value);
// The whole text for these records, in the order given.
std::string Compose(const std::vector<std::pair<std::string, std::string>>& records, char separator);

} // namespace KeyValue
