#pragma once
// The overview's app and support sheet, and the check for a newer release against the maker's
// download service.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tpos {

// True when the text names a version newer than the running one: the first three pieces between
// the dots compared as numbers (a piece that is no number counts 0, a missing one too).
bool isNewerVersion(const QString& text);

struct UpdateCheckTimeouts {
    std::chrono::milliseconds connect{12'000};
    std::chrono::milliseconds answer{20'000};
};
// Tests shorten the waits; the default puts the real ones back.
void setUpdateCheckTimeoutsForTesting(UpdateCheckTimeouts timeouts = {});

// Asks the download service for its latest release; offers a newer one's download link, or says
// the app is up to date. Every failure shows one message. Nothing is shown once `context` is gone.
QCoro::Task<void> checkForAppUpdate(QWidget* context);

// The bottom sheet of the account, sharing, support, update and web-site entries; each entry
// closes the sheet, then runs.
QCoro::Task<void> showAppActions(QWidget* context);

}  // namespace tpos
