#include "sync/sync_service.h"

#include <QCoreApplication>
#include <QThread>

namespace tpos {

SyncService& SyncService::instance() {
    static SyncService* service = [] {
        auto* s = new SyncService();
        if (QCoreApplication::instance() != nullptr) s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *service;
}

SyncService::SyncService() : nudgeTimer_(new QTimer(this)) {
    nudgeTimer_->setSingleShot(true);
    nudgeTimer_->setInterval(2000);
    connect(nudgeTimer_, &QTimer::timeout, this, &SyncService::passRequested);
}

void SyncService::nudge() {
    if (QThread::currentThread() == thread()) {
        armNudge();
    } else {
        QMetaObject::invokeMethod(this, [this] { armNudge(); }, Qt::QueuedConnection);
    }
}

void SyncService::armNudge() { nudgeTimer_->start(); }

}  // namespace tpos
