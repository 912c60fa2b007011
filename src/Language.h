// The language setting (0 English, anything else Indonesian), the bilingual
// pick and the message catalogue. The language command that rewrites the
// setting lives in LanguageCommand.cpp.
#pragma once
#include <string>

struct CommandLine; // src/Command.h

class Language {
public:
    static int language;

    static void Init();
    static std::string Print(const std::string& key);
    static void ChangeLanguage(const CommandLine& command);
};

// The English or the Indonesian text, by the current language setting.
const char* Tr(const char* english, const char* indonesian);
std::string Tr(const std::string& english, const std::string& indonesian);
