// The kernel's work: the start-up order, the read-and-dispatch loop and the
// logout. Its state, the signed-in user and the current path, is defined in
// Kernel.cpp, where every command reads it without this file's includes.
#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/Screen/BootScreen.h"
#include "src/Setup/Setup.h"
#include "src/Users.h"

namespace {

// The login, then the account's home path. A home that cannot be made (a file
// in its place, a full or failing disk) is reported with its cause and the
// login starts over: no halt, and no session without a home.
void SignIn() {
    for (;;) {
        Kernel::user = Users::Init();
        try {
            Kernel::path = Users::GetUserPath(Kernel::user);
            return;
        } catch (...) {
            if (Users::HomeBlockedByFile(Kernel::user))
                Command::errorMessage(Tr("-system: home directory not created, a file of that name is in the way.",
                                         "-system: direktori home tidak dibuat, ada file dengan nama itu di tempatnya."));
            else
                Command::errorMessage(Tr("-system: home directory not created, the disk is full or cannot be written.",
                                         "-system: direktori home tidak dibuat, disk penuh atau tidak dapat ditulis."));
            Command::Wait(3);
        }
    }
}

} // namespace

// The start-up order matters: the login runs before the language is read, so
// the first login after power-on is English; the host name is read last and
// first shown by the first prompt. Nothing here catches but the sign-in's
// home: any other failure halts.
void Kernel::BeforeRun() {
    NorvixFilesystem::Init();
    Setup::Init();
    Network::Init();
    BootScreen::Display();
    SignIn();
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
    SignIn();
    Language::Init();
    Command::WelcomeScreen();
    Command::Init();
}

std::unique_ptr<Kit::System::Kernel> Kit::System::CreateKernel() { return std::make_unique<::Kernel>(); }
