/*
 * Stands in for speech recognition by keeping the handler given to listen() and calling it
 * directly from hear(); stop() leaves that handler in place, so a late result still arrives, while
 * cancel() drops it.
 */
#include "support/fake_speech_recognizer.h"

namespace tpos::test {

QCoro::Task<bool> FakeSpeechRecognizer::initialize(SpeechStatusHandler, SpeechErrorHandler) { co_return available; }

QCoro::Task<std::vector<SpeechLocale>> FakeSpeechRecognizer::locales() {
    std::vector<SpeechLocale> copy = offered;  // GCC 12 moves from a member named in co_return
    co_return copy;
}

QCoro::Task<void> FakeSpeechRecognizer::listen(SpeechListenOptions options, SpeechResultHandler onResult) {
    lastListen = std::move(options);
    onResult_ = std::move(onResult);
    listening = true;
    co_return;
}

QCoro::Task<void> FakeSpeechRecognizer::stop() {
    ++stops;
    listening = false;
    co_return;
}

QCoro::Task<void> FakeSpeechRecognizer::cancel() {
    ++cancels;
    listening = false;
    onResult_ = nullptr;
    co_return;
}

void FakeSpeechRecognizer::hear(const QString& words, bool final) {
    if (!onResult_) return;
    // A copy, because the handler may itself call cancel() or listen(), which change onResult_
    // while it runs.
    const SpeechResultHandler handler = onResult_;
    if (final) listening = false;
    handler(SpeechResult{words, final});
}

}  // namespace tpos::test
