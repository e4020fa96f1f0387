#include "database/restore.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/errors.h"
#include "database/backups.h"
#include "database/settings_store.h"
#include "system/whole_files.h"

namespace tpos {
namespace {

constexpr const char* kInvalidFile = "ملف النسخة الاحتياطية غير صالح";
constexpr std::array<std::string_view, 5> kRequiredTables = {"settings", "products", "customers", "sales",
                                                             "sale_items"};

FormatError invalidTable(const std::string& table) { return FormatError("بيانات جدول " + table + " غير صالحة"); }

bool isDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Standard Base64 only: the RFC 4648 alphabet, "=" padding to a multiple of four, no line breaks.
std::optional<std::string> strictBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : (!text.empty() && text.back() == '=');
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Matches a row object's member names to the table's columns (without regard to letter case) and
// keeps the insert statement of the last set of names, which nearly every row of a table shares.
class RowColumns {
public:
    RowColumns(Db& db, std::string table) : db_(db), table_(std::move(table)) {
        for (const std::string& column : db.columns(table_)) byName_.emplace(lowerAscii(column), column);
    }

    // The insert for this row's member names; a member that names no column fails the file.
    const std::string& insertFor(const Json& row) {
        if (sameNames(row)) return sql_;
        names_.clear();
        std::string columns;
        std::string marks;
        for (auto it = row.begin(); it != row.end(); ++it) {
            const auto column = byName_.find(lowerAscii(it.key()));
            if (column == byName_.end()) throw invalidTable(table_);
            names_.push_back(it.key());
            if (!columns.empty()) {
                columns += ", ";
                marks += ", ";
            }
            columns += quoteIdentifier(column->second);
            marks += '?';
        }
        sql_ = names_.empty() ? "INSERT INTO " + quoteIdentifier(table_) + " DEFAULT VALUES"
                              : "INSERT INTO " + quoteIdentifier(table_) + " (" + columns + ") VALUES (" + marks + ")";
        return sql_;
    }

private:
    bool sameNames(const Json& row) const {
        if (sql_.empty() || row.size() != names_.size()) return false;
        size_t i = 0;
        for (auto it = row.begin(); it != row.end(); ++it, ++i) {
            if (it.key() != names_[i]) return false;
        }
        return true;
    }

