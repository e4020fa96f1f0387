#include "database/restore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/errors.h"
#include "database/backups.h"
#include "database/change_mark.h"
#include "database/order_clock.h"
#include "database/payment_spreading.h"
#include "database/settings_store.h"
#include "system/whole_files.h"

namespace tpos {
namespace {

constexpr const char* kInvalidFile = "ملف النسخة الاحتياطية غير صالح";
constexpr std::array<std::string_view, 5> kRequiredTables = {"settings", "products", "customers", "sales",
                                                             "sale_items"};

FormatError invalidTable(std::string_view table) {
    return FormatError("بيانات جدول " + std::string(table) + " غير صالحة");
}

// The position of a backed-up table in the table order, or -1.
int tableIndex(std::string_view name) {
    const auto it = std::find(kBackupTables.begin(), kBackupTables.end(), name);
    return it == kBackupTables.end() ? -1 : static_cast<int>(it - kBackupTables.begin());
}

bool isDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The product id a picture member's name of digits gives. Digits beyond the id range give none:
// such a name names no product, and is refused before anything is replaced (hundreds of digits
// are no file name either). The picture's file is named by the id, so "07" writes 7.jpg.
std::optional<long long> pictureId(const std::string& name) {
    long long id = 0;
    const char* end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data(), end, id);
    if (error != std::errc() || at != end) return std::nullopt;
    return id;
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

// A table's columns by their name without regard to letter case, as SQLite compares them.
class TableColumns {
public:
    TableColumns(Db& db, std::string table) : table_(std::move(table)) {
        for (const std::string& column : db.columns(table_)) byName_.emplace(lowerAscii(column), column);
    }
    const std::string* find(const std::string& member) const {
        const auto it = byName_.find(lowerAscii(member));
        return it == byName_.end() ? nullptr : &it->second;
    }
    const std::string& table() const { return table_; }

private:
    std::string table_;
    std::unordered_map<std::string, std::string> byName_;
};

// The backup file is read once as a stream of JSON events, never as one value of all its rows:
// inside the swap, each row is checked and inserted as it is read. The reader keeps a stack of
// where it stands in the file.
enum class Place { Root, Tables, Rows, Row, Pictures, Skip };

struct Frame {
    Place place;
    int table = -1;   // Rows, Row: the table's position in the table order
    std::string key;  // objects: the member whose value comes next
    // Root, Tables, Row, Pictures: the member names seen, for repeats; in a row in lower case, as
    // its columns are matched, and for pictures the id.
    std::unordered_set<std::string> seen;
    // Row, while checking: members so far, whether they are those of the table's last row, and
    // once they are not, their names as written.
    size_t members = 0;
    bool likeLastRow = true;
    std::vector<std::string> keys;
};

// The base of both readers: takes RapidJSON's reader's events, keeps the stack and tells a value
// where it stands. What the reader lets through and the file may not hold is refused here: a
// number that rounds beyond a double's range, a lone low surrogate escape, nesting past kDeepest.
class BackupReader {
public:
    virtual ~BackupReader() = default;

