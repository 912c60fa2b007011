// The full-screen line editor of the edit command. It only appends: an
// existing file's text is shown and kept, and the lines typed are added after
// it when F1 saves. One object serves one edit command.
#pragma once
#include <array>
#include <string>
#include <vector>

class Editor {
public:
    static constexpr int LineLength = 80;

    Editor();

    // Runs the editor on path + fileName until it closes. Failures are not
    // caught here; they reach the edit command.
    void Start(const std::string& fileName, const std::string& path);

    // The title bar on row 0, the cursor kept where it was.
    void drawTopBar();
    void cleanArray(std::array<char, LineLength>& cells);
    // Each line that is not blank, with its trailing white space removed and
    // CR LF after it, then one NUL.
    std::string concatString(const std::vector<std::string>& lines);
    // Backspace and Delete: blanks the character before the cursor.
    void deleteChar();

    std::array<char, LineLength> line_buffer;
    int line_pos = 0;
    std::vector<std::string> typed_lines;
    std::vector<std::string> typed_array;

private:
    std::string bufferText() const;
    void save(const std::string& fileName, const std::string& path, bool existed, const std::string& oldText);
};
