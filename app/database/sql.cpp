/*
 * Runs SQL on one SQLite connection: the text finds its prepared statement in a cache, JSON
 * parameters are bound by their type, and result columns come back as JSON. Statements are shared
 * by text, so running the same text again while its rows are still being stepped would reset the
 * outer use. Transaction asks the connection whether one is open and then either owns a new one or
 * joins it. A hook after each write-ahead log commit keeps the frame count that decides when the
 * log is copied into the file.
 */
#include "database/sql.h"

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>
#include <charconv>
#include <stdexcept>

namespace tpos {

Db::Db(const std::string& path, Access access)
    : path_(path),
      db_(path, (access == Access::ReadOnly ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) |
                    SQLite::OPEN_FULLMUTEX) {
    // A statement that meets another connection's lock retries for up to five seconds before it
    // fails as busy.
    db_.setBusyTimeout(5000);
    // Takes the place of SQLite's own checkpoint after every thousandth frame, which would fall
    // on the commit of whichever sale happens to cross it.
    sqlite3_wal_hook(db_.getHandle(), &Db::onWalCommit, this);
}

// SQLite calls this after a commit in write-ahead log mode; frames is the log's present length,
// not what this commit added.
int Db::onWalCommit(void* self, ::sqlite3* handle, const char* name, int frames) {
    auto* db = static_cast<Db*>(self);
    db->walFrames_ = frames;
    if (frames >= kWalCheckpointFrames) {
        // A log this long means the idle checkpoint has not had its turn: copy it now, with
        // the commit already done, rather than let the log grow without end.
        sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // If a reader kept part of the log from being copied, the next commit reports the real
        // length and the copy is tried again.
        db->walFrames_ = 0;
    }
    // Another code would make the committing statement report an error although its changes are
    // already stored.
    return SQLITE_OK;
}

// Waits for readers and writers within the busy timeout, then throws if the log could not be
// emptied. The result code decides; the two frame counts are not used.
void Db::checkpoint() {
    int logFrames = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_.getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied);
    if (rc != SQLITE_OK) throw SQLite::Exception(db_.getHandle(), rc);
    walFrames_ = 0;
}

// The result is ignored because a partial copy loses nothing: the frames left over stay in the log
// for a later checkpoint.
void Db::checkpointPassive() {
    sqlite3_wal_checkpoint_v2(db_.getHandle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    walFrames_ = 0;
}

// The reference stays valid until forgetCache. Clearing the bindings matters because a parameter
// not bound this time would otherwise keep the value of the previous use.
SQLite::Statement& Db::prepare(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        it = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql)).first;
    } else {
        // The result code of a reset repeats the last step's error, which belonged to the
        // operation that caused it: it is not raised again here.
        it->second->tryReset();
        it->second->clearBindings();
    }
    return *it->second;
}

namespace {

// Resets a cached statement when the call that used it ends, by return or by throw, so that
// it holds no read lock and no step result past that call.
class ResetOnExit {
public:
    explicit ResetOnExit(SQLite::Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.tryReset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    SQLite::Statement& statement_;
};

}  // namespace

// Columns are stored by name, so two with the same name leave one member holding the later value:
// SELECT a.id, b.id gives only b's id unless one is renamed with AS.
std::vector<Row> Db::rows(const std::string& sql, const Params& params) {
    SQLite::Statement& st = prepare(sql);
    const ResetOnExit resetOnExit(st);
    bindAll(st, params);
    std::vector<Row> out;
    const int n = st.getColumnCount();
    while (st.executeStep()) {
        Row r = Row::object();
        for (int i = 0; i < n; ++i) r[st.getColumnName(i)] = columnValue(st.getColumn(i));
        out.push_back(std::move(r));
    }
    return out;
}

// Steps once and ignores further rows, so a query that can match several needs its own ORDER BY to
// make the choice certain.
std::optional<Row> Db::row(const std::string& sql, const Params& params) {
    SQLite::Statement& st = prepare(sql);
    const ResetOnExit resetOnExit(st);
    bindAll(st, params);
    std::optional<Row> out;
    if (st.executeStep()) {
        Row r = Row::object();
        const int n = st.getColumnCount();
        for (int i = 0; i < n; ++i) r[st.getColumnName(i)] = columnValue(st.getColumn(i));
        out = std::move(r);
    }
    return out;
}

// No row and a NULL in the first column both give null.
Json Db::value(const std::string& sql, const Params& params) {
    SQLite::Statement& st = prepare(sql);
    const ResetOnExit resetOnExit(st);
    bindAll(st, params);
    Json out;
    if (st.executeStep()) out = columnValue(st.getColumn(0));
    return out;
}

// For statements that return no rows: SQLiteCpp throws when exec meets a result row, so a SELECT
// or a RETURNING clause goes through row or rows.
int Db::exec(const std::string& sql, const Params& params) {
    SQLite::Statement& st = prepare(sql);
    const ResetOnExit resetOnExit(st);
    bindAll(st, params);
    return st.exec();
}

void Db::script(const std::string& sql) {
    db_.exec(sql);
    // The script may have changed tables, so cached column lists could be out of date. References
    // obtained from prepare end here.
    forgetCache();
}

// Asks SQLite rather than keeping a flag, because some errors make SQLite roll back the
// transaction by itself.
bool Db::inTransaction() const { return sqlite3_get_autocommit(db_.getHandle()) == 0; }

std::vector<std::string> Db::columns(const std::string& table) {
    auto it = columns_.find(table);
    if (it != columns_.end()) return it->second;
    std::vector<std::string> names;
    SQLite::Statement st(db_, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.executeStep()) names.push_back(st.getColumn(0).getString());
    // An unknown table gives an empty list, which is not cached, so a table created later is
    // found.
    if (!names.empty()) columns_[table] = names;
    return names;
}

bool Db::hasTable(const std::string& table) {
    SQLite::Statement st(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, table);
    return st.executeStep();
}

// Walks the table's columns rather than the members, so unknown members are dropped and the names
// in the SQL come from the schema. For columns id, name, qty and values {qty, foo, name}, it
// writes ("name", "qty") VALUES (?, ?) with the parameters in that order.
std::pair<std::string, Params> Db::insertStatement(const std::string& table, const Row& values) {
    const std::vector<std::string> cols = columns(table);
    if (cols.empty()) throw std::runtime_error("no such table: " + table);
    std::string names;
    std::string marks;
    Params params;
    for (const std::string& c : cols) {
        auto it = values.find(c);
        if (it == values.end()) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoteIdentifier(c);
        marks += '?';
        params.push_back(*it);
    }
    std::string sql = names.empty() ? "INSERT INTO " + quoteIdentifier(table) + " DEFAULT VALUES"
                                    : "INSERT INTO " + quoteIdentifier(table) + " (" + names + ") VALUES (" + marks + ")";
    return {std::move(sql), std::move(params)};
}

long long Db::insert(const std::string& table, const Row& values) {
    const auto [sql, params] = insertStatement(table, values);
    exec(sql, params);
    return lastInsertId();
}

Row Db::insertReturning(const std::string& table, const Row& values) {
    const auto [sql, params] = insertStatement(table, values);
    // One step is enough: SQLite makes all of the statement's changes before it returns the first
    // RETURNING row.
    auto stored = row(sql + " RETURNING *", params);
    if (!stored) throw std::runtime_error("no row inserted into " + table);
    return std::move(*stored);
}

int Db::userVersion() { return db_.execAndGet("PRAGMA user_version").getInt(); }

void Db::setUserVersion(int version) { db_.exec("PRAGMA user_version = " + std::to_string(version)); }

void Db::forgetCache() {
    statements_.clear();
    columns_.clear();
}

// A blob becomes a string of its raw bytes, so binding that value again stores text, not a blob.
Json columnValue(const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_INTEGER:
            return Json(static_cast<long long>(column.getInt64()));
        case SQLITE_FLOAT:
            return Json(column.getDouble());
        case SQLITE_TEXT:
            return Json(column.getString());
        case SQLITE_BLOB:
            return Json(column.getString());
        default:
            return Json(nullptr);
    }
}