    bool Null() { return skipped() || scalar(Json()); }
    bool Bool(bool value) { return skipped() || scalar(Json(value)); }
    // Numbers come as their text (readJson asks so) and are read here with the standard library:
    // the reader's own conversion to the nearest double reads out of bounds on some long fractions.
    // An integer (no fraction, no exponent) must fit the 64 bits of the database's integers: one
    // beyond would be stored as another number. Any other number comes as the nearest double,
    // refused beyond a double's range.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            std::int64_t value = 0;
            return std::from_chars(text, end, value).ec == std::errc() && (skipped() || scalar(Json(value)));
        }
        double value = 0;
        if (std::from_chars(text, end, value).ec == std::errc::result_out_of_range) {
            // Beyond a double's range: as strtod reads it, too small gives 0 and too large is refused.
            value = std::strtod(std::string(text, length).c_str(), nullptr);
        }
        return std::isfinite(value) && (skipped() || scalar(Json(value)));
    }
    // Never called: numbers come as text.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!noLoneSurrogate(text, length)) return false;
        return skipped() || scalar(Json(std::string(text, length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!noLoneSurrogate(text, length)) return false;
        Frame& top = stack_.back();
        top.key.assign(text, length);
        return member(top);
    }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

protected:
    // Whether the values of a row's members are of no use to this reader (not even made).
    virtual bool skipsRowValues() const { return false; }
    // A value that is no object or array, and where it stands.
    virtual bool scalar(Json value) = 0;
    // An object (or an array) opens where the top frame stands; returns the place of its content.
    virtual Place opened(bool object) = 0;
    // The top frame's next member name was read (its key is set).
    virtual bool member(Frame&) { return true; }
    virtual bool closing(const Frame&) { return true; }

    std::vector<Frame> stack_;

private:
    static constexpr size_t kDeepest = 64;  // a backup nests four deep; the reader recurses per level

    // The file's own bytes are checked as UTF-8 by the reader, but an escape of a low surrogate
    // with no high one before it (\udc00) comes out as the three bytes of a surrogate, ED A0-BF,
    // which no well-formed text holds.
    static bool noLoneSurrogate(const char* text, size_t length) {
        const char* end = text + length;
        for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, '\xED', end - at))) != nullptr; ++at) {
            if (at + 1 < end && static_cast<unsigned char>(at[1]) >= 0xA0) return false;
        }
        return true;
    }
    bool skipped() const { return skipsRowValues() && !stack_.empty() && stack_.back().place == Place::Row; }
    bool open(bool object) {
        if (stack_.size() >= kDeepest) return false;
        const Place place = stack_.empty() ? (object ? Place::Root : Place::Skip) : opened(object);
        Frame frame{place};
        if (!stack_.empty() && (place == Place::Rows || place == Place::Row)) frame.table = tableOf(stack_.back());
        stack_.push_back(std::move(frame));
        return true;
    }
    bool close() {
        const bool ok = closing(stack_.back());
        stack_.pop_back();
        return ok;
    }
    static int tableOf(const Frame& parent) {
        return parent.place == Place::Tables ? tableIndex(parent.key) : parent.table;
    }
};

// Inserts the rows handed to it, each table's rows in file order, values bound by type; rows
// that name the same members go in together, several to a statement. The first failure (a key
// clash, a missing value) is kept and nothing more is inserted: the rest of the file is still
// checked, and the check's refusal comes before the insert's.
class RowInserter {
public:
    explicit RowInserter(Db& db) : db_(db) {}

    void table(std::string_view name) {
        attempt([&] {
            flush();
            columns_.emplace(db_, std::string(name));
            names_.clear();
            columnList_.clear();
            allAtOnce_ = nullptr;
        });
    }
    void beginRow() {
        rowNames_.clear();
        row_.clear();
        sameNames_ = true;
    }
    // A member's name, then its value. Rows nearly always name the members of the row before.
    void value(const std::string& name, Json value) {
        const size_t at = row_.size();
        if (sameNames_ && (at >= names_.size() || names_[at] != name)) {
            sameNames_ = false;
            rowNames_.assign(names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(std::min(at, names_.size())));
        }
        if (!sameNames_) rowNames_.push_back(name);
        row_.push_back(std::move(value));
    }
    void endRow() {
        attempt([&] {
            if (!sameNames_ || row_.size() != names_.size() || names_.empty()) {
                flush();
                if (sameNames_) rowNames_.assign(names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(row_.size()));
                setNames();
            }
            for (Json& value : row_) pending_.push_back(std::move(value));
            if (++pendingRows_ == kRowsAtOnce || names_.empty()) flush();
        });
    }
    // The rows still held go in; then the first failure, if any, is thrown.
    void finish() {
        attempt([&] { flush(); });
        if (failure_) std::rethrow_exception(failure_);
    }
    bool failed() const { return failure_ != nullptr; }

private:
    static constexpr size_t kRowsAtOnce = 64;

