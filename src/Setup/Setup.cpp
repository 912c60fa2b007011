/*
 * A first-run install wizard. Init runs it only when the system directory or version file is
 * missing, or the version file differs from OS_VERSION. RunSetup walks the screens in a fixed
 * order, and each screen stores its answer in a static field of Setup. FinishingSetup then steps
 * through a progress table; on one chosen screen, InstallFiles writes those fields as
 * configuration files, ending with the version file. The machine then reboots. Every field must be
 * filled before FinishingSetup runs.
 */
#include "src/Setup/Setup.h"

#include <functional>
#include <optional>

#include "platform/kit/Console.h"
#include "platform/kit/Hardware.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/Crypto/PasswordHash.h"
#include "src/Filesystem/NorvixFilesystem.h"
#include "src/KeyValue.h"
#include "src/Network.h"
#include "src/OSInfo/OSInfo.h"
#include "src/Text.h"
#include "src/Users.h"
#include "src/Window/WindowStyle.h"

using Kit::System::Console;
using Kit::System::ConsoleColor;
using Kit::System::ConsoleKey;
namespace FS = Kit::FileSystem;

// Menu row chosen in SetupLanguage: 0 English, 1 Indonesian. It is stored in system.conf as a
// decimal.
int Setup::language = 0;
// Counts adapters found by ScanNetwork. It starts at 0 and only ever grows, so a second scan in
// the same run would keep the earlier count.
int Setup::adapter = 0;
// Stays false when no adapter is found, so InstallFiles then writes the fixed address, mask and
// gateway.
bool Setup::dhcp = false;
std::string Setup::hostname;
// Held as typed until InstallFiles passes it through PasswordHash::Make for system.conf.
std::string Setup::root_password;
std::string Setup::username;
std::string Setup::full_name;
std::string Setup::password;

namespace {

// Each screen redraws from an empty console with its title frame.
void Frame(const std::string& title) {
    Console::Clear();
    WindowStyle::Set(title);
}

void Lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) Console::WriteLine(line);
}

// The reset makes the answer typed after the prompt appear in the default colours.
void WriteIn(ConsoleColor color, const std::string& text) {
    Console::SetForegroundColor(color);
    Console::Write(text);
    Console::ResetColor();
}

// The colours are reset before the line break, so only the row's text is drawn highlighted.
void MenuRow(const std::string& text, bool highlighted) {
    if (highlighted) {
        Console::SetBackgroundColor(ConsoleColor::White);
        Console::SetForegroundColor(ConsoleColor::Black);
    }
    Console::Write(text);
    Console::ResetColor();
    Console::WriteLine();
}

// A two-row menu: Up and Down move the highlight to the other row and redraw
// the screen, Enter confirms, every other key is ignored. Returns the row.
int ChoiceMenu(const std::function<void(int)>& draw) {
    int selected = 0;
    draw(selected);
    for (;;) {
        const auto key = Console::ReadKey(true).Key;
        if (key == ConsoleKey::UpArrow || key == ConsoleKey::DownArrow) {
            // With two rows, both arrows simply toggle: from row 0, Down or Up gives 1, and from 1
            // either gives 0.
            selected = 1 - selected;
            draw(selected);
        } else if (key == ConsoleKey::Enter) {
            return selected;
        }
    }
}

// A prompt in green, then the answer typed in the default colours; nullopt
// for an answer too long to read whole, which is refused, never taken cut.
std::optional<std::string> Ask(const std::string& prompt) {
    WriteIn(ConsoleColor::Green, prompt);
    return Console::ReadLine();
}

std::optional<std::string> AskHidden(const std::string& prompt) {
    WriteIn(ConsoleColor::Green, prompt);
    return Console::ReadLineHidden();
}

// English only: the chosen language takes effect only after installation.
const char* const LineTooLong = "-system: line too long";

// bar is the number of white cells and pause is the argument handed to Command::Wait after the
// screen is drawn.
struct ProgressStep {
    int bar;
    const char* percent;
    const char* label;
    int pause;
};

