/*
 * Turns a sync status into the Arabic text shown to people. The one-line label depends on the
 * state and, while changes wait, on their count. The detail line is gathered from whichever fields
 * are set, in a fixed order, and both of its clock messages get their wording from
 * durationWords(). Nothing here reads the database or changes the status it is called on.
 */
#include "sync/sync_status.h"

#include "sync/sync_store.h"

namespace tpos {

std::string durationWords(long long minutes) {
    // Rounded to the larger unit: a clock a day ahead is not 1440 minutes ahead to anyone.
    struct Unit {
        const char* one;
        const char* two;
        const char* few;  // 3 to 10
        const char* many;  // 11 and more
    };
    static constexpr Unit kDays{"يوم", "يومين", "أيام", "يومًا"};
    static constexpr Unit kHours{"ساعة", "ساعتين", "ساعات", "ساعة"};
    static constexpr Unit kMinutes{"دقيقة", "دقيقتين", "دقائق", "دقيقة"};
    // A negative count reads as 0, so a caller with a signed offset has to pass its size.
    const long long m = minutes < 0 ? 0 : minutes;
    // The limits are tested on the raw minutes, and adding half a unit before dividing rounds to
    // the nearest: 119 stays in minutes, 2879 gives (2879 + 30) / 60 = 48 hours, 3600 gives (3600
    // + 720) / 1440 = 3 days.
    const auto [n, unit] = m >= 48 * 60 ? std::pair((m + 720) / 1440, &kDays)
                           : m >= 120   ? std::pair((m + 30) / 60, &kHours)
                                        : std::pair(m, &kMinutes);
    // Zero falls through to the last form, the one 11 takes.
    const char* noun = n == 1 ? unit->one : n == 2 ? unit->two : n >= 3 && n <= 10 ? unit->few : unit->many;
    return std::to_string(n) + " " + noun;
}

std::string toString(CloudSyncState state) {
    switch (state) {
    case CloudSyncState::off: return "CloudSyncState.off";
    case CloudSyncState::offline: return "CloudSyncState.offline";
    case CloudSyncState::syncing: return "CloudSyncState.syncing";
    case CloudSyncState::synced: return "CloudSyncState.synced";
    case CloudSyncState::pending: return "CloudSyncState.pending";
    case CloudSyncState::failing: return "CloudSyncState.failing";
    }
    return {};
}

SyncStatus SyncStatus::copyWith(bool live) const {
    SyncStatus copy = *this;
    copy.liveConnected = live;
    return copy;
}

std::string SyncStatus::label() const {
    switch (state) {
    case CloudSyncState::off: return "المزامنة متوقفة";
    case CloudSyncState::offline: return "بلا إنترنت — سيُرسل لاحقاً";
    case CloudSyncState::syncing: return "جارٍ المزامنة…";
    case CloudSyncState::synced: return "كل شيء متزامن";
    case CloudSyncState::pending: return std::to_string(pending) + " تغيير بانتظار الإرسال";
    case CloudSyncState::failing: return "المزامنة تحتاج انتباهك";
    }
    return {};
}

std::optional<std::string> SyncStatus::detail() const {
    std::string out;
    // The separator goes in only before a second or later part, so absent fields leave no stray
    // dots.
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += " · ";
        out += part;
    };
    if (failures > 0) add(std::to_string(failures) + " تغيير يُعاد إرساله");
    if (conflicts > 0) {
        std::string part = std::to_string(conflicts) + " تغيير موقوف لا يُرسل";
        if (conflictCode) {
            // Only the code set here for an oversized row gets words; other codes are shown as
            // stored.
            const bool tooLarge = *conflictCode == kTooLargeCode;
            part += " (" + (tooLarge ? std::string("أكبر مما تقبله المنصة") : *conflictCode) + ")";
        }
        add(part);
    }
    if (code) {
        const bool expired = *code == "SESSION_EXPIRED" || *code == "UNAUTHORIZED";
        std::string reason = *code;
        // Tested first, so the raw text of a failure of ours never reaches the page.
        if (ownFailure) {
            reason = "خطأ غير متوقع أثناء المزامنة، وستُعاد المحاولة تلقائياً";
        } else if (expired) {
            reason = "انتهت الجلسة، سجّل الدخول من جديد";
        }
        add("السبب: " + reason);
    }
    // The sign picks the word for ahead or behind and is then dropped: -150 reads as behind by 3
    // hours.
    if (ownClockOffMinutes) {
        add(std::string("ساعة هذا الكمبيوتر ") + (*ownClockOffMinutes > 0 ? "متقدمة" : "متأخرة") + " بنحو " +
            durationWords(*ownClockOffMinutes > 0 ? *ownClockOffMinutes : -*ownClockOffMinutes));
    }
    if (clockAheadOf) {
        add("ساعة الكمبيوتر «" + *clockAheadOf + "» متقدمة على ساعة المنصة بنحو " + durationWords(clockAheadMinutes));
    }
    for (const std::string& note : notes) add(note);
    if (lastSuccess) {
        add("آخر مزامنة ناجحة: " + localMinuteText(*lastSuccess));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace tpos
