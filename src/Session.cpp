#include "src/Session.h"

#include "platform/kit/Console.h"
#include "src/Command.h"
#include "src/Kernel.h"
#include "src/Language.h"
#include "src/Users.h"

// A home that cannot be made (a file in its place, a full or failing disk)
// is reported with its cause and the login starts over: no halt, and no
// session without a home.
void Session::SignIn() {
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

void Session::Logout() {
    Kit::System::Console::Clear();
    SignIn();
    Language::Init();
    Command::WelcomeScreen();
    Command::Init();
}