    template <typename Step>
    void attempt(Step step) {
        if (failure_) return;
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    // The members of the rows to come: their columns, or the table's fault.
    void setNames() {
        names_ = std::move(rowNames_);
        columnList_.clear();
        allAtOnce_ = nullptr;
        for (const std::string& name : names_) {
            const std::string* column = columns_->find(name);
            if (column == nullptr) throw invalidTable(columns_->table());
            columnList_ += (columnList_.empty() ? "" : ", ") + quoteIdentifier(*column);
        }
    }

    void flush() {
        if (pendingRows_ == 0) return;
        SQLite::Statement* statement = pendingRows_ == kRowsAtOnce ? allAtOnce_ : nullptr;
        if (statement == nullptr) {
            const std::string table = quoteIdentifier(columns_->table());
            std::string sql;
            if (names_.empty()) {
                sql = "INSERT INTO " + table + " DEFAULT VALUES";
            } else {
                const std::string marks = "(" + placeholders(names_.size()) + ")";
                sql = "INSERT INTO " + table + " (" + columnList_ + ") VALUES " + marks;
                for (size_t r = 1; r < pendingRows_; ++r) sql += ", " + marks;
            }
            statement = &db_.prepare(sql);
            if (pendingRows_ == kRowsAtOnce) allAtOnce_ = statement;
        }
        // Every value is bound each time; the texts stay in pending_ until the statement has run.
        for (size_t i = 0; i < pending_.size(); ++i) bindValueKept(*statement, static_cast<int>(i + 1), pending_[i]);
        statement->exec();
        statement->tryReset();
        pending_.clear();
        pendingRows_ = 0;
    }

    Db& db_;
    std::optional<TableColumns> columns_;
    std::vector<std::string> names_;  // the members of the rows held, and of the row before
    std::string columnList_;          // their columns, for the statement
    std::vector<std::string> rowNames_;  // this row's, once they differ from those
    bool sameNames_ = true;
    std::vector<Json> row_;
    std::vector<Json> pending_;  // the values of the rows held, row after row
    size_t pendingRows_ = 0;
    SQLite::Statement* allAtOnce_ = nullptr;  // the statement of kRowsAtOnce rows of these members
    std::exception_ptr failure_;
};

// What the check learns about one table of the file.
struct TableFacts {
    bool present = false;  // a member of "tables" that is not null
    bool array = false;
    bool faulty = false;  // an element that is no object, a member naming no column, a nested value
};

// Checks the file as it is read and hands each row of a table still without fault to the inserter.
class BackupChecker final : public BackupReader {
public:
    BackupChecker(Db& db, RowInserter& inserter) : inserter_(inserter) {
        for (const std::string_view name : kBackupTables) columns_.emplace_back(db, std::string(name));
    }

    bool rootIsObject = false;
    bool duplicateMember = false;
    Json format;
    Json version;  // null when absent
    int tablesSeen = 0;
    bool tablesIsObject = false;
    std::array<TableFacts, kBackupTables.size()> tables{};
    bool picturesAreObject = false;
    bool faultyPicture = false;
    std::vector<std::pair<long long, std::string>> pictures;

protected:
    bool scalar(Json value) override {
        if (stack_.empty()) return true;  // a file that is one value: no object
        Frame& top = stack_.back();
        switch (top.place) {
            case Place::Root:
                rootMember(top.key, false);
                if (top.key == "format") format = std::move(value);
                if (top.key == "version") version = std::move(value);
                break;
            case Place::Tables:
                if (const int t = tableIndex(top.key); t >= 0 && !value.is_null()) tables[t].present = true;
                break;
            case Place::Rows:
                tables[top.table].faulty = true;  // an element that is no object
                break;
            case Place::Row:
                if (!tables[top.table].faulty) inserter_.value(top.key, std::move(value));
                break;
            case Place::Pictures:
                if (const std::optional<long long> id = isDigits(top.key) ? pictureId(top.key) : std::nullopt) {
                    std::optional<std::string> bytes =
                        value.is_string() ? strictBase64(value.get_ref<const std::string&>()) : std::nullopt;
                    if (bytes) {
                        pictures.emplace_back(*id, std::move(*bytes));
                    } else {
                        faultyPicture = true;
                    }
                }
                break;
            default:
                break;
        }
        return true;
    }

