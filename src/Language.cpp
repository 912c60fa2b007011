#include "Language.h"

int Language::language = 0;

void Language::Init() {}
std::string Language::Print(const std::string&) { return {}; }
void Language::ChangeLanguage(const std::string&) {}
