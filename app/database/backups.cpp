/*
 * Writes the shop's tables and product images as one JSON document and looks after the backup
 * files made from it. The text passes through a buffer to a function the caller supplies, so a
 * file backup need not hold the whole document in memory. A daily backup takes three steps whose
 * order matters: decide whether it is due, write the file, then record the time and remove old
 * files. Manual and pre-restore backups write the same document under other names.
 */
#include "database/backups.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "database/data_export.h"
#include "database/settings_store.h"
#include "system/whole_files.h"

namespace tpos {
namespace {

// The folder sits next to the database file: a database at /a/shop.db has its daily backups in
// /a/daily-backups.
QString besideDatabase(const std::string& databasePath, const char* folder) {
    return QFileInfo(QString::fromStdString(databasePath)).absoluteDir().filePath(QString::fromLatin1(folder));
}

std::string makeFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) throw std::runtime_error("could not create " + folder.toStdString());
    return folder.toStdString();
}

std::string replaced(std::string text, const std::string& characters, char with) {
    for (char& c : text) {
        if (characters.find(c) != std::string::npos) c = with;
    }
    return text;
}

using FileTime = std::filesystem::file_time_type;

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is compared with a TimePoint.
TimePoint modificationTime(const std::filesystem::directory_entry& entry) {
    const FileTime t = entry.last_write_time();
    return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::file_clock::to_sys(t));
}

bool endsWith(const std::string& text, std::string_view tail) {
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool isComputerBoundSettingKey(std::string_view key) {
    return std::find(kComputerBoundSettingKeys.begin(), kComputerBoundSettingKeys.end(), key) !=
           kComputerBoundSettingKeys.end();
}

namespace {

// The snapshot's text is made in a buffer that goes to its destination each time it holds this much.
constexpr size_t kSnapshotPiece = 1 << 20;

// Holds `emit` by reference, so the function must outlive this object. The reserve is twice the
// piece size because pass() runs only after a whole row or image, when the text may already be
// past the mark.
class SnapshotText {
public:
    explicit SnapshotText(const std::function<void(std::string_view)>& emit) : emit_(emit) { out.reserve(kSnapshotPiece * 2); }
    // Hands on what the buffer holds once it is big enough.
    void pass() {
        if (out.size() >= kSnapshotPiece) flush();
    }
    void flush() {
        emit_(out);
        out.clear();
    }

    std::string out;

private:
    const std::function<void(std::string_view)>& emit_;
};

// The table's rows as a JSON array of objects, columns in table order.
void appendTable(SnapshotText& text, Db& db, const std::string& table) {
    std::string& out = text.out;
    SQLite::Statement& rows = db.prepare("SELECT * FROM " + quoteIdentifier(table));
    const int n = rows.getColumnCount();
    // Each column name is turned into its JSON key with the colon once, then reused for every row.
    std::vector<std::string> names(static_cast<size_t>(n));
    int keyColumn = -1;
    for (int i = 0; i < n; ++i) {
        const std::string name = rows.getColumnName(i);
        appendJsonString(names[static_cast<size_t>(i)], name);
        names[static_cast<size_t>(i)] += ':';
        if (table == "settings" && name == "key") keyColumn = i;
    }
    out += '[';
    bool first = true;
    while (rows.executeStep()) {
        // Skipped before the comma is written and `first` is cleared, so a left-out row leaves no
        // stray comma. In tables other than settings keyColumn stays -1 and no row is skipped.
        if (keyColumn >= 0 && isComputerBoundSettingKey(rows.getColumn(keyColumn).getString())) continue;
        out += first ? "{" : ",{";
        first = false;
        for (int i = 0; i < n; ++i) {
            if (i > 0) out += ',';
            out += names[static_cast<size_t>(i)];
            appendColumnJson(out, rows.getColumn(i));
        }
        out += '}';
        text.pass();
    }
    out += ']';
    rows.tryReset();  // holds no read lock past the snapshot
}

}  // namespace

// One deferred transaction spans the tables and the image paths, so they describe the same moment.
// The pieces form valid JSON only when joined up to the last flush; if a read throws, `emit` may
// already have received an unfinished document.
void writeSnapshot(Db& db, const std::function<void(std::string_view)>& emit) {
    Transaction read(db, Transaction::Mode::Deferred);
    SnapshotText text(emit);
    std::string& out = text.out;
    out = "{\"format\":";
    appendJsonString(out, kBackupFormat);
    out += ",\"version\":" + std::to_string(kBackupVersion) + ",\"created_at\":";
    appendJsonString(out, localTimeText(now()));
    out += ",\"tables\":{";
    for (const std::string_view name : kBackupTables) {
        if (name != kBackupTables.front()) out += ',';
        appendJsonString(out, name);
        out += ':';
        appendTable(text, db, std::string(name));
    }
    out += "},\"product_images\":{";
    bool first = true;
    for (const Row& product : db.rows("SELECT id, image_path FROM products")) {
        const std::string path = jsonString(product["image_path"]);
        // A product without a path, or whose image file is gone, gets no entry.
        if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) continue;
        const std::string bytes = readWholeFile(path);
        out += first ? "\"" : ",\"";
        first = false;
        out += std::to_string(jsonInt(product["id"])) + "\":\"";
        // fromRawData() wraps the bytes without copying them, so `bytes` has to live until the
        // encoding is done.
        out += QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
        out += '"';
        text.pass();
    }
    out += "}}";
    read.commit();
    // What is left is already in the buffer, so the read transaction can end before this last
    // piece goes out.
    text.flush();
}