// The table has 21 screens and bar grows to 40 cells. Index 18 is the 99% screen, so the files are
// written while it shows, and the two 100% screens follow.
constexpr ProgressStep Progress[] = {
    {2, " 2%", " Copying isolinux.bin...", 1},       {3, " 4%", " Copying isolinux.bin...", 1},
    {4, " 5%", " Copying ldlinux.c32...", 2},        {5, " 7%", " Copying libcom32.c32...", 1},
    {7, " 12%", " Copying mboot.c32...", 1},         {7, " 13%", " Copying NorvixOS.bin...", 2},
    {9, " 17%", " Copying NorvixOS.bin...", 1},      {12, " 26%", " Copying NorvixOS.bin...", 3},
    {14, " 34%", " Copying NorvixOS.bin...", 5},     {17, " 40%", " Copying syslinux.cfg...", 1},
    {18, " 42%", " Installing base system...", 1},   {19, " 43%", " Installing base system...", 2},
    {22, " 58%", " Installing base system...", 1},   {26, " 65%", " Installing base system...", 1},
    {30, " 79%", " Installing base system...", 1},   {34, " 86%", " Installing base system...", 1},
    {37, " 97%", " Installing base system...", 2},   {38, " 98%", " Installing base system...", 1},
    {39, " 99%", " Installing base system...", 3},   {40, " 100%", " Installing bootloader...", 5},
    {40, " 100%", " Completed. Restarting...", 2},
};
// The files are written after this screen is drawn and before its pause, so an exception thrown
// there leaves the display at 99%.
constexpr int InstallScreen = 18; // the 19th screen does the work on the disk

void DrawProgress(const ProgressStep& step) {
    Frame(" INSTALLING NORVIXOS");
    Lines({" Please wait while we installing NorvixOS on your system.", " DO NOT TURN OFF YOUR COMPUTER!", "",
           " Install progress:"});
    Console::Write(" ");
    Console::SetBackgroundColor(ConsoleColor::White);
    // Example: bar 17 draws 17 blanks on white. The reset before the percent keeps its text off
    // the white background.
    Console::Write(std::string(static_cast<std::size_t>(step.bar), ' '));
    Console::ResetColor();
    Console::WriteLine(step.percent);
    Console::WriteLine(step.label);
}

// The directories are created first because every file below sits in one of them.
void InstallFiles() {
    auto& vfs = NorvixFilesystem::Task();
    vfs.CreateDirectory(OSInfo::Path::NORVIXOS_DIRECTORY);
    vfs.CreateDirectory(OSInfo::Path::CONF_DIRECTORY);
    vfs.CreateDirectory(OSInfo::Path::USER_CONF_DIRECTORY);

    FS::File::WriteAllText(OSInfo::Path::NETWORK_CONF_FILE,
                           Setup::dhcp ? Network::NetworkFileText(true)
                                       : Network::NetworkFileText(false, "192.168.1.1", "255.255.255.0", "0.0.0.0"));
    // The two files with password records may replace older ones (a
    // reinstall): those are erased, not left in freed clusters.
    FS::File::WriteAllText(Users::UserFilePath(Setup::username),
                           Users::UserFileText(Setup::username, Setup::full_name, PasswordHash::Make(Setup::password)),
                           FS::OldContents::Erase);
    // The entries are joined with '>', and the wizard refuses '>' in the root password, the full
    // name and the user password.
    FS::File::WriteAllText(OSInfo::Path::SystemConfFile(),
                           KeyValue::Compose({{"hostname", Setup::hostname},
                                              {"rootpassword", PasswordHash::Make(Setup::root_password)},
                                              {"language", Text::Decimal(Setup::language)}},
                                             '>'),
                           FS::OldContents::Erase);
    // An empty DNS file; ConfFile gives it the doubled backslash path.
    FS::File::WriteAllText(OSInfo::Path::ConfFile("dns_config.conf"), "");
    // The version file marks the system installed, so it comes last: a
    // failure before it leaves the wizard to run again at the next start.
    FS::File::WriteAllText(OSInfo::Path::VERSION_FILE, OSInfo::OS_VERSION);
}

} // namespace

void Setup::Init() {
    // The checks short-circuit, so the version file is read only once both the directory and the
    // file exist. A file holding any other version text also runs the wizard, as a reinstall.
    if (!FS::Directory::Exists(OSInfo::Path::NORVIXOS_DIRECTORY) || !FS::File::Exists(OSInfo::Path::VERSION_FILE) ||
        FS::File::ReadAllText(OSInfo::Path::VERSION_FILE) != OSInfo::OS_VERSION) {
        RunSetup();
    }
}

void Setup::RunSetup() {
    // The order matters: ScanNetwork may call DHCPSetup, and FinishingSetup reads every field set
    // by the screens before it.
    WelcomeSetup();
    SetupLanguage();
    ScanNetwork();
    HostnameSetup();
    RootSetup();
    UserSetup();
    FinishingSetup();
}

