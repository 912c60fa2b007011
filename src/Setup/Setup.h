// The first-run check and the installation wizard.
#pragma once
#include <string>

class Setup {
public:
    static void Init();
    static void RunSetup();
    static void WelcomeSetup();
    static void SetupLanguage();
    static void ScanNetwork();
    static void DHCPSetup();
    static void HostnameSetup();
    static void RootSetup();
    static void UserSetup();
    static void FinishingSetup();

    static int language;
    static int adapter; // network cards found: 1 with the PCnet card, else 0
    static bool dhcp;
    static std::string hostname;
    static std::string root_password;
    static std::string username;
    static std::string full_name;
    static std::string password;
};
