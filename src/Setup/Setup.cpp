#include "Setup/Setup.h"

int Setup::language = 0;
bool Setup::adapter = false;
bool Setup::dhcp = false;
std::string Setup::hostname;
std::string Setup::root_password;
std::string Setup::username;
std::string Setup::full_name;
std::string Setup::password;

void Setup::Init() {}
void Setup::RunSetup() {}
void Setup::WelcomeSetup() {}
void Setup::SetupLanguage() {}
void Setup::ScanNetwork() {}
void Setup::DHCPSetup() {}
void Setup::HostnameSetup() {}
void Setup::RootSetup() {}
void Setup::UserSetup() {}
void Setup::FinishingSetup() {}
