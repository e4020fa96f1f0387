#pragma once
// The synchroniser's work on the shop database, as synchronous functions on the open connection
// (SyncService runs them on the database thread; tests call them directly): its metadata, the
// counts of its status, the push half (due batch, request text, the platform's verdicts, retry
// times) and the pull half (a page of remote changes, each applied on its own, and the parked
// failures).
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "database/order_clock.h"
#include "database/sql.h"

namespace tpos {

// ---- metadata and counts ----

// The value of a sync_metadata key, or none.
std::optional<std::string> _metadata(Db& db, const std::string& key);
// Writes a key (replacing its row) with the present moment in UTC.
void _setMetadata(Db& db, const std::string& key, const std::string& value);
// The pull cursor: sync_cursor as a decimal integer, 0 when missing or not one.
long long _cursor(Db& db);

// A computer whose changes stated order times further ahead of the time the platform received them
// than kClockAheadNotice (database/order_clock.h): its device id and by how much, in whole minutes.
struct ClockAhead {
    std::string device;
    long long minutes = 0;
    bool operator==(const ClockAhead&) const = default;
};

struct SyncCounts {
    long long pending = 0;    // outbox rows "pending", "failed" or "conflict"
    long long failures = 0;   // parked pulled changes
    long long conflicts = 0;  // outbox rows "conflict"
    std::optional<std::string> conflictCode;  // the error of the oldest of them
    std::optional<ClockAhead> clockAhead;
    std::optional<long long> ownClockOffMinutes;  // this computer's clock off the platform's, past the notice
    std::vector<std::string> notes;  // what applying others' changes says once (database/sync_notes.h)
};
SyncCounts syncCounts(Db& db);
long long _pendingCount(Db& db);

// ---- push ----

// Outbox rows sent per request and requests per pass.
inline constexpr int kPushBatchSize = 100;
inline constexpr int kPushBatchesPerPass = 40;

// The error of an outbox row set aside because no push request could carry it.
inline constexpr const char* kTooLargeCode = "PAYLOAD_TOO_LARGE";

// The rows due now ("pending" or "failed" whose next attempt is empty or not later than the
// present UTC time text), oldest first, at most kPushBatchSize and no more than a request body of
// bodyBytes carries, all columns. A due row that alone would make a bigger body is set aside on
// the way: "conflict" with kTooLargeCode, never sent again, so the rows after it go on.
std::vector<Row> dueOutboxBatch(Db& db, size_t bodyBytes);

// The push request's body: each row's stored payload text goes out as it is, never re-encoded,
// so the platform receives the very bytes whose digest the row holds.
std::string pushRequestText(const std::vector<Row>& batch);

// Applies the platform's verdicts on a sent batch in one transaction: an applied row leaves the
// outbox (a row kind also takes the platform's version and "synced"), a conflict is rebased on
// the platform's version (or dropped when the record was deleted there, or when a row a restore
// queued meets a newer version there), anything else is a refusal retried later. Returns the
// number of outbox rows changed.
// The times the platform received the changes raise this computer's order clock; its own rows of
// changes that stated later times take those times (moved: set when any row moved).
int applyPushResults(Db& db, const std::vector<Row>& batch, const Json& answer, bool* moved = nullptr);

// A refusal: "failed", one more attempt, the code (else "SYNC_REJECTED") and the next attempt
// after 1, 2, 5, 15, 30 and then 60 minutes.
void _markRetry(Db& db, const Row& row, const std::optional<std::string>& code);

// ---- pull ----

// Posts a document or money event made on another device ("sale", "customer_payment", ...) inside
// the caller's transaction, from the pulled change that carries it; false for an entity type that
// is no event. reread: the change is read again after a restore, and the restored file may hold
// what it posted, or hold it as deleted; own: it is this computer's own change, so read again. The
// business operations provide it (applyRemoteEvent), and the start-up hands it over before the
// first pass; until then a pull applies nothing.
using RemoteEventReplay = bool (*)(Db& db, const std::string& entityType, const Json& change, bool own,
                                   bool reread);
void useRemoteEventReplay(RemoteEventReplay replay);
// Moves the rows this computer holds of changes to the times the platform received them, when
// they stand after them (business/event_times.h); handed over at start-up like the replay. Without
// it this computer's own rows keep the times they state.
using ChangeRetiming = bool (*)(Db& db, const std::vector<ReceivedChange>& changes);
void useChangeRetiming(ChangeRetiming retime);

inline constexpr int kPullPageSize = 200;
inline constexpr int kPullPagesPerPass = 40;

// Applies one pulled page: every change in a savepoint of its own (a failing change is rolled
// back alone and parked in sync_failures; a change that applies clears the failure parked for
// its record or event), then stores the page's cursor, all in one transaction. Returns the new
// cursor. An item that is not a JSON object fails the page before anything is written.
// After a restore (kRestoredCursorKey), every change is read as one the restored file may hold, and
// a page that starts before the position kept takes this device's own changes like another's; the
// key goes once a page reaches the stream's end.
long long applyPulledPage(Db& db, const Json& answer, long long cursor, const std::optional<std::string>& deviceId);

// One change, inside the caller's transaction: changes made by this device are ignored (unless
// ownAsOthers, after a restore); events go to their replay (reread: after a restore); rows are
// written by version; anything else is ignored. The order time a change carries raises this
// computer's order clock (a pulled page raises it once, to its latest). A change of another
// computer timed further ahead of this computer's clock than kClockAheadNotice, and ahead of every
// order time held here by as much (so not a change that only follows one heard before), names its
// computer for the status, once; nothing is refused for it. A later change of that computer
// within the notice's reach takes the notice back.
void _applyRemote(Db& db, const Json& change, const std::optional<std::string>& deviceId, bool ownAsOthers = false,
                  bool reread = false);
void _applyRemoteStoreSetting(Db& db, const Json& change);
// Parks a change that could not be applied (one row per record or event, the latest failure).
void _recordFailure(Db& db, const Json& change, const std::string& failure);

// The re-reading of the stream for order times stored after the platform received their changes
// (left by a version before this one: a clock once ahead, an older computer in another zone): none
// when there is nothing to re-read, else the cursor it has come to.
std::optional<long long> orderMendCursor(Db& db);
// One page of that re-reading: the rows of each change held here take the earlier of their order
// time and the change's receipt (read again from the stream), and stock, costs and prices follow.
// Once a page reaches `upTo` (the pull's cursor) or the stream's end, the re-reading ends and this
// computer's order clock comes down to the latest order time heard. Returns the cursor reached.
long long mendOrderTimesPage(Db& db, const Json& answer, long long cursor, long long upTo);

// Tries every parked change again, oldest in the stream first; returns how many applied. This
// device's own changes are parked only when read after a restore, and are tried again as such.
int retryParkedChanges(Db& db, const std::optional<std::string>& deviceId);

}  // namespace tpos
