#pragma once
// A scanner feedback layer that records every signal it is sent and, when asked, fails.
#include <vector>

#include "system/scanner_feedback.h"

namespace tpos::test {

class FakeScannerFeedback : public ScannerFeedback {
public:
    QCoro::Task<void> barcodeFeedback(ReadFeedback feedback) override {
        calls.push_back(feedback);
        if (fails) throw MissingFeedbackHandler();
        co_return;
    }

    std::vector<ReadFeedback> calls;
    bool fails = false;
};

}  // namespace tpos::test
