#include "Command.h"

#include "platform/kit/Console.h"

std::string Command::hostname;

void Command::WelcomeScreen() {}
void Command::Init() {}
void Command::beforeCommand(const std::string&, const std::string&) {}
void Command::Execute(const std::string&) {}

void Command::errorMessage(const std::string& text) {
    using namespace Kit::System;
    Console::SetForegroundColor(ConsoleColor::Red);
    Console::WriteLine(text);
    Console::WriteLine();
    Console::ResetColor();
    Console::Beep(800, 200);
}

void Command::Wait(int) {}
