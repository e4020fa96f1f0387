#include "server/platform_store.h"

#include <QFileInfo>

#include <stdexcept>

namespace tpos::platform {
namespace {

// Must equal the last step in openPlatformDatabase: a step added without raising it would not run
// on files already at this number.
constexpr int kSchemaVersion = 2;

// Plain CREATE TABLE without IF NOT EXISTS, so this may run only while the file's version is still
// 0.
constexpr const char* kSchema = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  phone TEXT NOT NULL UNIQUE,
  store_name TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE members (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'employee')),
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'disabled')),
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (account_id, name)
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_key TEXT NOT NULL,
  platform TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (account_id, device_key)
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  access_hash TEXT NOT NULL UNIQUE,
  refresh_hash TEXT NOT NULL UNIQUE,
  spent_refresh_hash TEXT,
  access_expires_ms INTEGER NOT NULL,
  refresh_expires_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX sessions_device ON sessions(device_id);
CREATE INDEX sessions_member ON sessions(member_id);
CREATE INDEX sessions_spent ON sessions(spent_refresh_hash);
)sql";

// Failed sign-ins; the key is the SHA-256 of what is counted (a phone and member, or a client).
constexpr const char* kSignInFailures = R"sql(
CREATE TABLE sign_in_failures (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  window_start_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL
);
CREATE INDEX sign_in_failures_last ON sign_in_failures(last_ms);
)sql";

}  // namespace

std::unique_ptr<Db> openPlatformDatabase(const std::string& path, bool createEmpty) {
    // A file cut to nothing would otherwise start as a platform without accounts.
    const QFileInfo file(QString::fromStdString(path));
    if (!path.empty() && !createEmpty && file.exists() && file.size() == 0) {
        throw std::runtime_error("the platform database " + path +
                                 " is empty; start with --create to begin a new platform in it");
    }
    auto db = std::make_unique<Db>(path.empty() ? std::string(":memory:") : path);
    // SQLite normally starts a connection with foreign keys off; the ON DELETE CASCADE clauses
    // would then do nothing.
    db->script("PRAGMA foreign_keys = ON");
    if (!path.empty()) db->script("PRAGMA journal_mode = WAL");
    const int version = db->userVersion();
    if (version > kSchemaVersion) {
        throw std::runtime_error("the platform database " + path + " was written by a newer version");
    }
    if (version < kSchemaVersion) {
        Transaction tx(*db, Transaction::Mode::Exclusive);
        // A new file reads as version 0 and gets both scripts; one at version 1 gets only the
        // failure table.
        if (version < 1) db->script(kSchema);
        if (version < 2) db->script(kSignInFailures);
        db->setUserVersion(kSchemaVersion);
        tx.commit();
    }
    return db;
}

}  // namespace tpos::platform
