// Accounts: the login, user files, home directories and the account commands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CommandLine; // src/Command.h

class Users {
public:
    // Characters refused in account names and host names, in the order they
    // are tested.
    static constexpr std::string_view ForbiddenCharacters = " !@#$%^&*()-=+|\\/{}[];:'\"<>?.,";

    // The login; returns the signed-in user name.
    static std::string Init();
    // "0:\" for root, "0:\usr\<user>\" for others (created when missing).
    static std::string GetUserPath(const std::string& user);
    // Whether a file stands where the account's home directory (or the usr
    // directory above it) would be, so that the home cannot be made.
    static bool HomeBlockedByFile(const std::string& user);
    // The stored password record of a named account; nullopt when the account
    // has no user file or the file holds no readable "password" record, so no
    // stored text can be mistaken for a missing account.
    static std::optional<std::string> GetUserPassword(const std::string& user);
    static void Add();
    static void Remove(const CommandLine& command);
    static void ChangePassword(const CommandLine& command);

    // Helpers shared with the installation wizard.
    static bool HasForbiddenCharacter(std::string_view name);
    // FAT names hold at most 255 characters and the user file adds ".conf".
    static constexpr std::size_t MaxNameLength = 250;
    // Whether the account's user file and home directory can be stored under
    // this name: no control characters, valid UTF-8, at most MaxNameLength
    // characters (counted as FAT counts them).
    static bool HasUnstorableCharacter(std::string_view name);
    static bool IsTooLong(std::string_view name);
    static constexpr const char* NameTooLongEnglish = "-system: username is too long (at most 250 characters).";
    static constexpr const char* NameTooLongIndonesian = "-system: username terlalu panjang (paling banyak 250 karakter).";
    // 0:\NorvixOS\conf\users\<user>.conf
    static std::string UserFilePath(const std::string& user);
    // The three records of a user file; password is the record to store (a hash).
    static std::string UserFileText(const std::string& username, const std::string& fullName,
                                    const std::string& password);
    // Whether typed opens an account whose stored record is stored; never
    // when there is no record. Costs cost rounds of hashing either way (a
    // record of more rounds costs its own).
    static bool CheckPassword(const std::string& typed, const std::optional<std::string>& stored, uint32_t cost);
};
