#include "sync/sync_notices.h"

namespace tpos {

SyncNotices& SyncNotices::instance() {
    static SyncNotices* notices = new SyncNotices();  // never released
    return *notices;
}

}  // namespace tpos
