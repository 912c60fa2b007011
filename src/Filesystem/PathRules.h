// How the file commands reason about paths before they hand them to the
// volume: the one spelling of a path, the system-directory test, the account
// limit and the step up one level.
#pragma once
#include <string>

namespace PathRules {

// The path as the volume resolves it: letters A to Z lower-cased, "/" read as
// "\", empty parts (doubled or trailing separators) dropped. "0:\NorvixOS/"
// and "0:\\norvixos" both give "0:\norvixos".
std::string Resolve(const std::string& path);

// True when path names directory itself or anything below it, whatever its
// spelling ("0:\usr\johnny" is not below "0:\usr\john").
bool IsWithin(const std::string& path, const std::string& directory);

// The system directory or anything below it, in any spelling; never a
// sibling whose name merely begins with its name ("0:\NorvixOS2").
// cd, rmdir, rmfile and cp's destination.
bool TouchesSystemDirectory(const std::string& path);

// Kernel.path without its last directory name: cut just after the
// second-to-last backslash ("0:\usr\" gives "0:\"; a doubled backslash at the
// end loses only the last one). A path with fewer than two backslashes comes
// back unchanged.
std::string Parent(const std::string& path);

// Trailing white space removed (blank, tab, LF, VT, FF, CR).
std::string TrimEnd(const std::string& text);

} // namespace PathRules
