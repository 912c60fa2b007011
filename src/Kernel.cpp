#include "Kernel.h"

#include "Command.h"
#include "platform/kit/Console.h"

std::string Kernel::user;
std::string Kernel::path;

void Kernel::BeforeRun() {}

void Kernel::Run() {
    Command::beforeCommand(user, path);
    Command::Execute(Kit::System::Console::ReadLine());
}

void Kernel::Logout() {}

std::unique_ptr<Kit::System::Kernel> Kit::System::CreateKernel() { return std::make_unique<::Kernel>(); }