    Place opened(bool object) override {
        Frame& top = stack_.back();
        switch (top.place) {
            case Place::Root:
                rootMember(top.key, object);
                if (top.key == "format") format = Json::object();  // no text: refused
                if (top.key == "version") version = Json::object();
                if (top.key == "tables" && object) return Place::Tables;
                if (top.key == "product_images" && object) return Place::Pictures;
                return Place::Skip;
            case Place::Tables: {
                const int t = tableIndex(top.key);
                if (t < 0) return Place::Skip;
                tables[t].present = true;
                tables[t].array = !object;
                if (object) return Place::Skip;
                inserter_.table(top.key);
                return Place::Rows;
            }
            case Place::Rows:
                if (object) {
                    inserter_.beginRow();
                    return Place::Row;
                }
                tables[top.table].faulty = true;
                return Place::Skip;
            case Place::Row:
                tables[top.table].faulty = true;  // a stored value is never an object or an array
                return Place::Skip;
            case Place::Pictures:
                if (isDigits(top.key)) faultyPicture = true;
                return Place::Skip;
            default:
                return Place::Skip;
        }
    }

    // Once an insert has failed, the rest is only checked.
    bool skipsRowValues() const override { return inserter_.failed(); }

    // A member named twice was not written by a backup: which of the two would count? Each name is
    // looked up among those seen at once, however many came before.
    bool member(Frame& top) override {
        switch (top.place) {
            case Place::Root:
                if (!top.seen.insert(top.key).second) duplicateMember = true;
                return true;
            case Place::Tables:
                // Members that name no table are passed over, repeated or not.
                if (const int t = tableIndex(top.key); t >= 0 && !top.seen.insert(top.key).second) tables[t].faulty = true;
                return true;
            case Place::Pictures: {
                std::optional<long long> id;
                if (isDigits(top.key)) {
                    id = pictureId(top.key);
                    if (!id) faultyPicture = true;
                }
                // "5" and "05" name one product's picture.
                if (!top.seen.insert(id ? std::to_string(*id) : top.key).second) faultyPicture = true;
                return true;
            }
            case Place::Row:
                rowMember(top);
                return true;
            default:
                return true;
        }
    }

    bool closing(const Frame& frame) override {
        if (frame.place == Place::Root) rootIsObject = true;
        if (frame.place == Place::Row) {
            if (!tables[frame.table].faulty) inserter_.endRow();
            // The next row is compared with this one (a faulty row has failed its table already).
            std::vector<std::string>& last = lastRow_[frame.table];
            if (!frame.likeLastRow) {
                last = frame.keys;
            } else if (frame.members < last.size()) {
                last.resize(frame.members);
            }
        }
        return true;
    }

private:
    void rowMember(Frame& top) {
        // Rows of a table nearly always name the same members in the same order: a member where
        // the last row had the same one is known and not named twice.
        const std::vector<std::string>& last = lastRow_[top.table];
        const size_t at = top.members++;
        if (top.likeLastRow) {
            if (at < last.size() && last[at] == top.key) return;
            top.likeLastRow = false;
            top.keys.assign(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(std::min(at, last.size())));
            for (const std::string& key : top.keys) top.seen.insert(lowerAscii(key));
        }
        // Columns are matched without regard to letter case: "NAME" and "name" are one column.
        if (!top.seen.insert(lowerAscii(top.key)).second) tables[top.table].faulty = true;
        top.keys.push_back(top.key);
        if (columns_[top.table].find(top.key) == nullptr) tables[top.table].faulty = true;
    }

    // "tables" must be there once, as an object; "product_images" counts only as an object.
    void rootMember(const std::string& key, bool object) {
        if (key == "tables") {
            ++tablesSeen;
            tablesIsObject = object;
        }
        if (key == "product_images") picturesAreObject = object;
    }

