#pragma once
// The system's speech recogniser, as the dictating screens use it: initialise (answers whether
// recognition is available), list the locales, listen with a locale and its settings, stop and
// cancel. One process-wide recogniser, installed by the application at start and shared by every
// dictating screen. No recogniser is installed with this build on Linux, so the default one
// answers that recognition is not available; tests install a scripted one.
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tpos {

struct SpeechLocale {
    QString localeId;  // as the recogniser spells it, e.g. "ar_LB"
    QString name;      // its display name
};

struct SpeechResult {
    QString recognizedWords;
    bool finalResult = false;
};

struct SpeechError {
    QString errorMsg;
    bool permanent = false;
};

enum class SpeechListenMode { Deviceadvised, Dictation, Search, Confirmation };

struct SpeechListenOptions {
    QString localeId;
    bool partialResults = true;
    SpeechListenMode listenMode = SpeechListenMode::Confirmation;
    std::chrono::milliseconds pauseFor{0};   // stop after this long without speech (0: the recogniser's own)
    std::chrono::milliseconds listenFor{0};  // stop after this long at most (0: the recogniser's own)
    bool cancelOnError = false;
};

using SpeechStatusHandler = std::function<void(const QString& status)>;  // "listening" while it listens
using SpeechErrorHandler = std::function<void(const SpeechError&)>;
using SpeechResultHandler = std::function<void(const SpeechResult&)>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Whether recognition is available here.
    virtual QCoro::Task<bool> initialize(SpeechStatusHandler onStatus, SpeechErrorHandler onError) = 0;
    virtual QCoro::Task<std::vector<SpeechLocale>> locales() = 0;
    // Starts listening; every result, partial or final, goes to onResult.
    virtual QCoro::Task<void> listen(SpeechListenOptions options, SpeechResultHandler onResult) = 0;
    // Ends listening; what was heard so far arrives as the final result.
    virtual QCoro::Task<void> stop() = 0;
    // Ends listening without a result.
    virtual QCoro::Task<void> cancel() = 0;

    // The process-wide recogniser: the installed one, else one that is never available.
    static SpeechRecognizer& instance();
    // Replaces the process-wide recogniser (at start, or in a test); none restores the default.
    static void install(std::unique_ptr<SpeechRecognizer> recognizer);
};

// The recogniser of this build's system.
std::unique_ptr<SpeechRecognizer> makeSystemSpeechRecognizer();

}  // namespace tpos
