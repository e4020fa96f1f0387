#pragma once
// What changed in the rows the till keeps in memory, seen on the one connection itself. Every
// write to a product, its price layers, its purchase lines (the last cost), a customer, or the
// settings `purchase_draft` and `active_warehouse_id` is recorded against the mark, by triggers
// that live in the connection's temporary schema: every writer is covered (business operations,
// the synchroniser's replays, the product editor) without telling anyone, and a rolled-back write
// takes its record back with it. Nothing of the file changes.
//
// A bulk rewrite (a restore, a workbook import, a section emptied) sets the triggers aside for
// its transaction, so each row costs nothing and emptying a table keeps SQLite's fast path, and
// then counts as "everything changed". So does a commit made through another connection (the
// data version moved). A reader keeps the mark it last read and asks what changed since.
#include <vector>

#include "database/sql.h"

namespace tpos {

struct ChangeSet {
    long long mark = 0;  // the mark now: the next read asks from here
    bool everything = false;  // read everything again; the lists below are then empty
    std::vector<long long> products;   // ascending
    std::vector<long long> customers;  // ascending
    bool purchaseDraft = false;
};

// Creates the mark and its triggers on the tables present (after the schema is created or
// upgraded, outside a transaction). Idempotent.
void installChangeMark(Db& db);

// The mark now: a reader that reads its rows in the same job, after this call, starts from it.
long long currentChangeMark(Db& db);

// What changed since the mark `since` was read, and the mark to read from next. More than
// `limit` products changed counts as everything: reading them one by one would cost more than
// reading all.
ChangeSet changesSince(Db& db, long long since, size_t limit);

// Everything changed from now on, without recording any row.
void markEverythingChanged(Db& db);

// For a bulk rewrite inside a transaction: the triggers are dropped at construction; done()
// marks everything changed and puts them back, both inside the transaction, so a rollback
// brings the triggers back as they were.
class ChangeMarkSetAside {
public:
    explicit ChangeMarkSetAside(Db& db);
    ChangeMarkSetAside(const ChangeMarkSetAside&) = delete;
    ChangeMarkSetAside& operator=(const ChangeMarkSetAside&) = delete;
    void done();

private:
    Db& db_;
};

}  // namespace tpos
