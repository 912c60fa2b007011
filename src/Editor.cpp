#include "src/Editor.h"

#include "platform/kit/Console.h"
#include "platform/kit/VFS.h"
#include "src/Filesystem/PathRules.h"
#include "src/Language.h"
#include "src/Text.h"
#include "src/Window/WindowStyle.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;
using Kit::System::ConsoleKey;
namespace File = Kit::FileSystem::File;

Editor::Editor() { cleanArray(line_buffer); }

void Editor::cleanArray(std::array<char, LineLength>& cells) { cells.fill(' '); }

std::string Editor::bufferText() const {
    return PathRules::TrimEnd(std::string(line_buffer.begin(), line_buffer.end()));
}

std::string Editor::concatString(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        std::string kept = PathRules::TrimEnd(line);
        if (kept.empty()) continue;
        text += kept;
        text += "\r\n";
    }
    text += '\0';
    return text;
}

void Editor::drawTopBar() {
    int column = Console::CursorLeft();
    int row = Console::CursorTop();
    Console::SetCursorPosition(0, 0);
    WindowStyle::Set(Tr("Editor   | [F1] Save    [F2] New     [ESC] Exit",
                        "Editor   | [F1] Simpan    [F2] Baru     [ESC] Keluar"));
    Console::SetCursorPosition(column, row);
}

void Editor::deleteChar() {
    int column = Console::CursorLeft();
    int row = Console::CursorTop();
    if (column < 1 || line_pos < 1) return;
    --line_pos;
    Console::SetCursorPosition(column - 1, row);
    Console::Write(' ');
    Console::SetCursorPosition(column - 1, row);
    line_buffer[line_pos] = ' ';
}

void Editor::Start(const std::string& fileName, const std::string& path) {
    const std::string fullPath = path + fileName;
    const bool existed = File::Exists(fullPath);

    Console::Clear();
    drawTopBar();
    Console::SetCursorPosition(0, 1);
    cleanArray(line_buffer);

    std::string oldText;
    if (existed) {
        oldText = File::ReadAllText(fullPath);
        Console::Write(oldText);
    }
    const int lowestRow = existed ? Console::Rows - 1 : Console::Rows - 2;

    // Whether the key before was a character that the full line refused.
    bool refusing = false;
    for (;;) {
        Kit::System::ConsoleKeyInfo key = Console::ReadKey(false);
        const bool refusedBefore = refusing;
        refusing = false;
        drawTopBar();
        const int column = Console::CursorLeft();
        const int row = Console::CursorTop();

        switch (key.Key) {
        case ConsoleKey::Escape:
        case ConsoleKey::F2:
            Console::Clear();
            return;
        case ConsoleKey::F1:
            save(fileName, path, existed, oldText);
            Console::Clear();
            return;
        case ConsoleKey::Backspace:
        case ConsoleKey::Delete:
            deleteChar();
            break;
        case ConsoleKey::Enter:
            typed_lines.push_back(bufferText());
            cleanArray(line_buffer);
            // On the last row there is no row below: the screen scrolls.
            if (!Console::SetCursorPosition(0, row + 1)) Console::Write('\n');
            line_pos = 0;
            break;
        case ConsoleKey::PageUp:
        case ConsoleKey::PageDown:
        case ConsoleKey::End:
        case ConsoleKey::Home:
            break;
        case ConsoleKey::LeftArrow:
            if (line_pos > 0) {
                --line_pos;
                // After a wrapped row the previous cell is the end of the row above.
                if (!Console::SetCursorPosition(column - 1, row) && row > 1)
                    Console::SetCursorPosition(Console::Columns - 1, row - 1);
            }
            break;
        case ConsoleKey::UpArrow:
            if (row > 1) Console::SetCursorPosition(column, row - 1);
            break;
        case ConsoleKey::RightArrow:
            if (line_pos < LineLength - 1) {
                ++line_pos;
                if (!Console::SetCursorPosition(column + 1, row) && row < Console::Rows - 1)
                    Console::SetCursorPosition(0, row + 1);
                if (line_buffer[line_pos] == '\0') line_buffer[line_pos] = ' ';
            }
            break;
        case ConsoleKey::DownArrow:
            if (row < lowestRow) Console::SetCursorPosition(column, row + 1);
            break;
        default:
            // A full line takes no more characters; the key is refused at
            // once so that nothing typed so far is lost. A beep tells the
            // user, but only the first of a run of refused keys sounds it:
            // the tone holds the machine for its length, and one for each
            // key of a paste that runs past the line's end would keep every
            // key after it (F1, Esc) waiting for minutes. Any other key ends
            // the run, so the next refusal beeps again.
            if (line_pos >= LineLength) {
                if (!refusedBefore) Console::Beep();
                refusing = true;
                break;
            }
            line_buffer[line_pos] = key.KeyChar;
            ++line_pos;
            Console::Write(key.KeyChar);
            break;
        }
    }
}

void Editor::save(const std::string& fileName, const std::string& path, bool existed, const std::string& oldText) {
    Console::Clear();
    WindowStyle::Set("Editor : File Saved");

    typed_lines.push_back(bufferText());
    typed_array = typed_lines;
    const std::string text = (existed ? oldText : std::string()) + concatString(typed_array);
    // One write: the file is created or truncated and filled in the same
    // step, so a failure cannot leave it emptied with the text unwritten.
    File::WriteAllText(path + fileName, text);

    Console::WriteLine(Tr("File saved successfully.", "File berhasil disimpan."));
    Console::WriteLine(Tr("File name      : ", "Nama file      : ") + fileName);
    Console::WriteLine(Tr("Location       : ", "Lokasi         : ") + path);
    Console::WriteLine();
    Console::WriteLine();
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(Tr("PRESS ANY KEY TO CLOSE EDITOR", "TEKAN APA SAJA UNTUK KELUAR DARI EDITOR"));
    Console::ResetColor();
    Console::ReadKey(false);
}
