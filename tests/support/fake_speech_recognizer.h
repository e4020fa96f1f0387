#pragma once
// A speech recogniser whose availability and locales the test sets, which records how it was
// asked to listen, and which delivers the results the test speaks.
#include <optional>
#include <vector>

#include "system/speech_recognizer.h"

namespace tpos::test {

class FakeSpeechRecognizer : public SpeechRecognizer {
public:
    QCoro::Task<bool> initialize(SpeechStatusHandler onStatus, SpeechErrorHandler onError) override;
    QCoro::Task<std::vector<SpeechLocale>> locales() override;
    QCoro::Task<void> listen(SpeechListenOptions options, SpeechResultHandler onResult) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> cancel() override;

    // Delivers a result to the current listener (partial unless final).
    void hear(const QString& words, bool final);

    bool available = true;
    std::vector<SpeechLocale> offered{{"ar_LB", "العربية (لبنان)"}};
    std::optional<SpeechListenOptions> lastListen;
    bool listening = false;
    int stops = 0;
    int cancels = 0;

private:
    SpeechResultHandler onResult_;
};

}  // namespace tpos::test
