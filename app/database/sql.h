#pragma once
// A thin layer over the one SQLite connection: cached prepared statements, rows as ordered
// JSON in column order, values always bound as parameters, and a transaction guard.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tpos {

using Params = std::vector<Json>;

class Db {
public:
    // ReadOnly: a reader beside the shop's own connection (a backup's), which never writes.
    enum class Access { ReadWrite, ReadOnly };
    explicit Db(const std::string& path, Access access = Access::ReadWrite);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    SQLite::Database& raw() { return db_; }
    const std::string& path() const { return path_; }

    // A prepared statement for this SQL text, reset and with its bindings cleared. The
    // statement is owned by the cache: use it completely before the next call with the same text.
    SQLite::Statement& prepare(const std::string& sql);

    // Every row of the query, each a JSON object in column order.
    std::vector<Row> rows(const std::string& sql, const Params& params = {});
    std::optional<Row> row(const std::string& sql, const Params& params = {});
    // The first column of the first row, or null when there is no row.
    Json value(const std::string& sql, const Params& params = {});
    // Runs one statement; returns the number of rows it changed.
    int exec(const std::string& sql, const Params& params = {});
    // Hands each row of the query to onRow(SQLite::Statement&) as it is stepped, without making
    // JSON rows: for the few columns a hot path needs.
    template <class F>
    void forEach(const std::string& sql, const Params& params, F&& onRow);
    // Runs a script of several statements with no parameters (schema work).
    void script(const std::string& sql);
    long long lastInsertId() const { return db_.getLastInsertRowid(); }
    bool inTransaction() const;

    // The table's column names in order (PRAGMA table_info), cached until the schema changes.
    std::vector<std::string> columns(const std::string& table);
    bool hasTable(const std::string& table);

    // Inserts the members of values whose names are columns of the table. The table name must
    // come from the program; member names from elsewhere are checked against the columns.
    long long insert(const std::string& table, const Row& values);
    // The same, answering the row as stored (defaults filled, column types applied), in column order.
    Row insertReturning(const std::string& table, const Row& values);

    int userVersion();
    void setUserVersion(int version);
    // Drops cached statements and column lists (after schema changes or a restore).
    void forgetCache();

    // The write-ahead log: frames written to it since the last checkpoint, as SQLite tells after
    // each commit. A log that reaches kWalCheckpointFrames is copied into the file at that
    // commit; below that the owner of the connection checkpoints when it is idle.
    static constexpr int kWalCheckpointFrames = 8192;
    int walFrames() const { return walFrames_; }
    // Copies the whole log into the database file and empties it, so that the file alone holds
    // every committed change: whatever copies or replaces the file calls this first. Outside a
    // transaction; fails when another connection's reader keeps a part of the log in use.
    void checkpoint();
    // Copies what it can without waiting for anyone (the idle checkpoint).
    void checkpointPassive();

private:
    std::pair<std::string, Params> insertStatement(const std::string& table, const Row& values);
    static int onWalCommit(void* self, ::sqlite3* handle, const char* name, int frames);

    std::string path_;
    SQLite::Database db_;
    int walFrames_ = 0;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
    std::unordered_map<std::string, std::vector<std::string>> columns_;
};

Json columnValue(const SQLite::Column& column);
// The column's value appended as JSON text, as jsonText writes its columnValue, without building
// the value (for writers of many rows).
void appendColumnJson(std::string& out, const SQLite::Column& column);
void bindValue(SQLite::Statement& statement, int index, const Json& value);
// The same, with a text bound where it stands instead of copied: the value must stay unchanged
// until the statement has run (for binders of many rows).
void bindValueKept(SQLite::Statement& statement, int index, const Json& value);
void bindAll(SQLite::Statement& statement, const Params& params);

template <class F>
void Db::forEach(const std::string& sql, const Params& params, F&& onRow) {
    SQLite::Statement& st = prepare(sql);
    struct Reset {
        SQLite::Statement& st;
        ~Reset() { st.tryReset(); }  // no read lock or step result outlives the call
    } reset{st};
    bindAll(st, params);
    while (st.executeStep()) onRow(st);
}

// BEGIN on construction, ROLLBACK on destruction unless committed. When a transaction is already
// open on the connection the guard does nothing: the work joins the outer transaction, which
// alone commits or rolls back.
class Transaction {
public:
    enum class Mode { Deferred, Immediate, Exclusive };
    explicit Transaction(Db& db, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    bool ownsTransaction() const { return owns_; }
    Db& db() { return db_; }

private:
    Db& db_;
    bool owns_ = false;
    bool done_ = false;
};

// Quotes an identifier the program itself chose (table or column name).
std::string quoteIdentifier(const std::string& name);

// "?, ?, ?": the placeholders of an IN list of n values (n > 0).
std::string placeholders(size_t n);

}  // namespace tpos