    Db& db_;
    std::string table_;
    std::unordered_map<std::string, std::string> byName_;
    std::vector<std::string> names_;
    std::string sql_;
};

void insertRows(Db& db, const std::string& table, const Json& rows) {
    RowColumns columns(db, table);
    for (const Json& row : rows) {
        SQLite::Statement& statement = db.prepare(columns.insertFor(row));
        int index = 1;
        for (auto it = row.begin(); it != row.end(); ++it) bindValue(statement, index++, it.value());
        statement.exec();
        statement.tryReset();
    }
}

}  // namespace

std::string productImageFolder(const std::string& databasePath) {
    return QFileInfo(QString::fromStdString(databasePath)).absoluteDir().filePath("product-images").toStdString();
}

CheckedBackup checkBackupFile(std::string_view bytes) {
    // A byte-order mark is no JSON text: such a file was not written by a backup.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw FormatError(kInvalidFile);
    Json file;
    try {
        file = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception&) {
        throw FormatError(kInvalidFile);
    }
    if (!file.is_object()) throw FormatError(kInvalidFile);
    const Json format = file.value("format", Json());
    if (format != "quelmora-backup" && format != "duvrel-backup") throw FormatError(kInvalidFile);
    if (!file.contains("tables") || !file["tables"].is_object()) throw FormatError(kInvalidFile);
    const Json version = file.value("version", Json());
    double number = 0;  // absent or null reads as version 0
    if (version.is_number()) {
        number = std::trunc(version.get<double>());
    } else if (!version.is_null()) {
        throw FormatError(kInvalidFile);
    }
    if (number < 1 || number > 4) throw FormatError(kInvalidFile);

    Json& tables = file["tables"];
    for (const std::string_view name : kRequiredTables) {
        const std::string table(name);
        if (!tables.contains(table) || !tables[table].is_array()) {
            throw FormatError("النسخة الاحتياطية ناقصة: " + table);
        }
    }
    CheckedBackup checked;
    for (const std::string_view name : kBackupTables) {
        const std::string table(name);
        if (!tables.contains(table) || tables[table].is_null()) continue;
        Json& rows = tables[table];
        if (!rows.is_array()) throw invalidTable(table);
        for (const Json& row : rows) {
            if (!row.is_object()) throw invalidTable(table);
            // A stored value is a number, a text or null; anything else was not written by a backup.
            for (const Json& value : row) {
                if (value.is_object() || value.is_array()) throw invalidTable(table);
            }
        }
        checked.tables[table] = std::move(rows);
    }

    if (file.contains("product_images") && file["product_images"].is_object()) {
        checked.hasPictures = true;
        for (auto it = file["product_images"].begin(); it != file["product_images"].end(); ++it) {
            if (!isDigits(it.key())) continue;  // a name with a separator or a dot never becomes a file
            const std::optional<std::string> picture =
                it.value().is_string() ? strictBase64(it.value().get_ref<const std::string&>()) : std::nullopt;
            if (!picture) throw FormatError(kInvalidFile);
            checked.pictures.emplace_back(it.key(), std::move(*picture));
        }
    }
    return checked;
}

void restoreCheckedBackup(Db& db, const CheckedBackup& backup) {
    // Member names are checked before anything is written, so a file with an unknown column
    // leaves no recovery file behind either.
    for (auto it = backup.tables.begin(); it != backup.tables.end(); ++it) {
        RowColumns columns(db, it.key());
        for (const Json& row : it.value()) columns.insertFor(row);
    }

    const std::string recoveryPath = _writePreRestoreRecoveryBackup(db);
    Params keys;
    std::string marks;
    for (const std::string_view key : kComputerBoundSettingKeys) {
        keys.push_back(std::string(key));
        marks += marks.empty() ? "?" : ", ?";
    }
    const std::vector<Row> ownSettings = db.rows("SELECT * FROM settings WHERE key IN (" + marks + ")", keys);

    {
        Transaction swap(db, Transaction::Mode::Exclusive);
        for (auto table = kBackupTables.rbegin(); table != kBackupTables.rend(); ++table) {
            db.exec("DELETE FROM " + quoteIdentifier(std::string(*table)));
        }
        for (const char* table : {"sync_outbox", "sync_failures", "sync_metadata"}) {
            db.exec("DELETE FROM " + quoteIdentifier(table));
        }
        for (const std::string_view name : kBackupTables) {
            const std::string table(name);
            if (backup.tables.contains(table)) insertRows(db, table, backup.tables[table]);
        }
        if (db.row("PRAGMA foreign_key_check")) {
            throw FormatError("النسخة الاحتياطية تحتوي روابط بيانات غير متوافقة");
        }
        for (const Row& setting : ownSettings) {
            std::string columns;
            std::string values;
            Params params;
            for (auto it = setting.begin(); it != setting.end(); ++it) {
                columns += (columns.empty() ? "" : ", ") + quoteIdentifier(it.key());
                values += values.empty() ? "?" : ", ?";
                params.push_back(it.value());
            }
            db.exec("INSERT OR REPLACE INTO settings (" + columns + ") VALUES (" + values + ")", params);
        }
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_pre_restore_backup', ?)", {recoveryPath});
        swap.commit();
    }

    queueCatalogueForSync(db);
    db.exec("UPDATE products SET image_path = NULL");
    if (!backup.hasPictures) return;
    const QString folder = QString::fromStdString(productImageFolder(db.path()));
    if (!QDir().mkpath(folder)) throw std::runtime_error("could not create " + folder.toStdString());
    for (const auto& [name, bytes] : backup.pictures) {
        const std::string path = QDir(folder).filePath(QString::fromStdString(name + ".jpg")).toStdString();
        writeFileReplacing(path, bytes);
        // A name too long for an id matches no product; its file stays written.
        bool isId = false;
        const long long id = QString::fromStdString(name).toLongLong(&isId);
        if (isId) db.exec("UPDATE products SET image_path = ? WHERE id = ?", {path, id});
    }
}

void restoreBackupBytes(Db& db, std::string_view bytes) { restoreCheckedBackup(db, checkBackupFile(bytes)); }

}  // namespace tpos
