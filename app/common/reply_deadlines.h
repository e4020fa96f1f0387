#pragma once
// Awaiting an HTTP reply under two deadlines: one for the connection, which ends once the
// request is on the wire, and one for the answer, which ends once its status and headers are in.
// The body is then read without a deadline. An expired deadline aborts the reply.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkReply;

namespace tpos {

enum class ReplyExpiry { None, Connect, Answer };

// Completes when the reply has finished (or was aborted); which deadline expired, if any.
// The connect deadline relies on requestSent, which HTTP/1.1 requests emit: turn HTTP/2 off.
QCoro::Task<ReplyExpiry> awaitReply(QNetworkReply* reply, std::chrono::milliseconds connect,
                                    std::chrono::milliseconds answer);

// Deletes the reply (or its manager) from the event loop: an expired deadline resumes the waiter
// inside the reply's abort(), which goes on using the reply after that.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace tpos
