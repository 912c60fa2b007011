// Accounts on a disk, driven in-process with typed keys: what a sign-in costs
// whatever was typed, and adduser on a disk that fails a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/Format.h"
#include "platform/kit/Console.h"
#include "platform/kit/Exception.h"
#include "platform/kit/Machine.h"
#include "platform/kit/VFS.h"
#include "src/Command.h"
#include "src/Crypto/PasswordHash.h"
#include "src/Kernel.h"
#include "src/KeyValue.h"
#include "src/Language.h"
#include "src/Users.h"
#include "tests/support/Clock.h"
#include "tests/support/Disks.h"
#include "tests/support/Keys.h"
#include "tests/support/Screen.h"
#include "tests/support/Tools.h"

namespace {

namespace FS = Kit::FileSystem;
using TestDisks::FaultDisk;
using TestDisks::MemoryDisk;
using TestDisks::OverlayDisk;
using Mode = FaultDisk::Mode;

class QuietDisplay : public Kit::Machine::Display {
public:
    void Refresh(const Kit::System::TextScreen&) override {}
    void Beep(int, int) override {}
};

class FixedEntropy : public Kit::Machine::Entropy {
public:
    void Fill(std::span<uint8_t> out) override {
        for (auto& b : out) b = 0x5A;
    }
};

// A started machine over one disk: the file system registered, keys to type,
// root signed in, English. Destroyed, it unmounts.
class Session {
public:
    explicit Session(Kit::Machine::BlockDevice& disk) {
        board_.keyboard = &keys;
        board_.display = &display_;
        board_.clock = &clock_;
        board_.entropy = &entropy_;
        board_.disks = {&disk};
        Kit::Machine::Install(board_);
        Kit::System::Console::ResetColor();
        Kit::System::Console::Clear();
        vfs_ = std::make_unique<FS::KitVFS>();
        FS::VFSManager::RegisterVFS(*vfs_, true);
        Kit::System::Console::Clear();
        savedUser_ = Kernel::user;
        savedLanguage_ = Language::language;
        Kernel::user = "root";
        Language::language = 0;
    }
    ~Session() {
        Kernel::user = savedUser_;
        Language::language = savedLanguage_;
        vfs_.reset();
        static Kit::Machine::Board nothing;
        Kit::Machine::Install(nothing);
    }
    TestSupport::ScriptedKeys keys;

private:
    QuietDisplay display_;
    TestClocks::FakeClock clock_{{2026, 12, 14, 10, 30, 0}, 0, 1, 1};
    FixedEntropy entropy_;
    Kit::Machine::Board board_;
    std::unique_ptr<FS::KitVFS> vfs_;
    std::string savedUser_;
    int savedLanguage_ = 0;
};

const std::string UsersDirectory = "0:\\NorvixOS\\conf\\users";

// A blank disk: FAT32 by our formatter, or a small FAT12 volume made by
// mkfs.fat in the one partition of an MBR.
std::vector<uint8_t> BlankImage(int bits) {
    if (bits == 32) {
        MemoryDisk disk(FS::Fat::MinimumBlankDiskSectors());
        FS::Fat::FormatBlankDisk(disk, 2112);
        return disk.bytes;
    }
    constexpr uint64_t Start = 2048, Sectors = 4096; // 2 MB
    char pattern[] = "/tmp/users_test.XXXXXX";
    const std::string file = std::string(mkdtemp(pattern)) + "/fat12.img";
    int status = 0;
    const std::string out = TestSupport::Shell("mkfs.fat -C -F 12 " + file + " " + std::to_string(Sectors / 2), &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<uint8_t> image((Start + Sectors) * 512, 0);
    FILE* f = std::fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(std::fread(&image[Start * 512], 512, Sectors, f), Sectors);
        std::fclose(f);
    }
    TestSupport::Shell("rm -rf " + file.substr(0, file.rfind('/')));
    uint8_t* entry = &image[446];
    entry[4] = 0x01;
    for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<uint8_t>(Start >> (8 * i));
    for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<uint8_t>(Sectors >> (8 * i));
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

// An installed disk: the system configuration with root's plain password
// "toor", the users directory and the usr directory.
std::vector<uint8_t> InstalledImage(const std::vector<std::pair<std::string, std::string>>& userFiles, int bits = 32) {
    MemoryDisk disk(0);
    disk.bytes = BlankImage(bits);
    {
        Session session(disk);
        FS::VFSManager::CreateDirectory(UsersDirectory);
        FS::VFSManager::CreateDirectory("0:\\usr");
        FS::File::WriteAllText("0:\\NorvixOS\\conf\\system.conf", "hostname>norvix\nrootpassword>toor\nlanguage>0");
        for (const auto& [name, text] : userFiles) FS::File::WriteAllText(UsersDirectory + "\\" + name + ".conf", text);
    }
    return disk.bytes;
}

std::string UserFile(const std::string& name, const std::string& password) {
    return Users::UserFileText(name, "", password);
}

TEST(SignIn, EveryAttemptCostsTheWorkOfACurrentRecord) {
    // Whether the name exists, has a record at all, an older plain-text one
    // or one of fewer rounds, a refused attempt hashes as much as a wrong
    // password for a current record: the time of a refusal tells nothing
    // about the name.
    const uint8_t salt[4] = {1, 2, 3, 4};
    const std::string current = PasswordHash::Make("secret", salt, PasswordHash::Iterations);
    const std::vector<uint8_t> image = InstalledImage({
        {"current", UserFile("current", current)},
        {"older", UserFile("older", PasswordHash::Make("secret", salt, 1000))},
        {"nopass", "username>nopass\nfullname>"},
        {"plain", UserFile("plain", "secret")},
    });
    struct Case {
        const char* name;
        const char* password;
        bool opens;
    };
    const Case cases[] = {
        {"nobody", "secret", false}, {"nopass", "", false},
        {"root", "toor", false}, // root's record is missing from this disk
        {"older", "x", false},       {"current", "x", false},
        {"older", "secret", true},   {"current", "secret", true},
        {"plain", "x", false},       {"plain", "secre", false},
        {"plain", "secret", true},
    };
    OverlayDisk disk(image);
    Session session(disk);
    FS::File::WriteAllText("0:\\NorvixOS\\conf\\system.conf", "hostname>norvix\nlanguage>0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        // A refused attempt is followed by a sign-in that costs the same.
        session.keys.Type(std::string(c.name) + "\n" + c.password + "\n" + (c.opens ? "" : "current\nsecret\n"));
        const uint64_t before = PasswordHash::RoundsHashed();
        EXPECT_EQ(Users::Init(), c.opens ? c.name : "current");
        // An outdated record that opened its account is then stored again
        // as a current one: the work of making it comes on top.
        const bool stored = c.opens && std::string(c.name) != "current";
        EXPECT_EQ(PasswordHash::RoundsHashed() - before, (c.opens ? 1u : 2u) * PasswordHash::Iterations +
                                                             (stored ? PasswordHash::Iterations : 0u));
        EXPECT_TRUE(session.keys.Empty());
    }
    // A machine that asks for fewer rounds (a test machine) gets them for
    // new records and as the least work of a sign-in alike, once no record
    // on it asks for more (the next test).
    FS::VFSManager::DeleteFile(UsersDirectory + "\\current.conf");
    Kit::Machine::Current().passwordRounds = 1000;
    EXPECT_NE(PasswordHash::Make("secret").find("$1000$"), std::string::npos);
    // (The records the sign-ins above made current go back to what they were.)
    FS::File::WriteAllText(UsersDirectory + "\\older.conf", UserFile("older", PasswordHash::Make("secret", salt, 1000)));
    FS::File::WriteAllText(UsersDirectory + "\\plain.conf", UserFile("plain", "secret"));
    for (const char* name : {"nobody", "plain"}) {
        SCOPED_TRACE(name);
        session.keys.Type(std::string(name) + "\nx\nolder\nsecret\n");
        const uint64_t before = PasswordHash::RoundsHashed();
        EXPECT_EQ(Users::Init(), "older");
        EXPECT_EQ(PasswordHash::RoundsHashed() - before, 2000u);
    }
}

TEST(SignIn, ARecordOfMoreRoundsCostsEveryAttemptAsMuch) {
    // A record of more rounds than the machine's setting would cost its own
    // count and so tell that its name exists; instead every attempt pays
    // the largest count of the records on the machine, whatever was typed.
    // A record beyond the limit of a hash is compared as text and adds
    // nothing (else a damaged file could stall every sign-in).
    const uint8_t salt[4] = {1, 2, 3, 4};
    auto record = [&salt](uint32_t rounds) { return PasswordHash::Make("secret", salt, rounds); };
    const std::vector<uint8_t> image = InstalledImage({
        {"fewer", UserFile("fewer", record(500))},
        {"setting", UserFile("setting", record(1000))},
        {"more", UserFile("more", record(3000))},
        {"plain", UserFile("plain", "secret")},
        {"damaged", UserFile("damaged", "pbkdf2-sha256$10000001$01020304$" + std::string(64, '0'))},
    });
    struct Case {
        const char* name;
        const char* password;
        bool opens;
    };
    const Case cases[] = {
        {"nobody", "secret", false}, {"plain", "x", false},   {"plain", "secret", true},
        {"fewer", "x", false},       {"fewer", "secret", true}, {"setting", "x", false},
        {"setting", "secret", true}, {"more", "x", false},    {"more", "secret", true},
        {"MORE", "x", false},        {"root", "x", false},    {"damaged", "x", false},
    };
    OverlayDisk disk(image);
    Session session(disk);
    Kit::Machine::Current().passwordRounds = 1000;
    auto signIn = [&session](const std::string& keys, const std::string& expected) {
        session.keys.Type(keys);
        const uint64_t before = PasswordHash::RoundsHashed();
        EXPECT_EQ(Users::Init(), expected);
        EXPECT_TRUE(session.keys.Empty());
        return PasswordHash::RoundsHashed() - before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        // A refused attempt is followed by a sign-in that costs the same.
        const std::string keys = std::string(c.name) + "\n" + c.password + "\n" + (c.opens ? "" : "setting\nsecret\n");
        // A plain or weaker record that opens is then stored anew at the
        // machine's setting, which comes on top.
        const bool stored = c.opens && (std::string(c.name) == "plain" || std::string(c.name) == "fewer");
        EXPECT_EQ(signIn(keys, c.opens ? c.name : "setting"), (c.opens ? 1u : 2u) * 3000 + (stored ? 1000u : 0u));
    }
    // Root's record counts as well, read as the login reads it.
    FS::File::WriteAllText("0:\\NorvixOS\\conf\\system.conf",
                           "hostname>norvix\nrootpassword>" + record(4000) + "\nlanguage>0");
    EXPECT_EQ(signIn("nobody\nx\nroot\nsecret\n", "root"), 2u * 4000);
    // Gone from the machine, a record no longer sets the work.
    FS::File::WriteAllText("0:\\NorvixOS\\conf\\system.conf", "hostname>norvix\nrootpassword>toor\nlanguage>0");
    FS::VFSManager::DeleteFile(UsersDirectory + "\\more.conf");
    EXPECT_EQ(signIn("more\nsecret\nfewer\nsecret\n", "fewer"), 2u * 1000);
}

// --- passwd: which names are the signed-in account's own ---------------------

TEST(Passwd, ANamedAccountChangesItsOwnPasswordByAnyNameTheLoginTakes) {
    // The login finds a user file by its name as the file system finds
    // names, so ALICE signs in to alice's account; passwd lets the signed-in
    // name change exactly the account it opens. Root is only "root" itself,
    // at the login as here: another spelling is a named account's name.
    const std::vector<uint8_t> image = InstalledImage({
        {"alice", UserFile("alice", "old")},
        {"bobby", UserFile("bobby", "old")},
        {"élodie", UserFile("élodie", "old")},
        {"ROOT", UserFile("ROOT", "old")}, // made by hand: no command makes it
    });
    const std::string Permission = "-system: you don't have permission to execute this command";
    const std::string NotExist = "-system: user is not exist";
    struct Case {
        const char* user;     // signed in as
        const char* argument; // passwd's argument
        const char* changes;  // the user file rewritten, or nullptr
        const std::string* refusal;
    };
    const Case cases[] = {
        {"alice", "alice", "alice", nullptr},
        {"ALICE", "alice", "alice", nullptr},
        {"Alice", "ALICE", "alice", nullptr},
        {"alice", "Alice", "alice", nullptr},
        {"ÉLODIE", "élodie", "élodie", nullptr},
        {"/alice", "alice", "alice", nullptr}, // the login opens alice.conf for it
        {"alice", "bobby", nullptr, &Permission},
        {"alice", "alice2", nullptr, &Permission},
        {"alice", "root", nullptr, &Permission},
        {"ALICE", "ROOT", nullptr, &Permission},
        {"Root", "root", "ROOT", nullptr}, // a named account, not root
        {"root", "ALICE", "alice", nullptr},
        {"root", "ROOT", "ROOT", nullptr},
        {"root", "Bobby", "bobby", nullptr},
        {"root", "nobody", nullptr, &NotExist},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " runs passwd " + c.argument);
        OverlayDisk disk(image);
        Session session(disk);
        Kit::Machine::Current().passwordRounds = 100;
        Kernel::user = c.user;
        const std::string systemConf = FS::File::ReadAllText("0:\\NorvixOS\\conf\\system.conf");
        if (c.changes) session.keys.Type("new\nnew\n");
        CommandLine command;
        command.argument = c.argument;
        Users::ChangePassword(command);
        EXPECT_TRUE(session.keys.Empty());
        const std::string screen = TestSupport::ScreenText();
        if (c.refusal) {
            EXPECT_NE(screen.find(*c.refusal), std::string::npos) << screen;
            EXPECT_EQ(screen.find("New password:"), std::string::npos) << screen;
        } else {
            EXPECT_NE(screen.find("Password updated succesfully."), std::string::npos) << screen;
        }
        // Only the account named changed, its name records carried over;
        // root's record never changes by a named account's passwd.
        EXPECT_EQ(FS::File::ReadAllText("0:\\NorvixOS\\conf\\system.conf"), systemConf);
        for (const char* name : {"alice", "bobby", "élodie", "ROOT"}) {
            const std::string text = FS::File::ReadAllText(Users::UserFilePath(name));
            const bool changed = c.changes && std::string(c.changes) == name;
            const std::string record = Users::GetUserPassword(name).value_or("");
            EXPECT_EQ(PasswordHash::Matches(changed ? "new" : "old", record), true) << name << ": " << text;
            EXPECT_TRUE(text.starts_with(std::string("username>") + name + "\nfullname>\npassword>")) << text;
        }
    }
}

// --- outdated records stored anew --------------------------------------------

bool DiskHolds(const std::vector<uint8_t>& image, const std::string& text) {
    return std::search(image.begin(), image.end(), text.begin(), text.end()) != image.end();
}

// A correct sign-in stores a plain-text record, or a hash of fewer rounds
// than the machine's setting, again as a current record: the rest of the
// file stays byte for byte, and the old record is nowhere on the disk. A
// record of as many rounds or more, and a refused attempt, change nothing.
TEST(SignIn, AnOutdatedRecordIsStoredAnewAndTheOldOneErased) {
    const uint8_t salt[4] = {9, 8, 7, 6};
    const std::string fewer = PasswordHash::Make("pw-fewer", salt, 1000);
    const std::string equal = PasswordHash::Make("pw-equal", salt, 2000);
    const std::string more = PasswordHash::Make("pw-more", salt, 3000);
    MemoryDisk disk(0);
    disk.bytes = InstalledImage({
        {"plain", "username>plain\nother>kept as it is\nfullname>P\npassword>plain-secret-1\n"},
        {"fewer", UserFile("fewer", fewer)},
        {"equal", UserFile("equal", equal)},
        {"more", UserFile("more", more)},
    });
    struct Case {
        const char* keys;  // typed at the login
        const char* name;  // signed in
        const char* typed; // the password that opened it
        const char* file;
        const char* key;
        bool stored;       // anew
        std::string old;   // the text that must be gone from the disk
    };
    const std::string conf = "0:\\NorvixOS\\conf\\system.conf";
    const Case cases[] = {
        {"plain\nwrong\nequal\npw-equal\n", "equal", "pw-equal", "plain", "password", false, ""},
        {"equal\npw-equal\n", "equal", "pw-equal", "equal", "password", false, ""},
        {"more\npw-more\n", "more", "pw-more", "more", "password", false, ""},
        {"plain\nplain-secret-1\n", "plain", "plain-secret-1", "plain", "password", true, "plain-secret-1"},
        {"fewer\npw-fewer\n", "fewer", "pw-fewer", "fewer", "password", true, fewer.substr(fewer.rfind('$'))},
        {"root\ntoor\n", "root", "toor", nullptr, "rootpassword", true, "rootpassword>toor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string path = c.file ? UsersDirectory + "\\" + c.file + ".conf" : conf;
        std::string before, after;
        {
            Session session(disk);
            Kit::Machine::Current().passwordRounds = 2000;
            before = FS::File::ReadAllText(path);
            session.keys.Type(c.keys);
            EXPECT_EQ(Users::Init(), c.name);
            after = FS::File::ReadAllText(path);
        }
        if (!c.stored) {
            EXPECT_EQ(after, before);
            continue;
        }
        const std::string record = KeyValue::Find(after, c.key, '>').value_or("");
        EXPECT_NE(record.find("pbkdf2-sha256$2000$"), std::string::npos) << record;
        EXPECT_TRUE(PasswordHash::Matches(c.typed, record));
        EXPECT_EQ(KeyValue::Replace(before, c.key, '>', record), after);
        EXPECT_FALSE(DiskHolds(disk.bytes, c.old)) << c.old;
    }
}

// A store that fails at any write, or is cut short there, never stops the
// sign-in; the next start finds the old record or the new one, whole.
TEST(SignIn, AFailedStoreStillSignsIn) {
    const std::string old = "username>plain\nfullname>P\npassword>plain-secret-2";
    const uint8_t salt[4] = {1, 1, 2, 3};
    const std::vector<uint8_t> image =
        InstalledImage({{"plain", old}, {"current", UserFile("current", PasswordHash::Make("pw", salt, 1000))}});
    const std::string path = UsersDirectory + "\\plain.conf";
    auto signIn = [&](Kit::Machine::BlockDevice& inner, Mode mode, uint64_t at, const std::string& name,
                      const std::string& password) {
        FaultDisk disk(inner, mode, at);
        {
            Session session(disk);
            Kit::Machine::Current().passwordRounds = 1000;
            session.keys.Type(name + "\n" + password + "\n");
            EXPECT_EQ(Users::Init(), name);
        }
        return disk.Writes();
    };
    // The writes of a sign-in that stores nothing (the volume marked in use
    // and clean again) come before those of the store.
    OverlayDisk current(image), clean(image);
    const uint64_t before = signIn(current, Mode::None, 0, "current", "pw");
    const uint64_t total = signIn(clean, Mode::None, 0, "plain", "plain-secret-2");
    ASSERT_GT(total, before + 2);
    int stored = 0;
    for (Mode mode : {Mode::Fail, Mode::Stop, Mode::Reorder}) {
        for (uint64_t at = before; at < total; ++at) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(mode) << " at write " << at);
            OverlayDisk disk(image);
            signIn(disk, mode, at, "plain", "plain-secret-2");
            Session after(disk);
            const std::string text = FS::File::ReadAllText(path);
            if (text == old) continue;
            ++stored;
            const std::string record = KeyValue::Find(text, "password", '>').value_or("");
            EXPECT_TRUE(PasswordHash::Matches("plain-secret-2", record) && record != "plain-secret-2") << text;
            EXPECT_EQ(KeyValue::Replace(old, "password", '>', record), text);
        }
    }
    EXPECT_GT(stored, 0) << "a cut after the deciding write keeps the new record";
}