void Setup::WelcomeSetup() {
    Frame("WELCOME TO NORVIXOS " + OSInfo::OS_VERSION);
    Lines({" Welcome to NorvixOS!", " Thank you for your interest in trying out NorvixOS!",
           " We happy to hear your feedback that can improve NorvixOS",
           " in the future: write to feedback@norvixos.example", "",
           " This screen will help you to install NorvixOS. So follow", " the instructions on screen.", ""});
    Console::SetForegroundColor(ConsoleColor::Green);
    Console::WriteLine(" Press any key to continue");
    Console::SetForegroundColor(ConsoleColor::Red);
    Console::WriteLine(" Press 'Esc' to exit setup");
    Console::ResetColor();
    while (Console::ReadKey(true).Key == ConsoleKey::Escape) Kit::System::Power::Shutdown();
}

void Setup::SetupLanguage() {
    // Row 0 is English, so its index is stored directly as the language number.
    language = ChoiceMenu([](int selected) {
        Frame("SELECT LANGUAGE");
        Lines({" Select the language to be used in NorvixOS (language will", " change after installation is complete)",
               "", " Select language:", ""});
        MenuRow(" English", selected == 0);
        MenuRow(" Indonesia", selected == 1);
        Lines({"", "", "", " Use 'up/down arrow' to select language", " Enter to continue."});
    });
}

void Setup::ScanNetwork() {
    Frame("SCANNING NETWORK HARDWARE");
    Lines({" Please wait while we searching network adapter. It may take a while.", " ", " Task:"});
    Command::Wait(1);
    Console::WriteLine(" Scanning for network adapter...");
    Command::Wait(1);
    // Only the device named "eth0" is looked up, so adapter can become at most 1 here.
    if (const auto* device = Kit::Network::NetworkDevice::GetDeviceByName("eth0")) {
        adapter += 1;
        Console::WriteLine(" Network adapter found: AMD:" + Text::Decimal(device->DeviceID()));
    }
    if (adapter >= 1) {
        Lines({" We found network hardware on this computer.", " Runnning network setup..."});
        Command::Wait(1);
        // DHCPSetup is reached only with an adapter; otherwise dhcp keeps its false default.
        DHCPSetup();
    } else {
        Lines({" We did not find any network hardware.", " Skipping network setup..."});
        Command::Wait(1);
    }
}

void Setup::DHCPSetup() {
    // The first row is Yes, so choosing row 0 turns dhcp on.
    dhcp = ChoiceMenu([](int selected) {
               Frame("CONFIGURE DHCP CLIENT");
               Lines({" DHCP client service allows system to obtain network",
                      " configuration parameters automatically, including IP",
                      " address, subnet mask, default gateway, dns, etc.", "",
                      " This makes it easier for you to be able to communicate",
                      " directly with the network without having to configure", " the IP Address.", "",
                      " Do you want to enable it?", ""});
               MenuRow(" Yes", selected == 0);
               MenuRow(" No", selected == 1);
               Lines({"", "", "", " Use 'up/down arrow' to navigate", " Enter to continue."});
           }) == 0;
}

void Setup::HostnameSetup() {
    Frame("CONFIGURE THE NETWORK");
    Lines({" Please enter the hostname for this system.", "",
           " The hostname is a single word that identifies your system to the network.",
           " If you don't know what yout hostname should be, consult your network",
           " administrator. If you are setting up your own home network, you can make", " something up here.", "",
           ""});
    for (;;) {
        const std::optional<std::string> line = Ask(" Hostname: ");
        const std::string answer = line.value_or("");
        // The checks run in order: a line too long, then forbidden characters, then length. For
        // example, "pc1" is refused as shorter than 5, while "server" is taken. There is no upper
        // limit other than what ReadLine can read.
        if (!line) {
            Command::errorMessage(LineTooLong);
        } else if (Users::HasForbiddenCharacter(answer)) {
            Command::errorMessage("-system: space and other character not allowed.");
        } else if (answer.size() < 5) {
            Command::errorMessage("-system: please enter hostname at least 5 characters");
        } else {
            hostname = answer;
            return;
        }
    }
}