    RowInserter& inserter_;
    std::vector<TableColumns> columns_;
    std::array<std::vector<std::string>, kBackupTables.size()> lastRow_;
};

// The bytes of a backup as RapidJSON's reader takes them: text in memory, or a file read a piece
// at a time.
class BackupStream {
public:
    using Ch = char;
    explicit BackupStream(std::string_view whole) : at_(whole.data()), end_(whole.data() + whole.size()) {}
    explicit BackupStream(QFile& file) : file_(&file) {}

    // The next byte; '\0' at the end, as the reader expects. Called for every byte: kept small
    // enough to be inlined into the reader's loops, with the refill out of line.
    [[gnu::always_inline]] Ch Peek() { return at_ != end_ || refill() ? *at_ : '\0'; }
    [[gnu::always_inline]] Ch Take() { return at_ != end_ || refill() ? *at_++ : '\0'; }
    size_t Tell() const { return before_ + static_cast<size_t>(at_ - start_); }
    // The reader takes a '\0' after the value for the end; the text ends only where its bytes do.
    bool atEnd() { return at_ == end_ && !refill(); }

    // Never written to (the reader parses in place only when asked to).
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

private:
    [[gnu::noinline]] bool refill() {
        if (file_ == nullptr) return false;
        before_ += static_cast<size_t>(at_ - start_);
        piece_.resize(1 << 20);
        const qint64 n = file_->read(piece_.data(), static_cast<qint64>(piece_.size()));
        if (n < 0) {
            throw std::runtime_error("could not read " + file_->fileName().toStdString() + ": " +
                                     file_->errorString().toStdString());
        }
        piece_.resize(static_cast<size_t>(n));
        start_ = at_ = piece_.data();
        end_ = at_ + n;
        return n > 0;
    }

    const char* at_ = nullptr;
    const char* end_ = nullptr;
    const char* start_ = at_;
    size_t before_ = 0;  // bytes of the pieces before this one
    QFile* file_ = nullptr;
    std::string piece_;
};

// Strict JSON (no comments, trailing commas, NaN), its bytes well-formed UTF-8, numbers handed on
// as text (BackupReader::RawNumber), nothing but white space after the value.
bool readJson(BackupStream& in, BackupReader& reader) {
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::Reader json;
    return !json.Parse<kFlags>(in, reader).IsError() && in.atEnd();
}

// Where a backup's bytes come from: text in memory, or a file read from its start at each pass.
class BackupBytes {
public:
    static BackupBytes inMemory(std::string_view bytes) { return BackupBytes(bytes, {}); }
    static BackupBytes inFile(std::string path) { return BackupBytes({}, std::move(path)); }

    bool startsWith(std::string_view prefix) const {
        if (!path_) return memory_.substr(0, prefix.size()) == prefix;
        const std::unique_ptr<QFile> file = open();
        return file->read(static_cast<qint64>(prefix.size())).toStdString() == prefix;
    }

    bool readEvents(BackupReader& reader) const {
        if (!path_) {
            BackupStream input(memory_);
            return readJson(input, reader);
        }
        const std::unique_ptr<QFile> file = open();
        BackupStream input(*file);
        return readJson(input, reader);
    }

private:
    BackupBytes(std::string_view memory, std::optional<std::string> path) : memory_(memory), path_(std::move(path)) {}
    std::unique_ptr<QFile> open() const {
        auto file = std::make_unique<QFile>(QString::fromStdString(*path_));
        if (!file->open(QIODevice::ReadOnly)) {
            throw std::runtime_error("could not open " + *path_ + ": " + file->errorString().toStdString());
        }
        return file;
    }

