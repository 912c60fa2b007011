/*
 * Compares paths as text. Resolve lower-cases a path and turns each run of "/" or "\" into one
 * backslash. IsWithin compares two resolved paths by prefix, ending the prefix at a separator, and
 * TouchesSystemDirectory uses it. Parent and TrimEnd work on the raw text.
 */
#include "src/Filesystem/PathRules.h"

#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"

namespace PathRules {

// Separators are written only before a later character, so a trailing one is dropped: "0:/A//b/"
// becomes "0:\a\b".
std::string Resolve(const std::string& path) {
    std::string out;
    bool pendingSeparator = false;
    for (char c : Text::ToLower(path)) {
        if (c == '\\' || c == '/') {
            pendingSeparator = true;
            continue;
        }
        if (pendingSeparator) out += '\\';
        pendingSeparator = false;
        out += c;
    }
    // The volume root keeps its separator so that "0:" and "0:\" agree.
    if (!out.empty() && out.back() == ':') out += '\\';
    return out;
}

bool IsWithin(const std::string& path, const std::string& directory) {
    std::string p = Resolve(path), d = Resolve(directory);
    if (p == d) return true;
    if (!d.empty() && d.back() != '\\') d += '\\';
    return p.size() > d.size() && p.compare(0, d.size(), d) == 0;
}

bool TouchesSystemDirectory(const std::string& path) { return IsWithin(path, OSInfo::Path::NORVIXOS_DIRECTORY); }

// Expects a path that ends in "\". For "0:\a\b\" the last two separators sit at 6 and 4, giving
// "0:\a\". For "0:\", with no earlier separator, the path comes back unchanged.
std::string Parent(const std::string& path) {
    if (path.size() < 2) return path;
    std::size_t last = path.rfind('\\');
    if (last == std::string::npos || last == 0) return path;
    std::size_t before = path.rfind('\\', last - 1);
    if (before == std::string::npos) return path;
    return path.substr(0, before + 1);
}

std::string TrimEnd(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        char c = text[end - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') break;
        --end;
    }
    return text.substr(0, end);
}

} // namespace PathRules