void appendColumnJson(std::string& out, const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_INTEGER: {
            char digits[24];
            // The longest 64-bit integer takes 20 characters with its sign, so the 24 always
            // suffice.
            const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(column.getInt64())).ptr;
            out.append(digits, end);
            break;
        }
        case SQLITE_FLOAT:
            appendJsonReal(out, column.getDouble());
            break;
        case SQLITE_NULL:
            out += "null";
            break;
        default:
            // Text and blobs both come here. The length is taken from the column, so a zero byte
            // inside does not cut the value short.
            appendJsonString(out, std::string_view(static_cast<const char*>(column.getBlob()),
                                                   static_cast<size_t>(column.getBytes())));
            break;
    }
}

namespace {

// Text is copied by SQLite, or only pointed at when the value outlives the statement's next step.
template <bool kCopied>
void bindAs(SQLite::Statement& st, int index, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            st.bind(index);
            break;
        case Json::value_t::boolean:
            st.bind(index, v.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            st.bind(index, static_cast<int64_t>(v.get<long long>()));
            break;
        case Json::value_t::number_unsigned:
            st.bind(index, static_cast<int64_t>(v.get<unsigned long long>()));
            break;
        case Json::value_t::number_float:
            st.bind(index, v.get<double>());
            break;
        case Json::value_t::string:
            if constexpr (kCopied) {
                st.bind(index, v.get_ref<const std::string&>());
            } else {
                // SQLite keeps only a pointer to the string, which must stay in place and
                // unchanged until the statement has run.
                st.bindNoCopy(index, v.get_ref<const std::string&>());
            }
            break;
        default:
            // Arrays and objects are stored as their JSON text. This bind copies in both variants,
            // since the text is made here and does not outlive the call.
            st.bind(index, jsonText(v));
            break;
    }
}

}  // namespace

void bindValue(SQLite::Statement& st, int index, const Json& v) { bindAs<true>(st, index, v); }

void bindValueKept(SQLite::Statement& st, int index, const Json& v) { bindAs<false>(st, index, v); }

void bindAll(SQLite::Statement& st, const Params& params) {
    // SQLite numbers parameters from 1. A parameter beyond the list stays NULL, as prepare cleared
    // it; a value beyond the statement's parameters throws.
    for (size_t i = 0; i < params.size(); ++i) bindValue(st, static_cast<int>(i + 1), params[i]);
}

Transaction::Transaction(Db& db, Mode mode) : db_(db) {
    // When joining, the requested mode has no effect: the outer transaction keeps the lock it
    // already has.
    if (db_.inTransaction()) return;
    const char* sql = mode == Mode::Exclusive ? "BEGIN EXCLUSIVE" : mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN";
    db_.raw().exec(sql);
    owns_ = true;
}

// A joined guard left without commit rolls nothing back, so the error must reach the outer owner
// for the work to be undone.
Transaction::~Transaction() {
    if (owns_ && !done_) {
        try {
            db_.raw().exec("ROLLBACK");
        } catch (...) {
            // A failed statement may already have ended the transaction.
        }
    }
}

void Transaction::commit() {
    if (owns_ && !done_) {
        // If COMMIT throws, done_ stays false and the destructor tries the rollback.
        db_.raw().exec("COMMIT");
    }
    done_ = true;
}

std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

}  // namespace tpos