    std::string_view memory_;
    std::optional<std::string> path_;
};

// What the check keeps of a file that passed it: its pictures, decoded.
struct CheckedBackup {
    bool hasPictures = false;  // "product_images" is an object
    // Each picture member whose name is digits only, by the product id it names, with its decoded
    // bytes, in file order.
    std::vector<std::pair<long long, std::string>> pictures;
};

// The check's verdict on a file read to its end (read) or to its first fault: format errors with
// the Arabic texts of the file's faults, against the format and the tables' columns.
CheckedBackup checkedBackup(BackupChecker& file, bool read) {
    if (!read || !file.rootIsObject || file.duplicateMember) throw FormatError(kInvalidFile);
    if (file.format != "quelmora-backup" && file.format != "duvrel-backup") throw FormatError(kInvalidFile);
    if (file.tablesSeen != 1 || !file.tablesIsObject) throw FormatError(kInvalidFile);
    double version = 0;  // absent or null reads as version 0
    if (file.version.is_number()) {
        version = std::trunc(file.version.get<double>());
    } else if (!file.version.is_null()) {
        throw FormatError(kInvalidFile);
    }
    if (version < 1 || version > 4) throw FormatError(kInvalidFile);
    for (const std::string_view table : kRequiredTables) {
        const TableFacts& facts = file.tables[tableIndex(table)];
        if (!facts.present || !facts.array) throw FormatError("النسخة الاحتياطية ناقصة: " + std::string(table));
    }
    for (size_t t = 0; t < kBackupTables.size(); ++t) {
        const TableFacts& facts = file.tables[t];
        if (facts.present && (!facts.array || facts.faulty)) throw invalidTable(kBackupTables[t]);
    }
    if (file.faultyPicture) throw FormatError(kInvalidFile);
    return CheckedBackup{.hasPictures = file.picturesAreObject, .pictures = std::move(file.pictures)};
}

// The indexes of the backed-up tables, dropped before the tables are emptied and made again from
// their own CREATE texts after the rows are in: each index is then sorted once instead of updated
// row by row. Inside the swap's transaction, so the schema is the same at the commit and after any
// failure. (The indexes of a table's own UNIQUE or PRIMARY KEY cannot be dropped; they stay.)
class IndexesSetAside {
public:
    explicit IndexesSetAside(Db& db) : db_(db) {
        for (const Row& index :
             db.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid")) {
            if (tableIndex(jsonString(index["tbl_name"])) < 0) continue;
            db.raw().exec("DROP INDEX " + quoteIdentifier(jsonString(index["name"])));
            creates_.push_back(jsonString(index["sql"]));
        }
    }
    // A key clash among the inserted rows refuses the file here, as the row's insert did.
    void makeAgain() {
        for (const std::string& create : creates_) db_.raw().exec(create);
    }

private:
    Db& db_;
    std::vector<std::string> creates_;
};

// A file refused by the check leaves no recovery backup behind.
void discardRecovery(std::future<std::string>& recovery) {
    try {
        QFile::remove(QString::fromStdString(recovery.get()));
    } catch (...) {
        // The file's refusal is the failure to report.
    }
}

// Swaps the data for the file's, checking it as its rows go in; any refusal rolls the swap back.
// The recovery backup may still be being written: the swap waits for it only before its commit.
void swapIn(Db& db, const BackupBytes& bytes, std::future<std::string>& recovery) {
    Params keys;
    for (const std::string_view key : kComputerBoundSettingKeys) keys.push_back(std::string(key));
    const std::vector<Row> ownSettings =
        db.rows("SELECT * FROM settings WHERE key IN (" + placeholders(keys.size()) + ")", keys);

    CheckedBackup backup;
    {
        // Enforced row by row, the links make every delete and insert look up parents or children.
        // Off for the swap, they are checked once over the whole database before the commit, so a
        // row whose parent is missing still refuses the file. (The switch works only outside a
        // transaction; inside one, the checks are deferred to the same final check.)
        const bool linksOff = !db.inTransaction();
        if (linksOff) db.raw().exec("PRAGMA foreign_keys = OFF");
        struct LinksBackOn {
            Db& db;
            bool off;
            ~LinksBackOn() {
                if (off) db.raw().tryExec("PRAGMA foreign_keys = ON");
            }
        } linksBackOn{db, linksOff};
        Transaction swap(db, Transaction::Mode::Exclusive);
        if (!linksOff) db.raw().exec("PRAGMA defer_foreign_keys = ON");
        IndexesSetAside indexes(db);
        ChangeMarkSetAside marks(db);
        for (auto table = kBackupTables.rbegin(); table != kBackupTables.rend(); ++table) {
            db.exec("DELETE FROM " + quoteIdentifier(std::string(*table)));
        }
        // The further of the position read and the one an earlier restore kept, if its re-read
        // has not ended yet; 0 when the stream was never read.
        const Json readTo = db.value(
            "SELECT MAX(CAST(value AS INTEGER)) FROM sync_metadata WHERE key IN ('sync_cursor', ?) "
            "AND value <> '' AND value NOT GLOB '*[^0-9]*'",
            {kRestoredCursorKey});
        for (const char* table : {"sync_outbox", "sync_failures", "sync_metadata"}) {
            db.exec("DELETE FROM " + quoteIdentifier(table));
        }
        const std::string at = utcTimeText(now());
        const auto keep = [&](const char* key, const std::string& value) {
            db.exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES (?, ?, ?)", {key, value, at});
        };
        keep(kRestoredCursorKey, std::to_string(readTo.is_null() ? 0 : jsonInt(readTo)));
        RowInserter inserter(db);
        try {
            BackupChecker file(db, inserter);
            const bool read = bytes.readEvents(file);
            backup = checkedBackup(file, read);
        } catch (...) {
            discardRecovery(recovery);
            throw;
        }
        inserter.finish();
        // The file's picture paths name another computer's files: the pictures are written after
        // the commit and their paths set then.
        db.exec("UPDATE products SET image_path = NULL");
        indexes.makeAgain();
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
        // A file from before order times gets them as an upgrade gives them; and this computer's
        // next change comes after every row the file holds.
        fillOrderTimes(db);
        // A backup of a version before may hold allocations its rule left (beyond what a sale owes
        // after a return): every payment is spread once by this version's; one of this version
        // changes nothing.
        spreadEveryPayment(db);
        // The catalogue goes to the outbox in the swap (read through the indexes, as it always was):
        // a crash never leaves a restored shop whose catalogue the platform will not hear of. After
        // this computer's own settings are back: whether it joined the account decides what goes.
        queueCatalogueForSync(db, true);
        keep(kCatalogueBackfilledKey, "yes");
        const Json queuedTo = db.value("SELECT MAX(id) FROM sync_outbox");
        if (!queuedTo.is_null()) keep(kRestoredOutboxKey, std::to_string(jsonInt(queuedTo)));
        const std::string recoveryPath = recovery.get();
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_pre_restore_backup', ?)", {recoveryPath});
        marks.done();
        swap.commit();
    }

    if (!backup.hasPictures) return;
    const QString folder = QString::fromStdString(productImageFolder(db.path()));
    if (!QDir().mkpath(folder)) throw std::runtime_error("could not create " + folder.toStdString());
    for (const auto& [id, picture] : backup.pictures) {
        const std::string path = QDir(folder).filePath(QString::number(id) + ".jpg").toStdString();
        writeFileReplacing(path, picture);
        // An id that matches no product changes no row; its file stays written.
        db.exec("UPDATE products SET image_path = ? WHERE id = ?", {path, id});
    }
}

void restore(Db& db, const BackupBytes& bytes) {
    // A byte-order mark is no JSON text: such a file was not written by a backup.
    if (bytes.startsWith("\xEF\xBB\xBF")) throw FormatError(kInvalidFile);
    // The recovery backup reads the shop as it stands on a connection of its own while this one
    // swaps the rows (uncommitted rows are not seen by another connection).
    std::future<std::string> recovery = std::async(std::launch::async, [path = db.path()] {
        return onSnapshotReader(path, [](Db& reader) { return _writePreRestoreRecoveryBackup(reader); });
    });
    swapIn(db, bytes, recovery);
}

}  // namespace

std::string productImageFolder(const std::string& databasePath) {
    return QFileInfo(QString::fromStdString(databasePath)).absoluteDir().filePath("product-images").toStdString();
}

void restoreBackupBytes(Db& db, std::string_view bytes) { restore(db, BackupBytes::inMemory(bytes)); }

void restoreBackupFile(Db& db, const std::string& path) { restore(db, BackupBytes::inFile(path)); }

}  // namespace tpos
