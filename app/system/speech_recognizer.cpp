#include "system/speech_recognizer.h"

namespace tpos {
namespace {

// Where no recogniser is installed: never available, never listening.
class UnavailableSpeechRecognizer final : public SpeechRecognizer {
public:
    QCoro::Task<bool> initialize(SpeechStatusHandler, SpeechErrorHandler) override { co_return false; }
    QCoro::Task<std::vector<SpeechLocale>> locales() override { co_return std::vector<SpeechLocale>{}; }
    QCoro::Task<void> listen(SpeechListenOptions, SpeechResultHandler) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> cancel() override { co_return; }
};

std::unique_ptr<SpeechRecognizer>& installed() {
    static std::unique_ptr<SpeechRecognizer> recognizer;  // never released, like every service
    return recognizer;
}

}  // namespace

SpeechRecognizer& SpeechRecognizer::instance() {
    static UnavailableSpeechRecognizer* unavailable = new UnavailableSpeechRecognizer();
    return installed() ? *installed() : *unavailable;
}

void SpeechRecognizer::install(std::unique_ptr<SpeechRecognizer> recognizer) { installed() = std::move(recognizer); }

std::unique_ptr<SpeechRecognizer> makeSystemSpeechRecognizer() {
    // This build carries no speech engine: recognition is reported as not available.
    return std::make_unique<UnavailableSpeechRecognizer>();
}

}  // namespace tpos
