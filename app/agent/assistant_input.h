#pragma once
// The assistant's two inputs besides typing: a photo (a supplier invoice, a product) checked,
// typed by its content and encoded for the model; and dictation, which writes what the speech
// recogniser hears after the text already in the field.
#include <QByteArray>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "system/speech_recognizer.h"

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tpos {

class ImagePicker;

struct AssistantImage {
    QString data;       // the bytes in standard Base64, padded
    QString mediaType;  // image/jpeg, image/png, image/gif or image/webp
    QString path;
    qint64 size = 0;

    // The path's last part after "\" or "/".
    QString fileName() const;
};

// A photo that cannot be used; message is the Arabic text for the user.
class AssistantImageError : public std::runtime_error {
public:
    explicit AssistantImageError(const QString& text) : std::runtime_error(text.toStdString()), message(text) {}
    QString message;
};

// The largest photo the assistant sends.
inline constexpr qint64 kMaxAssistantImageBytes = 3'500'000;

// The media type the bytes announce; none when no signature fits (a signature needs its bytes).
std::optional<QString> sniffMediaType(const QByteArray& bytes);
// Throws AssistantImageError.
QCoro::Task<AssistantImage> loadAssistantImage(QString path);
// None when the user cancelled the dialog; throws AssistantImageError for a file it cannot use.
QCoro::Task<std::optional<AssistantImage>> pickAssistantImage(QWidget* context);
QCoro::Task<std::optional<AssistantImage>> pickAssistantImage(QWidget* context, ImagePicker& picker);

// The Arabic locale of dictation: ar-lb, ar-sy, ar-ps, ar-jo, ar-eg, ar-sa, ar-ae in this order
// (whatever the list's order), then any Arabic locale; the id as the recogniser spelled it.
std::optional<QString> pickArabicLocale(const std::vector<SpeechLocale>& locales);

// The text field dictation writes into.
struct DictationField {
    std::function<QString()> text;
    std::function<void(const QString&)> setText;  // and the caret at the end
};
DictationField dictationField(QPlainTextEdit* field);
DictationField dictationField(QLineEdit* field);

// How a dictation joins the field's text and how long it listens; the sheet's by default.
struct DictationSettings {
    QString separator = QStringLiteral("، ");
    std::chrono::milliseconds pauseFor{12'000};
    std::chrono::milliseconds listenFor{300'000};
};

class AssistantSpeech {
public:
    explicit AssistantSpeech(SpeechRecognizer& recognizer = SpeechRecognizer::instance(), DictationSettings settings = {});
    ~AssistantSpeech();
    AssistantSpeech(const AssistantSpeech&) = delete;
    AssistantSpeech& operator=(const AssistantSpeech&) = delete;

    // None once listening started, else the Arabic reason it did not.
    QCoro::Task<std::optional<QString>> start(DictationField field, std::function<void()> onFinal,
                                              std::function<void()> onChange);
    QCoro::Task<void> stop();
    // Forgets the baseline (after the field was emptied).
    void reset();
    // Cancels any listening.
    void dispose();

    bool listening() const { return state_->listening; }
    const QString& baseline() const { return state_->baseline; }
    const std::optional<QString>& localeId() const { return state_->localeId; }

private:
    struct State {
        QString baseline;
        bool listening = false;
        std::optional<QString> localeId;
    };
    SpeechRecognizer& recognizer_;
    DictationSettings settings_;
    // Results may arrive after this object is gone: they find the state through a weak pointer.
    std::shared_ptr<State> state_;
};

}  // namespace tpos
