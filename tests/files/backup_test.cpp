/*
 * Follows backups of the shop database from rows to files: the content and exact text of a
 * snapshot, the daily backup with its pruning and listing, and the manual and recovery files. The
 * fixture supplies the database and folders, while the tests set the clock or the files'
 * modification times so that names and limits can be stated exactly. The daily backup depends on
 * the setting last_auto_backup, which moves forward only once a backup has succeeded.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>

#include "common/time_text.h"
#include "database/backups.h"
#include "database/settings_store.h"
#include "files_fixture.h"
#include "system/whole_files.h"

using namespace tpos;
using namespace std::chrono;

namespace {

class BackupTest : public test::FilesTest {
protected:
    std::vector<std::string> namesIn(const std::string& folder) {
        // Lists files only, so folders never appear in the result. The order is by name with
        // capitals first, which puts OLD.JSON ahead of the lower-case names.
        QStringList names = QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
        std::vector<std::string> out;
        for (const QString& n : names) out.push_back(n.toStdString());
        return out;
    }
    static void touch(const std::string& path, TimePoint at) {
        test::writeFile(path, "{}");
        // Set after the writing, which would otherwise stamp the file with the present time. The
        // file clock may count from another epoch than the system clock, hence the conversion.
        std::filesystem::last_write_time(fsPath(path), std::chrono::file_clock::from_sys(at));
    }
    static TimePoint at(int day, int hour, int minute) {
        return TimePoint(sys_days{2026y / 3 / day} + hours(hour) + minutes(minute));
    }
};

TEST_F(BackupTest, TheSnapshotHoldsEveryTableInOrderAndLeavesThisComputersSettingsOut) {
    db().exec("DELETE FROM audit_log");
    // Holds characters that two writers could escape differently: quotes, a backslash, a line
    // break, a tab, control characters and Arabic. The length is in bytes: 14 single ones and four
    // Arabic letters of two bytes each.
    db().exec("UPDATE products SET sku = ? WHERE id = 6", {std::string("a \"b\" \\ c\n\t\x01\x7f عربي", 22)});
    setClockForTesting([] { return at(14, 20, 36); });
    const Json snapshot = _dump(db());
    // The text written straight from the rows is the text of the snapshot's value.
    EXPECT_EQ(_dumpText(db()), jsonText(snapshot));
    std::vector<std::string> members;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) members.push_back(it.key());
    // Compared as a list, so the order of the members counts as well as their names.
    EXPECT_EQ(members, (std::vector<std::string>{"format", "version", "created_at", "tables", "product_images"}));
    EXPECT_EQ(snapshot["format"], "quelmora-backup");
    EXPECT_EQ(snapshot["version"], 4);
    EXPECT_EQ(snapshot["created_at"], "2026-03-14T20:36:00.000");
    EXPECT_EQ(snapshot["product_images"], Json::object());

    std::vector<std::string> tables;
    for (auto it = snapshot["tables"].begin(); it != snapshot["tables"].end(); ++it) {
        tables.push_back(it.key());
        // The fixture fills every table; the emptied one is an empty array.
        EXPECT_EQ(it.value().empty(), it.key() == "audit_log") << it.key();
    }
    EXPECT_EQ(tables, std::vector<std::string>(kBackupTables.begin(), kBackupTables.end()));

    std::vector<std::string> keys;
    for (const Json& row : snapshot["tables"]["settings"]) keys.push_back(row["key"]);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "business_name"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "pos_drafts"), keys.end());
    for (const char* bound : {"printer_address", "lock_enabled", "last_auto_backup"}) {
        EXPECT_EQ(std::find(keys.begin(), keys.end(), bound), keys.end()) << bound;
    }
    // Columns in table order with their stored kinds; text unescaped.
    const std::string text = jsonText(snapshot["tables"]["products"][3]);
    // rfind with position 0 can match only at the start, so this checks how the row's text begins.
    EXPECT_EQ(text.rfind(R"({"id":4,"name":"عصير \"طبيعي\"","sku":"J-1","barcode":"111","category":"مشروبات",)"
                         R"("sale_price":2.5,)", 0), 0u)
        << text;
    // A real number without a fraction keeps its ".0" and so stays distinct from an integer.
    EXPECT_NE(jsonText(snapshot["tables"]["sales"][0]).find(R"("paid":10.0)"), std::string::npos);
}

TEST_F(BackupTest, PicturesAreTakenWhenTheirFileExistsAndAnUnreadableOneFailsTheSnapshot) {
    const std::string picture = folder() + "/soap.png";
    // The length is given because the data contains a zero byte; without it the string would end
    // after 8 of the 10 bytes.
    test::writeFile(picture, std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    db().exec("UPDATE products SET image_path = ? WHERE id = 6", {picture});  // archived
    db().exec("UPDATE products SET image_path = ? WHERE id = 4", {folder() + "/gone.png"});
    db().exec("UPDATE products SET image_path = '' WHERE id = 5");
    // Only product 6 has an entry: being archived does not exclude it, while a missing file and an
    // empty path are passed over without an error.
    EXPECT_EQ(jsonText(_dump(db())["product_images"]), R"({"6":"iVBORw0KGgoA/w=="})");

    // A folder where a picture should be cannot be read: the whole snapshot fails.
    QDir().mkpath(QString::fromStdString(folder() + "/folder.png"));
    db().exec("UPDATE products SET image_path = ? WHERE id = 5", {folder() + "/folder.png"});
    EXPECT_THROW(_dump(db()), std::runtime_error);
}

TEST_F(BackupTest, TheDailyBackupIsDueAfter24HoursAndNotBefore) {
    TimePoint clock = at(14, 9, 0);
    setClockForTesting([&clock] { return clock; });
    writeSetting(db(), "last_auto_backup", "");  // no previous backup
    const std::optional<std::string> first = backUpDailyIfDue(db());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder() + "/daily-backups/tolvane-2026-03-14.json");
    EXPECT_EQ(readSetting(db(), "last_auto_backup"), "2026-03-14T09:00:00.000");
    const Json written = Json::parse(test::fileText(*first));
    EXPECT_EQ(written["format"], "quelmora-backup");
    EXPECT_EQ(test::fileText(*first), jsonText(written));  // no white space between tokens
    EXPECT_EQ(namesIn(folder() + "/daily-backups"), std::vector<std::string>{"tolvane-2026-03-14.json"});

    struct Case {
        TimePoint now;
        bool due;
    };
    // The cases run in order against the backup of 14 March 09:00. Eleven hours later and 23 hours
    // 59 minutes later are too early, a clock set back by a day does not trigger one either, and
    // exactly 24 hours is due.
    for (const Case& c : {Case{at(14, 20, 0), false}, Case{at(15, 8, 59), false}, Case{at(13, 9, 0), false},
                          Case{at(15, 9, 0), true}}) {
        clock = c.now;
        EXPECT_EQ(backUpDailyIfDue(db()).has_value(), c.due) << localTimeText(c.now);
    }
    EXPECT_EQ(readSetting(db(), "last_auto_backup"), "2026-03-15T09:00:00.000");
    EXPECT_EQ(namesIn(folder() + "/daily-backups"),
              (std::vector<std::string>{"tolvane-2026-03-14.json", "tolvane-2026-03-15.json"}));

    // An unreadable stored time counts as no previous backup.
    writeSetting(db(), "last_auto_backup", "yesterday");
    // The clock still stands at the time of the last backup, so only the unreadable text can make
    // this one due.
    EXPECT_TRUE(backUpDailyIfDue(db()).has_value());
}

TEST_F(BackupTest, AFailedDailyBackupStoresNothingAndIsTriedAgain) {
    writeSetting(db(), "last_auto_backup", "");
    // A file that already has the folder's name keeps the folder from being made, which forces the
    // write to fail.
    test::writeFile(folder() + "/daily-backups", "a file where the folder should be");
    EXPECT_THROW(backUpDailyIfDue(db()), std::runtime_error);
    // Had the time been stored despite the failure, the next try would wait another 24 hours.
    EXPECT_EQ(readSetting(db(), "last_auto_backup"), "");
}

TEST_F(BackupTest, PruningKeepsAFileExactlyAtTheCutOffAndJudgesByModificationTime) {
    const std::string daily = folder() + "/daily-backups";
    const TimePoint now = at(28, 12, 0);
    // 14 days before 28 March 12:00 is 14 March 12:00. Only files modified strictly before that
    // moment go.
    const TimePoint cutOff = now - hours(24 * 14);
    touch(daily + "/tolvane-2026-03-14.json", cutOff);                        // exactly at the cut-off: stays
    touch(daily + "/tolvane-2026-03-13.json", cutOff - milliseconds(1));      // a moment earlier: goes
    touch(daily + "/tolvane-2026-03-27.json", cutOff - hours(1));             // old, whatever its name says: goes
    touch(daily + "/notes.json", cutOff - hours(48));                         // any other .json file: goes
    touch(daily + "/tolvane-2026-01-01.json.tmp", cutOff - hours(48));        // not .json: stays
    touch(daily + "/OLD.JSON", cutOff - hours(48));                           // upper case: stays
    QDir().mkpath(QString::fromStdString(daily + "/inner.json"));             // a folder: stays
    touch(daily + "/inner.json/deep.json", cutOff - hours(48));               // not looked into
    _pruneDailyBackups(daily, now);
    EXPECT_EQ(namesIn(daily), (std::vector<std::string>{"OLD.JSON", "tolvane-2026-01-01.json.tmp",
                                                        "tolvane-2026-03-14.json"}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(daily + "/inner.json/deep.json")));
    _pruneDailyBackups(folder() + "/no-such-folder", now);  // never fails
}

TEST_F(BackupTest, TheDailyListIsNewestFirstWithoutTemporaryFiles) {
    EXPECT_TRUE(dailyBackups(path()).empty());
    const std::string daily = folder() + "/daily-backups";
    // Created out of date order, so the order of creation cannot pass for the expected one.
    touch(daily + "/tolvane-2026-03-12.json", at(12, 9, 0));
    touch(daily + "/tolvane-2026-03-14.json", at(14, 9, 0));
    touch(daily + "/tolvane-2026-03-13.json", at(13, 9, 0));
    touch(daily + "/tolvane-2026-03-15.json.tmp", at(15, 9, 0));
    EXPECT_EQ(dailyBackups(path()), (std::vector<std::string>{daily + "/tolvane-2026-03-14.json",
                                                              daily + "/tolvane-2026-03-13.json",
                                                              daily + "/tolvane-2026-03-12.json"}));
}

TEST_F(BackupTest, ManualAndRecoveryBackupsAreNamedAfterTheirTime) {
    // The manual name uses the time down to the second and the recovery name down to the
    // microsecond, so the fraction must show in only one of them.
    setClockForTesting([] { return at(14, 20, 36) + seconds(41) + microseconds(123456); });
    const std::string manual = createBackup(db());
    EXPECT_EQ(manual, exportFolder() + "/duvrel-backup-2026-03-14T20-36-41.json");
    EXPECT_EQ(Json::parse(test::fileText(manual))["tables"].size(), 34u);
    const std::string recovery = _writePreRestoreRecoveryBackup(db());
    EXPECT_EQ(recovery, folder() + "/pre-restore-backups/before-restore-2026-03-14T20-36-41-123456.json");
    // Both are written under the same fixed clock, so even created_at agrees and the texts must be
    // identical.
    EXPECT_EQ(test::fileText(recovery), test::fileText(manual));
    EXPECT_EQ(namesIn(folder() + "/pre-restore-backups").size(), 1u);  // no ".tmp" left behind
}

}  // namespace
