#include "Kernel.h"

#include "Command.h"
#include "Filesystem/NorvixFilesystem.h"
#include "Language.h"
#include "Network.h"
#include "Screen/BootScreen.h"
#include "Setup/Setup.h"
#include "Users.h"
#include "platform/kit/Console.h"

std::string Kernel::user;
std::string Kernel::path;

// The start-up order matters: the login runs before the language is read, so
// the first login after power-on is English; the host name is read last and
// first shown by the first prompt. Nothing here catches: a failure halts.
void Kernel::BeforeRun() {
    NorvixFilesystem::Init();
    Setup::Init();
    Network::Init();
    BootScreen::Display();
    user = Users::Init();
    path = Users::GetUserPath(user);
    Language::Init();
    Command::WelcomeScreen();
    Command::Init();
}

void Kernel::Run() {
    Command::beforeCommand(user, path);
    Command::Execute(Kit::System::Console::ReadLine());
}

// Back through the login; the file system, first-run, network and banner
// steps of the start-up are not repeated.
void Kernel::Logout() {
    Kit::System::Console::Clear();
    user = Users::Init();
    path = Users::GetUserPath(user);
    Language::Init();
    Command::WelcomeScreen();
    Command::Init();
}

std::unique_ptr<Kit::System::Kernel> Kit::System::CreateKernel() { return std::make_unique<::Kernel>(); }
