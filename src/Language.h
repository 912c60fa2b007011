// The language setting (0 English, anything else Indonesian) and the message
// catalogue.
#pragma once
#include <string>

class Language {
public:
    static int language;

    static void Init();
    static std::string Print(const std::string& key);
    static void ChangeLanguage(const std::string& line);
};
