// Accounts: the login, user files, home directories and the account commands.
#pragma once
#include <string>

class Users {
public:
    // The login; returns the signed-in user name.
    static std::string Init();
    // "0:\" for root, "0:\usr\<user>\" for others (created when missing).
    static std::string GetUserPath(const std::string& user);
    static std::string GetUserPassword(const std::string& user);
    static void Add();
    static void Remove(const std::string& line);
    static void ChangePassword(const std::string& line);
};