void Setup::RootSetup() {
    for (;;) {
        Frame("SET UP ROOT PASSWORD");
        Lines({" You need to set a password for 'root', the system administrative account.",
               " A malicious or unqualified user with root access can have disastrous results,",
               " so you should take care to dictionaries, or a word that could be easily", " associated with you.", "",
               " A good password will contain a mixture of letters, numbers and punctuation",
               " and should be changed at regular intervals.", "",
               " Note that you will not be able to see the password as you type it.", "", ""});
        // Every refusal here starts the screen over without a word, a
        // password too long to read whole too.
        const std::optional<std::string> first = AskHidden(" Root password: ");
        // An empty answer or a single space restarts the screen before the second prompt is shown.
        if (!first || first->empty() || *first == " ") continue;
        const std::optional<std::string> second = AskHidden(" Re-type password: ");
        // The '>' test comes only after both entries match, and a refusal of either kind starts
        // the whole screen over.
        if (!second || *second != *first || Text::Contains(*first, ">")) continue;
        root_password = *first;
        return;
    }
}

// Three inner loops fill full_name, username and password, then a summary asks for confirmation.
// Answering no repeats all three questions from a fresh screen.
void Setup::UserSetup() {
    for (;;) {
        Frame("SET UP USER AND PASSWORD");
        Lines({" A user account will be created for you to use instead of the root account for",
               " non-administrative activities.", "",
               " Please enter the real name of this user. This information will be used for",
               " instance as any program which displays or uses the user's real name.", "", ""});

        for (;;) {
            const std::optional<std::string> answer = Ask(" Full name for the new user: ");
            if (!answer) {
                Command::errorMessage(LineTooLong);
                continue;
            }
            // The full name is checked only for '>' and for length, so an empty name is taken.
            if (!Text::Contains(*answer, ">")) {
                full_name = *answer;
                break;
            }
            Command::errorMessage("-system: '>' symbol not allowed.");
        }

        for (;;) {
            const std::optional<std::string> line = Ask(" Username for the new user: ");
            const std::string answer = line.value_or("");
            if (!line) {
                Command::errorMessage(LineTooLong);
            } else if (Users::HasForbiddenCharacter(answer) || Users::HasUnstorableCharacter(answer)) {
                Command::errorMessage("-system: space and other character not allowed.");
            } else if (answer == "root") {
                Command::errorMessage("-system: root not allowed.");
            } else if (answer.size() < 5) {
                Command::errorMessage("-system: please enter username at least 5 characters.");
            } else if (Users::IsTooLong(answer)) {
                // Refused here, before anything is written: the finish
                // could not store the user file under this name.
                Command::errorMessage(Users::NameTooLongEnglish);
            } else {
                username = answer;
                break;
            }
        }

        for (;;) {
            const std::optional<std::string> entry = AskHidden(" Password for the new user: ");
            if (!entry) {
                Command::errorMessage(LineTooLong);
                continue;
            }
            // first refers into entry, which lives until the end of this loop pass, so it stays
            // valid across the second prompt.
            const std::string& first = *entry;
            const std::optional<std::string> second = AskHidden(" Re-type password: ");
            if (!second) {
                Command::errorMessage(LineTooLong);
                continue;
            }
            if (first != *second) {
                Command::errorMessage("-system: password not match.");
            } else if (Text::Contains(first, ">")) {
                Command::errorMessage("-system: '>' symbol not allowed.");
            } else {
                password = first;
                break;
            }
        }

        Frame("FINALIZING USER SETUP");
        Lines({" User accounts will be created using the information you have provided", " as follows:", ""});
        Console::WriteLine(" Full name: " + full_name);
        Console::WriteLine(" Username: " + username);
        Console::WriteLine();
        Console::Write(" Are you sure want to continue? (Y/N): ");
        for (;;) {
            // Any other answer, one too long to read whole too, asks again.
            const std::optional<std::string> line = Console::ReadLine();
            if (!line) continue;
            // The answer is lower-cased but not trimmed, so "Y" is accepted while "y " with a
            // trailing space asks again.
            const std::string answer = Text::ToLower(*line);
            if (answer == "y" || answer == "yes") return;
            if (answer == "n" || answer == "no") break;
        }
    }
}

void Setup::FinishingSetup() {
    Console::Clear();
    // The short wait on the cleared console comes before the first progress screen.
    Command::Wait(2);
    for (int i = 0; i < static_cast<int>(std::size(Progress)); ++i) {
        DrawProgress(Progress[i]);
        // InstallFiles runs exactly once, on screen 18. Screens after it only redraw the bar and
        // pause.
        if (i == InstallScreen) InstallFiles();
        Command::Wait(Progress[i].pause);
    }
    // After the reboot, the version file holds OS_VERSION, so Init skips the wizard from then on.
    Kit::System::Power::Reboot();
}
