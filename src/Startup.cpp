// The kernel's work: the start-up order and the read-and-dispatch loop. Its
// state, the signed-in user and the current path, is defined in Kernel.cpp,
// where every command reads it without this file's includes; the sign-in and
// the logout are the session's (Session.cpp).
#include "src/Startup.h"

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/Network.h"
#include "src/Screen/BootScreen.h"
#include "src/Session.h"
#include "src/Setup/Setup.h"
#include "src/Shell.h"

// The start-up order matters: the login runs before the language is read, so
// the first login after power-on is English; the host name is read last and
// first shown by the first prompt. Nothing here catches but the sign-in's
// home: any other failure halts.
void Startup::BeforeRun() {
    NorvixFilesystem::Init();
    Setup::Init();
    Network::Init();
    BootScreen::Display();
    Session::SignIn();
    Language::Init();
    Command::WelcomeScreen();
    Command::Init();
}

void Startup::Run() {
    Command::beforeCommand(::Kernel::user, ::Kernel::path);
    // A line too long for the reader lost its end: nothing of it runs (a
    // name cut short would make the wrong directory, for one).
    if (const auto line = Kit::System::Console::ReadLine()) Shell::Execute(*line);
    else Command::errorMessage(Tr("-system: command line too long", "-system: baris perintah terlalu panjang"));
}

std::unique_ptr<Kit::System::Kernel> Kit::System::CreateKernel() { return std::make_unique<Startup>(); }
