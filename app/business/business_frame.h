#pragma once
// What every business operation shares: money rounding and the one tolerance, the operation's
// time texts, the audit row, repeat protection by request id, visible document numbers, the
// row payload of events, the outbox event writer and small typed reads of caller-given maps
// (with common/member_reads.h).
//
// The helpers whose names start with "_" run only inside the calling operation's transaction,
// which they take first; none opens or commits a transaction of its own.
#include <initializer_list>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "common/member_reads.h"
#include "common/money.h"
#include "common/text.h"
#include "database/sql.h"

namespace tpos {

// A user id, a customer id, a document id that may be absent (null in the database).
using OptionalId = std::optional<long long>;
using OptionalText = std::optional<std::string>;

// A computed total, quantity or balance that overflowed refuses the operation with the caller's
// message (an invalid-argument error): nothing infinite is stored or sent.
void requireFinite(double value, const char* message);

// The largest amount the books take, 2^46: above it doubles lie 1/64 apart and a third of the cent
// amounts would read back as others. Every amount, price and total a local operation stores is
// refused from here up (on its value rounded to cents) with msg::amountTooLarge; the replays of
// other devices' events, the restore and the import take what they are given.
inline constexpr double kAmountBound = 70368744177664.0;
void requireAmountInRange(double amount);

// A record's version counts its edits from 1. Every computer takes a version another sends only up
// to 2^53 (the integers every JSON reader keeps exact), so one more than any version held fits.
inline constexpr long long kLatestVersion = 1LL << 53;
// The version an edit here makes of a record (a document, one of its lines, an expense) held at
// `held`: one more. One past kLatestVersion (or from a version no computer holds) would be refused
// by every other computer, so the edit is refused (BadState, msg::versionLimitReached).
long long nextSyncVersion(long long held);

// Time texts of one operation. The operation reads the clock once for its time text, the local
// time of the clock documents are dated by (database/order_clock.h); the milliseconds reference
// (the tail of "R-", "PR-", "CP-", ... numbers) is a second reading.
std::string operationTimeText(Db& db);
// A replayed change's own time where it states one, else operationTimeText, read only then.
std::string statedOrOperationTime(Db& db, const std::optional<std::string>& stated);
std::string millisReference();
// A document's number of that form, unique in its column: the prefix and the milliseconds
// reference or, where that is taken (two documents in one millisecond, the clock set back onto
// numbers used, another computer's document heard), the next free millisecond's. Read inside the
// transaction that writes the document. `table` and `column` are fixed names of this code.
std::string freeClockNumber(Db& db, const std::string& prefix, const char* table, const char* column);

// The two times of an operation that changes stock or costs, from one reading of the clock: its
// local time text, which its rows keep and people see, and its order time (database/order_clock.h),
// which places it among the shop's changes on every computer.
struct OperationTimes {
    std::string local;
    std::string order;
};
OperationTimes _operationTimes(Db& db);

// The member as an integer id; a value that is no integer is a TypeError.
long long requiredId(const Json& value, const char* what);

// The product of a document line: product_id, else id (an integer, else a TypeError).
long long lineProductId(const Json& line);

// What a sale or purchase line reads of its product, each value as stored. The document keeps
// quantity and the prices current as its earlier lines change them.
struct LineProduct {
    Json name;
    Json quantity;
    Json salePrice;
    Json wholesalePrice;
    Json costPrice;
    Json saleFactor;
    Json purchaseFactor;
    Json warehouseId;
    Json syncUuid;
};
// The products of the lines by id, read in one query; only active ones when asked.
std::unordered_map<long long, LineProduct> readLineProducts(Db& db, const std::vector<Json>& lines, bool activeOnly);

// One audit_log row. Old and new values are stored as their JSON text; null stays null.
void _audit(Db& db, OptionalId userId, const std::string& action, const std::string& entityType,
            long long entityId, const OptionalText& reference, const Json& oldValues, const Json& newValues,
            const std::string& timeText, const OptionalText& source = std::nullopt);

// The stored result of an earlier request with this id, or null. A missing id, or one of only
// white space, is no id.
Json _idempotentResult(Db& db, const OptionalText& requestId);
void _saveIdempotentResult(Db& db, const OptionalText& requestId, const std::string& action,
                           const std::string& entityType, long long entityId, const Json& result,
                           const std::string& timeText);

// An event whose effects carry no id of their own (a stock adjustment, a money event that moves
// no cash) is remembered as posted by its id among the request ids, which backups carry with the
// books: a second delivery, or this device's own event read again after a restore, finds it.
// (A sale or purchase deleted here is remembered there too: business/deleted_documents.h.)
bool _eventPosted(Db& db, const std::string& eventId);
void _recordEventPosted(Db& db, const std::string& eventId, const std::string& entityType, long long entityId,
                        const std::string& timeText);

// The next free visible number of "sales" or "purchases": the largest id plus 1, skipping
// numbers already taken. Any other table name is refused.
std::string _nextVisibleNumber(Db& db, const std::string& table);

// A copy of the row without these members.
Json withoutKeys(const Json& row, std::initializer_list<const char*> keys);

// A stored document row as it travels in an event: local ids, the local sync state and the cost
// a purchase line replaced here removed.
Json _financialRowPayload(const Json& row);

// The event of a stored document: a new event id, the document's sync id as aggregate_uuid, the
// given members in their order, then the document row under documentKey and its lines as "items"
// (rows as stored, whether read back or answered by the statement that wrote them).
Json documentEventPayload(const Row& document, std::initializer_list<std::pair<const char*, Json>> members,
                          const char* documentKey, const std::vector<Row>& lines);
// The same under a given event id: a sale or purchase stores the id of the event of its version.
Json documentEventPayload(const Json& eventId, const Row& document,
                          std::initializer_list<std::pair<const char*, Json>> members, const char* documentKey,
                          const std::vector<Row>& lines);

// A line of an edited sale or purchase as the pairing below reads it.
struct SentLine {
    long long productId = 0;
    std::optional<double> factor;  // the line's unit: it keeps only a held line of that factor; none: any
    OptionalId heldId;             // the id of the stored line it came from, when it names one
};
// Which stored line each new line of an edited sale or purchase keeps (an index into held, whose
// rows have id, product_id and conversion_factor), or none for a new line. First every line that
// names a held line keeps it, when that line is of its product and factor and no other line named
// it; then each other line keeps the first held line of its product (and factor) not kept yet, in
// the order of appearance. A kept line keeps its row and its sync id, which returns made on other
// computers point to: a line keeps the row it came from, whatever was removed before it.
std::vector<std::optional<size_t>> _linesKeptByProduct(const std::vector<Row>& held, const std::vector<SentLine>& sent);
// Deletes the held lines that no new line keeps; table is "sale_items" or "purchase_items".
void _deleteLinesNotKept(Db& db, const std::string& table, const std::vector<Row>& held,
                         const std::vector<std::optional<size_t>>& kept);

// The event of a deleted sale or purchase: its sync id, number and the times of the deletion, and
// the version it deleted (its sync version and the id of the event that posted it, none for a
// version an earlier release posted), so a computer that holds an edit the deletion had not heard
// of can say that its edit gave way.
Json deletedDocumentPayload(const Json& document, const OperationTimes& times);

// One cash_entries row (type "قبض" in, "صرف" out; see database/cash_entry_words.h for the fixed words).
void insertCashEntry(Db& db, const std::string& type, const std::string& category, double amount,
                     const OptionalText& description, const OptionalText& reference, const std::string& timeText);

// Queues an event (base version 0, entity id = the payload's event_uuid, operation "event"). Every
// event carries an order time: one without gets the next (its member "order_time", last).
void queueEvent(Db& db, const std::string& entityType, const Json& payload, const std::string& timeText);

// Updates the row with this id from the members of values that are columns of the table. The
// table name comes from the program; member names are checked against its columns.
void updateRow(Db& db, const std::string& table, const Json& values, long long id);
// The same, answering the row as stored afterwards.
Row updateRowReturning(Db& db, const std::string& table, const Json& values, long long id);

}  // namespace tpos