std::string _dumpText(Db& db) {
    std::string whole;
    writeSnapshot(db, [&whole](std::string_view piece) { whole += piece; });
    return whole;
}

Json _dump(Db& db) { return Json::parse(_dumpText(db)); }

void writeSnapshotFile(Db& db, const std::string& path) {
    ReplacingFile file(path);
    writeSnapshot(db, [&file](std::string_view piece) { file.write(piece); });
    // Reached only after the whole snapshot was written; an exception leaves before the commit.
    file.commit();
}

namespace {
std::function<void()>& readerHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void setSnapshotReaderHookForTesting(std::function<void()> hook) { readerHook() = std::move(hook); }

std::string onSnapshotReader(const std::string& databasePath, const std::function<std::string(Db&)>& job) {
    Db reader(databasePath, Db::Access::ReadOnly);
    Transaction read(reader, Transaction::Mode::Deferred);
    // The first read fixes the moment that every later read of the transaction sees.
    reader.value("SELECT COUNT(*) FROM settings");
    // Called once the moment is fixed, so a write the hook makes through another connection stays
    // out of the job's result.
    if (readerHook()) readerHook()();
    std::string result = job(reader);
    read.commit();
    return result;
}

std::string dailyBackupFolder(const std::string& databasePath) {
    return besideDatabase(databasePath, "daily-backups").toStdString();
}

std::string recoveryBackupFolder(const std::string& databasePath) {
    return besideDatabase(databasePath, "pre-restore-backups").toStdString();
}

// An absent or unreadable last time means a backup is due. After one at 09:00, the next is refused
// at 08:59 the following day and due at 09:00. The time is taken once and carried in the result,
// so the file name, the recorded time and the pruning all agree.
std::optional<DailyBackup> dailyBackupDue(Db& db) {
    const std::optional<TimePoint> last = parseLocalTimeText(readSetting(db, "last_auto_backup"));
    const TimePoint at = now();
    if (last && at - *last < std::chrono::hours(24)) return std::nullopt;  // a clock set back counts as recent
    const std::string folder = dailyBackupFolder(db.path());
    const std::string timeText = localTimeText(at);
    const std::string path =
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString("tolvane-" + timeText.substr(0, 10) + ".json")).toStdString();
    return DailyBackup{.folder = folder, .path = path, .at = at};
}

void writeDailyBackup(Db& reader, const DailyBackup& backup) {
    makeFolder(QString::fromStdString(backup.folder));
    writeSnapshotFile(reader, backup.path);
}

// Call only after the file is written: a failed write then leaves the old time in place and the
// backup stays due.
void dailyBackupWritten(Db& db, const DailyBackup& backup) {
    writeSetting(db, "last_auto_backup", localTimeText(backup.at));
    _pruneDailyBackups(backup.folder, backup.at);
}

// Runs the three steps on one connection; AppDatabase::backUpDailyIfDue calls them separately to
// write the file off the database thread.
std::optional<std::string> backUpDailyIfDue(Db& db) {
    const std::optional<DailyBackup> due = dailyBackupDue(db);
    if (!due) return std::nullopt;
    writeDailyBackup(db, *due);
    dailyBackupWritten(db, *due);
    return due->path;
}

void _pruneDailyBackups(const std::string& folder, TimePoint at) {
    // Age goes by modification time, not by the date in the name. With `at` on 20 March at noon,
    // files last changed before noon on 6 March go, and one from exactly noon stays.
    const TimePoint cutOff = at - std::chrono::seconds(1209600);  // 14 days
    try {
        for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder))) {
            if (!entry.is_regular_file() || !endsWith(pathText(entry.path()), ".json")) continue;
            if (modificationTime(entry) < cutOff) std::filesystem::remove(entry.path());
        }
    } catch (const std::exception&) {
        // The backup just written stays valid; the next one prunes again.
    }
}

std::vector<std::string> dailyBackups(const std::string& databasePath) {
    const std::filesystem::path folder = fsPath(dailyBackupFolder(databasePath));
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::pair<TimePoint, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = pathText(entry.path());
        if (entry.is_regular_file() && endsWith(path, ".json")) files.emplace_back(modificationTime(entry), path);
    }
    // Newest first; files with equal times keep the order the directory gave them.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& file : files) paths.push_back(std::move(file.second));
    return paths;
}

std::string createBackup(Db& db) {
    const std::string timeText = localTimeText(now());
    // The fraction is cut off and colons, which Windows forbids in file names, become dashes:
    // 2025-03-14T09:30:05.250 would give duvrel-backup-2025-03-14T09-30-05.json. A text without a
    // point is used whole.
    const std::string name = "duvrel-backup-" + replaced(timeText.substr(0, timeText.find('.')), ":", '-') + ".json";
    const std::string path = exportFilePath(name);
    writeSnapshotFile(db, path);
    return path;
}

std::string _writePreRestoreRecoveryBackup(Db& db) {
    const std::string folder = makeFolder(besideDatabase(db.path(), "pre-restore-backups"));
    // The fraction stays here, its point made a dash, so two restores within one second can still
    // get different names.
    const std::string name = "before-restore-" + replaced(localTimeText(now()), ":.", '-') + ".json";
    const std::string path = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name)).toStdString();
    writeSnapshotFile(db, path);
    return path;
}

}  // namespace tpos
