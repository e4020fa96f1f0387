#pragma once
// The shop's one order of time. Every change a computer posts carries an order time, UTC to the
// microsecond, that every computer compares alike: the later of this computer's clock and the
// latest order time it holds, plus a step (a hybrid logical clock). So a change comes after
// everything its computer had heard of, whatever its clock or its zone says. The latest order
// time held is a computer-bound setting (never in a backup, kept through a restore), raised in the
// transaction of every local operation and every change applied here.
//
// No clock is trusted beyond what the platform saw. Each computer reads its own clock against the
// platform's (every answer of the platform carries its time) and stamps its changes with its clock
// so corrected; a wall clock set by hand while the program runs is noticed against a clock that
// only runs on, and moves no order time. And a change never stands after the platform received it:
// every computer takes the earlier of the order time a change states and its time of receipt.
//
// An order time stands beside a document's own local time and never replaces it: people see
// their own computer's dates.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

inline constexpr const char* kOrderClockKey = "order_clock";
// The latest order time this computer heard of: others' changes as placed here, and the times the
// platform received its own. The order clock never goes below it.
inline constexpr const char* kOrderHeardKey = "order_heard";
// This computer's clock against the platform's, as last read (computer-bound).
inline constexpr const char* kPlatformClockKey = "platform_clock";
// sync_metadata: where the re-reading of the shop's stream for order times stored after their
// receipt has come to (an upgrade and a restore start it at 0), and the latest order time it found.
inline constexpr const char* kOrderMendCursorKey = "order_mend_cursor";
inline constexpr const char* kOrderMendHeardKey = "order_mend_heard";
// sync_metadata: an order time a restored or upgraded file held ahead of this computer's clock
// (the key, after this prefix) and the time its rows were brought back to (the value); and the
// latest order time such a file raised the order clock to, while it stays raised.
inline constexpr const char* kOrderBackPrefix = "order_back:";
inline constexpr const char* kOrderRaisedKey = "order_raised";

// A heard order time this far ahead of its time of receipt is said in the sync status; a computer
// whose own clock is this far off the platform's says so too.
inline constexpr std::chrono::minutes kClockAheadNotice{5};

// The order time of an operation whose own clock reading is `clock`, stored as the latest held:
// the later of the clock corrected by the platform's and the latest order time held, plus a step.
std::string nextOrderTime(Db& db, TimePoint clock);
// The latest order time held here; none before the first.
std::optional<TimePoint> latestOrderTime(Db& db);
// Raises the latest order time held, and the latest heard, to one heard, when it is later; a text
// that is no order time changes nothing. False for such a text.
bool heardOrderTime(Db& db, const std::string& orderTime);
// Brings the latest order time held down to the latest heard, or to the latest this computer's
// changes still waiting to be sent state, whichever is later (after its own changes took the
// platform's times of receipt).
void lowerOrderClock(Db& db);

// This computer's clock (its reading `wall`) corrected by the platform's, as last read. Before any
// answer of the platform: the wall clock. A wall clock changed by hand since the last reading in
// this run is not followed: the corrected clock runs on from that reading.
TimePoint correctedClock(Db& db, TimePoint wall);
// The clock whose local time dates what this computer posts (documents, business dates, the cash
// day): the corrected clock once this run has read the platform's; before, this computer's own
// clock, a hand change caught in this run not followed. An offset read by an earlier run is not
// taken: the clock may have been set right since. Only reads (the order times and the
// synchroniser mark a run's start).
TimePoint documentClock(Db& db, TimePoint wall);
// The same for what has no database at hand (a screen's "today"), by the entry this process last
// read or wrote; the wall clock before any.
TimePoint documentNow();
// Takes the platform's clock from an answer and keeps the difference to this computer's wall
// clock, as NTP does: the platform read its time between the request going out and the answer
// coming in, so a wall clock within that window is kept as it is, and one outside it is set to its
// middle. Of a run's readings the narrowest window is kept, unless a later reading shows it wrong.
void readPlatformClock(Db& db, const PlatformReading& reading);
// How far this computer's clock is off the platform's (ahead when positive), once this run has read
// the platform's clock; none before, whatever an earlier run read.
std::optional<std::chrono::microseconds> ownClockOffset(Db& db);

// The order time of a local time text from before order times, or from a computer still on an
// earlier version: the text read in this computer's zone. A text that is no readable local time
// gives the earliest order time: such a row stands before everything.
std::string orderTimeOfLocal(const std::string& localTime);

// Gives every stored row without an order time the order time of its local time, then takes the
// file's order times as takeFileOrderTimes does (an upgrade, a restored file).
void fillOrderTimes(Db& db);
// After a restore or an upgrade nothing made here stands before a row the file holds. The order
// clock is raised to the latest order time the file holds (versions included), and every row that
// stands after this computer's corrected clock, unless a change still waiting to be sent states its
// time, is brought back to just after that clock, in its order among them (the rest keep their
// order too, so no stock, cost or price moves): once this computer's next changes take their times
// of receipt, none falls behind such a row. A row of a change another computer sends is put back
// to its own time, bounded by its receipt, when that change is met in the stream (the times brought
// back are kept in sync_metadata for that). A raise past the corrected clock by more than
// kClockAheadNotice is noted (kOrderRaisedKey) until the order clock comes down again.
void takeFileOrderTimes(Db& db);
// The order times brought back so, each with the time its rows took; forgets those put back.
std::map<std::string, std::string> broughtBackOrderTimes(Db& db);
void forgetBroughtBack(Db& db, const std::vector<std::string>& times);
// The corrected clock, as an order time, for a change queued while a file's raise keeps the order
// clock past it by more than kClockAheadNotice: the change says it ("clock_time"), so no computer
// names this one's clock for it. None otherwise.
std::optional<std::string> clockTimeOfRaised(Db& db, const std::string& orderTime);
// A stored order time that is no order time (not of that form, or not within 1970 to 2200) takes
// the order time of its row's local time, or the earliest where that is no readable time; the
// counts and stock of the products concerned follow the new order (an upgrade).
void mendUnreadableOrderTimes(Db& db);
// Starts the re-reading of the shop's stream for order times stored after their receipt, on a
// file that has read some of it (an upgrade, a restore).
void startOrderMend(Db& db);

// A pulled change's payload bounded by its time of receipt: each order time it states (the
// event's "order_time", and that of its document: "invoice", "return" or "stocktake") becomes the
// earlier of it and the receipt, one that is no order time becomes the receipt; a document of an
// event that states none takes the receipt, and the event keeps none (its versions are decided as
// the previous version's) but carries the receipt as "received_at", where it is placed. The answer
// says whether anything was changed; payloadBound only says what boundPayload would change.
struct PayloadBound {
    bool changed = false;
    bool unreadable = false;  // an order time it stated was no order time (1970 to 2200)
};
PayloadBound boundPayload(Json& payload, const std::string& receivedAt);
PayloadBound payloadBound(const Json& payload, const std::string& receivedAt);

// A change this computer holds rows of, as it was sent, and when the platform received it.
struct ReceivedChange {
    std::string entityType;
    Json payload;
    std::string receivedAt;
};
// The tables and columns that hold order times, for the mends of stored times.
struct OrderTimeColumn {
    const char* table;
    const char* column;
    const char* localTime;  // the local time it is first taken from
};
extern const OrderTimeColumn kOrderTimeColumns[13];

}  // namespace tpos
