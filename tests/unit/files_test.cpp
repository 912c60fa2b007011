// The file commands' path reasoning and the editor's saved text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/Editor.h"
#include "src/Filesystem/PathRules.h"

namespace {

// Each case pairs a raw path with its resolved form: case folded to lower, forward slashes read as
// backslashes, runs of separators cut to one, and a trailing separator dropped except after the
// drive root, which keeps one. A space inside or at the end of a name stays, so "0:\\a b \\"
// resolves to "0:\\a b ".
TEST(PathRules, ResolveFoldsCaseAndSeparators) {
    const std::pair<const char*, const char*> cases[] = {
        {"0:\\NorvixOS", "0:\\norvixos"},  {"0:\\NORVIXOS\\", "0:\\norvixos"}, {"0:\\NorvixOS/", "0:\\norvixos"},
        {"0:\\\\norvixos//", "0:\\norvixos"}, {"0:/usr\\\\John/", "0:\\usr\\john"}, {"0:\\", "0:\\"},
        {"0:", "0:\\"}, {"0:\\\\", "0:\\"}, {"0:\\a b \\", "0:\\a b "},
    };
    for (const auto& [path, resolved] : cases) EXPECT_EQ(PathRules::Resolve(path), resolved) << path;
}

// A path touches the system directory only when its resolved form is that directory or lies
// beneath it. A sibling that merely begins with the same letters, or the same name under usr, does
// not count.
TEST(PathRules, SystemDirectoryByMeaningNotSpelling) {
    struct Case {
        const char* path;
        bool touches; // cd, rmdir, rmfile, cp
    };
    const Case cases[] = {
        {"0:\\NorvixOS", true},          {"0:\\NorvixOS\\", true},
        {"0:\\norvixos", true},          {"0:\\NORVIXOS\\", true},
        {"0:\\NorvixOS/", true},         {"0:\\\\NorvixOS", true},
        {"0:/norvixos//", true},         {"0:\\NorvixOS\\conf", true},
        {"0:\\norvixos/conf\\users\\x.conf", true},
        // siblings that only begin with its name are other directories
        {"0:\\NorvixOSx", false},     {"0:\\NorvixOS-old", false},
        {"0:\\norvixos2\\", false},  {"0:\\NorvixOS.conf", false},
        {"0:\\usr\\NorvixOS", false},   {"0:\\", false},
        {"0:\\usr\\john\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathRules::TouchesSystemDirectory(c.path), c.touches) << c.path;
    }
}

TEST(PathRules, WithinHome) {
    struct Case {
        const char* path;
        const char* home;
        bool within;
    };
    const Case cases[] = {
        {"0:\\usr\\john\\", "0:\\usr\\john\\", true},   {"0:\\usr\\john", "0:\\usr\\john\\", true},
        {"0:\\usr\\JOHN\\docs", "0:\\usr\\john\\", true}, {"0:\\usr\\john\\\\a/b", "0:\\usr\\john\\", true},
        {"0:\\usr\\johnny", "0:\\usr\\john\\", false},  {"0:\\usr", "0:\\usr\\john\\", false},
        {"0:\\", "0:\\usr\\john\\", false},              {"0:\\NorvixOS\\conf", "0:\\usr\\john\\", false},
        {"0:\\anything", "0:\\", true},
    };
    for (const auto& c : cases) EXPECT_EQ(PathRules::IsWithin(c.path, c.home), c.within) << c.path << " in " << c.home;
}

// The cut keeps the trailing backslash of what remains, and the root is its own parent.
TEST(PathRules, ParentCutsOnlyTheLastName) {
    const std::pair<const char*, const char*> cases[] = {
        {"0:\\usr\\", "0:\\"},
        {"0:\\usr\\john\\docs\\", "0:\\usr\\john\\"},
        {"0:\\a\\b\\a\\", "0:\\a\\b\\"}, // the same name earlier in the path is untouched
        {"0:\\a\\\\", "0:\\a\\"},        // a doubled backslash loses only the last one
        {"0:\\", "0:\\"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(PathRules::Parent(path), parent) << path;
}

// Each kept line ends in CR LF once its trailing spaces and tabs are stripped, and lines left
// empty are dropped. The text always closes with one NUL, so a lone empty line saves as just "\0".
TEST(Editor, SavedTextDropsBlankLinesAndTrailingBlanks) {
    using namespace std::string_literals;
    struct Case {
        std::vector<std::string> lines;
        std::string saved;
    };
    const Case cases[] = {
        {{""}, "\0"s},
        {{"abc  ", "", "  def"}, "abc\r\n  def\r\n\0"s},
        {{"   ", "\t", "x\t "}, "x\r\n\0"s},
        {{"a\0b"s, "\0"s}, "a\0b\r\n\0\r\n\0"s}, // typed NULs are text, not white space
    };
    for (const auto& c : cases) {
        // Each case builds its own Editor, so no case sees another's state.
        Editor editor;
        EXPECT_EQ(editor.concatString(c.lines), c.saved);
    }
}

} // namespace
