/*
 * These tests check where the shop database file belongs and how an older installation's file gets
 * there. The folder is derived from environment variables, a legacy file is copied to the target
 * only while the target is absent, and the last test runs both steps through AppDatabase. The
 * environment and the working directory belong to the whole process, so EnvVar puts the first back
 * and the last test resets the second by hand.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>

#include "database/app_database.h"
#include "database/database_location.h"
#include "database/schema.h"
#include "database/settings_store.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the variable changes, because setenv may invalidate the
        // pointer getenv returned. An unset variable leaves old_ without a value, which differs
        // from a variable set to "".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// A failed ASSERT_TRUE returns from this helper only, and the calling test goes on.
void writeFile(const std::string& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file and an empty one both give an empty array.
QByteArray readFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(DatabaseLocation, DataFolderFromTheEnvironment) {
    struct Case {
        std::optional<std::string> appData;
        std::optional<std::string> userProfile;
        std::string expected;
    };
    const Case cases[] = {
        {"/w/Roaming", "/home/p", "/w/Roaming/Tolvane POS/Data"},
        {std::nullopt, "/home/p", "/home/p/AppData/Roaming/Tolvane POS/Data"},
        {"", "/home/p", "/home/p/AppData/Roaming/Tolvane POS/Data"},
    };
    // Both guards end with each pass, so every case starts from the surrounding environment.
    for (const Case& c : cases) {
        EnvVar appData("APPDATA", c.appData);
        EnvVar profile("USERPROFILE", c.userProfile);
        EXPECT_EQ(dataFolderFromEnvironment(), c.expected);
    }
    // With neither variable set the folder depends on the machine, so only its form is checked.
    EnvVar appData("APPDATA", std::nullopt);
    EnvVar profile("USERPROFILE", std::nullopt);
    const QString fallback = QString::fromStdString(dataFolderFromEnvironment());
    EXPECT_TRUE(QDir::isAbsolutePath(fallback));
    EXPECT_TRUE(fallback.endsWith("/Tolvane POS/Data"));
}

TEST(DatabaseLocation, LegacyFileIsCopiedOnceThroughATemporaryName) {
    test::TempFolder folder;
    const std::string program = folder.file("program");
    const std::string work = folder.file("work");
    const std::string target = folder.file("Data/duvrel.db");
    const auto candidates = legacyDatabaseLocations(program, work);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[1], program + "/data/duvrel.db");
    writeFile(program + "/duvrel.db", "beside the program");
    writeFile(work + "/duvrel.db", "in the working folder");
    // A leftover temporary file must neither block the copy nor end up as the database.
    writeFile(target + ".tmp", "left by a copy cut short");

    EXPECT_TRUE(adoptLegacyFile(target, candidates));
    EXPECT_EQ(readFile(target), "beside the program");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target + ".tmp")));

    // A file at the target: no legacy location is looked at again.
    writeFile(program + "/duvrel.db", "changed later");
    EXPECT_FALSE(adoptLegacyFile(target, candidates));
    EXPECT_EQ(readFile(target), "beside the program");

    // Without the target and the first candidate the search moves on. The second candidate was
    // never created, so the working folder's file is taken.
    QFile::remove(QString::fromStdString(target));
    QFile::remove(QString::fromStdString(program + "/duvrel.db"));
    EXPECT_TRUE(adoptLegacyFile(target, candidates));
    EXPECT_EQ(readFile(target), "in the working folder");
}

// An older file whose last changes still lie in its write-ahead log (its program still running,
// or stopped before a checkpoint) is taken over with them.
TEST(DatabaseLocation, LegacyFileIsTakenOverWithItsLog) {
    test::TempFolder folder;
    const std::string legacy = folder.file("program/duvrel.db");
    const std::string target = folder.file("Data/duvrel.db");
    QDir().mkpath(QString::fromStdString(folder.file("program")));
    QDir().mkpath(QString::fromStdString(folder.file("Data")));
    // This connection stays open during the takeover, since closing the last one would make SQLite
    // move the log into the file and delete it.
    auto open = openShopDatabase(legacy);
    writeSetting(*open, "business_name", "في السجل");
    ASSERT_TRUE(QFile::exists(QString::fromStdString(legacy + "-wal")));

    EXPECT_TRUE(adoptLegacyFile(target, {legacy}));
    open.reset();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target + ".tmp")));
    Db copy(target);
    EXPECT_EQ(readSetting(copy, "business_name"), "في السجل");
    EXPECT_EQ(copy.userVersion(), kSchemaVersion);
}

// The whole open from the environment: the data folder is made, an older installation's file
// in the working folder is taken over and upgraded, and the settings run on the database thread.
TEST(DatabaseLocation, AppDatabaseOpensUnderUserProfileWithoutAppData) {
    test::TempFolder profile;
    test::TempFolder work;
    {
        // The block closes this connection before AppDatabase looks for the file.
        auto legacy = openShopDatabase(work.file("duvrel.db"));
        writeSetting(*legacy, "business_name", "المحل القديم");
        // Version 17 without error_log stands for an older file, so the table found at the end
        // must come from the upgrade.
        legacy->setUserVersion(17);
        legacy->raw().exec("DROP TABLE error_log");
    }
    EnvVar appData("APPDATA", std::nullopt);
    EnvVar userProfile("USERPROFILE", profile.path());
    const QString oldWorking = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));

    AppDatabase& app = AppDatabase::instance();
    // Without a path set for testing, databasePath() follows the environment.
    app.setPathForTesting(std::nullopt);
    const std::string expected = profile.path() + "/AppData/Roaming/Tolvane POS/Data/duvrel.db";
    EXPECT_EQ(AppDatabase::databasePath(), expected);
    test::wait(app.database());
    EXPECT_EQ(test::wait(app.setting("business_name")), "المحل القديم");
    test::wait(app.setSetting("pos_drafts", "[]"));
    EXPECT_EQ(test::wait(app.setting("pos_drafts")), "[]");
    EXPECT_EQ(test::wait(app.setting("never_written")), "");
    // The database is closed before the file is opened directly below and before the temporary
    // folders go.
    app.closeForTesting();
    QDir::setCurrent(oldWorking);

    Db db(expected);
    EXPECT_EQ(db.userVersion(), kSchemaVersion);
    EXPECT_TRUE(db.hasTable("error_log"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(expected + ".tmp")));
}