// --- adduser on a failing disk ------------------------------------------------

const std::string Added = "User added successfully.";
const std::string NotAdded = "-system: user not added, the disk is full or cannot be written.";
const std::string NotUndone = "-system: user not added, but its user file may remain; remove it with rmuser.";
const std::string JaneFile = UsersDirectory + "\\jane_doe.conf";

struct AddResult {
    std::string screen;
    uint64_t writes = 0;
};

// adduser typed by root on disk, failing as told at write `at`.
AddResult AddJane(Kit::Machine::BlockDevice& inner, Mode mode, uint64_t at) {
    FaultDisk disk(inner, mode, at);
    AddResult result;
    {
        Session session(disk);
        session.keys.Type("Jane Roe\njane_doe\npw\npw\n");
        Users::Add();
        EXPECT_TRUE(session.keys.Empty());
        result.screen = TestSupport::ScreenText();
        // What the running system sees right after the report.
        if (!disk.PowerCut() && result.screen.find(NotUndone) == std::string::npos) {
            const bool added = result.screen.find(Added) != std::string::npos;
            EXPECT_EQ(FS::File::Exists(JaneFile), added) << result.screen;
        }
    }
    result.writes = disk.Writes();
    return result;
}

// On FAT12, where a full disk first showed it: the FAT driver's own safety
// on every FAT type is the crash sweep's to prove; this one is about what
// adduser does after a failure, which each write here can cause.
TEST(AddUser, AFailedWriteAnywhereLeavesNoAccount) {
    REQUIRE_TOOLS();
    const std::vector<uint8_t> image = InstalledImage({}, 12);
    uint64_t total = 0;
    {
        OverlayDisk clean(image);
        const AddResult run = AddJane(clean, Mode::None, 0);
        ASSERT_NE(run.screen.find(Added), std::string::npos) << run.screen;
        total = run.writes;
    }
    ASSERT_GT(total, 2u);
    for (Mode mode : {Mode::Fail, Mode::Stop}) {
        for (uint64_t at = 0; at < total; ++at) {
            SCOPED_TRACE(testing::Message() << (mode == Mode::Fail ? "failed" : "power cut at") << " write " << at);
            OverlayDisk disk(image);
            const AddResult run = AddJane(disk, mode, at);
            const bool added = run.screen.find(Added) != std::string::npos;
            const bool notAdded = run.screen.find(NotAdded) != std::string::npos;
            const bool notUndone = run.screen.find(NotUndone) != std::string::npos;
            ASSERT_EQ(added + notAdded + notUndone, 1) << run.screen;
            // A single failed write never leaves the undo undone.
            if (mode == Mode::Fail) {
                EXPECT_FALSE(notUndone) << run.screen;
            }
            // After the next start (which repairs what a cut left), the
            // account is there exactly when it was reported added, home and
            // all; a failed undo is the one report that leaves it open.
            Session after(disk);
            if (notUndone) continue;
            EXPECT_EQ(FS::File::Exists(JaneFile), added) << run.screen;
            if (added) {
                EXPECT_TRUE(FS::Directory::Exists("0:\\usr\\jane_doe"));
            }
        }
    }
}

} // namespace
