/*
 * Answers each feedback request with a failed task, from one shared object without state.
 */
#include "system/scanner_feedback.h"

namespace tpos {
namespace {

class UnhandledFeedback final : public ScannerFeedback {
public:
    QCoro::Task<void> barcodeFeedback(ReadFeedback) override {
        throw MissingFeedbackHandler();
        // Never reached, but it makes this a coroutine: the exception is kept in the task and
        // thrown to whoever awaits it.
        co_return;
    }
};

}  // namespace

MissingFeedbackHandler::MissingFeedbackHandler()
    : std::runtime_error("No implementation found for method barcodeFeedback on channel com.duvrel.erp/files") {}

ScannerFeedback& ScannerFeedback::system() {
    static UnhandledFeedback feedback;
    return feedback;
}

}  // namespace tpos
