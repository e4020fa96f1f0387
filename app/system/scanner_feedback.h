#pragma once
// The read feedback of a barcode (a sound, a vibration) asked of the device through the app's own
// channel "com.duvrel.erp/files", method "barcodeFeedback". This system has no native side for
// it: the layer of this build reports a missing handler, which every sender ignores; tests put a
// recording fake in its place.
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace tpos {

struct ReadFeedback {
    bool success = false;
    bool sound = false;
    bool vibration = false;
    bool operator==(const ReadFeedback&) const = default;
};

// No native handler answers the channel.
class MissingFeedbackHandler : public std::runtime_error {
public:
    MissingFeedbackHandler();
};

class ScannerFeedback {
public:
    virtual ~ScannerFeedback() = default;
    // Sends the signal; fails with MissingFeedbackHandler when nothing handles it.
    virtual QCoro::Task<void> barcodeFeedback(ReadFeedback feedback) = 0;

    // The layer of this build.
    static ScannerFeedback& system();
};

}  // namespace tpos
