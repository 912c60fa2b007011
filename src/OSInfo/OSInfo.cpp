#include "src/OSInfo/OSInfo.h"

const std::string OSInfo::OS_VERSION = "1.6";
const std::string OSInfo::OS_BUILD = "156";
const std::string OSInfo::OS_COPYRIGHT = "Copyright (c) The NorvixOS developers";
const std::string OSInfo::OS_RELEASE = "2021-03-23";

const std::string OSInfo::Path::NORVIXOS_DIRECTORY = "0:\\NorvixOS";
const std::string OSInfo::Path::VERSION_FILE = "0:\\NorvixOS\\version.bin";
// The trailing backslash here plus the one ConfFile adds gives paths such as
// ...\conf\\system.conf. USER_CONF_DIRECTORY has no trailing backslash.
const std::string OSInfo::Path::CONF_DIRECTORY = "0:\\NorvixOS\\conf\\";
const std::string OSInfo::Path::USER_CONF_DIRECTORY = "0:\\NorvixOS\\conf\\users";
const std::string OSInfo::Path::NETWORK_CONF_FILE = "0:\\NorvixOS\\conf\\network.conf";
