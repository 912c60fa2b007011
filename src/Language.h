// The language setting (0 English, anything else Indonesian), the bilingual
// pick and the message catalogue. The language command that rewrites the
// setting is LanguageCommand's.
#pragma once
#include <string>

class Language {
public:
    static int language;

    static void Init();
    static std::string Print(const std::string& key);
};

// The English or the Indonesian text, by the current language setting.
const char* Tr(const char* english, const char* indonesian);
std::string Tr(const std::string& english, const std::string& indonesian);
