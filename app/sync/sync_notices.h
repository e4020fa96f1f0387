#pragma once
// Told when the synchroniser has written what other devices sent into a shop database, so a
// screen that keeps rows in memory reads them again. Its replays write the rows directly and
// tell no screen otherwise.
#include <QObject>

namespace tpos {
class AppDatabase;
}  // namespace tpos

Q_DECLARE_OPAQUE_POINTER(tpos::AppDatabase*)

namespace tpos {

class SyncNotices : public QObject {
    Q_OBJECT
public:
    static SyncNotices& instance();

Q_SIGNALS:
    // Pulled or parked changes were applied to this database (UI thread).
    void pulledChangesApplied(tpos::AppDatabase* database);

private:
    SyncNotices() = default;
};

}  // namespace tpos

Q_DECLARE_METATYPE(tpos::AppDatabase*)
