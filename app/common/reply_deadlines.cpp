/*
 * Waits for a reply beside two single-shot timers. A timer that expires records its deadline and
 * queues an abort; the abort finishes the reply, which resumes the wait and returns the record.
 */
#include "common/reply_deadlines.h"

#include <QNetworkReply>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

namespace tpos {
namespace {

// The abort resumes the waiter, which ends this frame and its timers: not while a timer is still
// emitting its timeout.
void abortOutsideTimer(QNetworkReply* reply) {
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

}  // namespace

QCoro::Task<ReplyExpiry> awaitReply(QNetworkReply* reply, std::chrono::milliseconds connect,
                                    std::chrono::milliseconds answer) {
    ReplyExpiry expired = ReplyExpiry::None;
    QTimer connectTimer;
    QTimer answerTimer;
    connectTimer.setSingleShot(true);
    answerTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        // Both timers can expire before the queued abort runs; the first one recorded stays.
        if (expired == ReplyExpiry::None) expired = ReplyExpiry::Connect;
        abortOutsideTimer(reply);
    });
    QObject::connect(&answerTimer, &QTimer::timeout, reply, [&] {
        if (expired == ReplyExpiry::None) expired = ReplyExpiry::Answer;
        abortOutsideTimer(reply);
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &answerTimer, &QTimer::stop);
    // Both start together, so the answer's time includes the time spent connecting.
    connectTimer.start(connect);
    answerTimer.start(answer);
    // A reply that has already finished skips the wait and gives None.
    if (!reply->isFinished()) co_await reply;
    co_return expired;
}

}  // namespace tpos
