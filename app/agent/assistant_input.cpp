/*
 * Prepares a photo and dictated speech for the assistant. A picked path goes through
 * loadAssistantImage, which checks the file and returns it as Base64 with its media type, or
 * throws an AssistantImageError with a text for the user. Dictation starts with
 * AssistantSpeech::start, which readies the recogniser, picks an Arabic locale, takes the field's
 * text as baseline and then rewrites the field on each result. The baseline and the listening flag
 * live in a shared state that callbacks reach through a weak pointer, so a late result does
 * nothing once the owner is gone.
 */
#include "agent/assistant_input.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <array>

#include "common/async.h"
#include "system/image_picker.h"

namespace tpos {
namespace {

constexpr const char* kCannotOpen = "تعذّر فتح الصورة.";
constexpr const char* kEmpty = "الصورة فارغة.";
constexpr const char* kNotAnImage = "هذا الملف ليس صورة. اختر صورة JPG أو PNG.";
constexpr const char* kNoMicrophone = "الميكروفون غير متاح على هذا الجهاز.";
constexpr const char* kNoArabic =
    "جهازك لا يملك العربية للإملاء. ثبّتها من إعدادات Google ← الصوت ← اللغات، أو اكتب الطلب بدل إملائه.";

// The length is tested first, so a short file fails the match instead of being read past its end.
// Bytes are compared as unsigned, because 0xFF held in a signed char would be -1 and never equal
// 255.
bool startsWith(const QByteArray& bytes, qsizetype at, std::initializer_list<unsigned char> signature) {
    if (bytes.size() < at + static_cast<qsizetype>(signature.size())) return false;
    qsizetype i = at;
    for (const unsigned char b : signature) {
        if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    }
    return true;
}

std::optional<QString> mediaTypeOfExtension(const QString& path) {
    // Takes what follows the last dot, in any case: "scan.JPEG" gives image/jpeg, while a name
    // without a dot or ending in one gives none.
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0) return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    if (extension == "jpg" || extension == "jpeg") return QStringLiteral("image/jpeg");
    if (extension == "png") return QStringLiteral("image/png");
    if (extension == "webp") return QStringLiteral("image/webp");
    if (extension == "gif") return QStringLiteral("image/gif");
    return std::nullopt;
}

QString normalisedLocale(const QString& id) { return id.toLower().replace('_', '-'); }

}  // namespace

QString AssistantImage::fileName() const {
    // lastIndexOf gives -1 for a separator that is absent, so a bare name is cut at 0 and returned
    // whole.
    const qsizetype cut = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    return path.mid(cut + 1);
}

std::optional<QString> sniffMediaType(const QByteArray& bytes) {
    if (startsWith(bytes, 0, {0xFF, 0xD8, 0xFF})) return QStringLiteral("image/jpeg");
    if (startsWith(bytes, 0, {0x89, 0x50, 0x4E, 0x47})) return QStringLiteral("image/png");
    if (startsWith(bytes, 0, {0x47, 0x49, 0x46, 0x38})) return QStringLiteral("image/gif");
    // RIFF also opens other formats such as WAV, so the WEBP mark at byte 8, after the four size
    // bytes, is needed too; that takes at least 12 bytes.
    if (startsWith(bytes, 0, {0x52, 0x49, 0x46, 0x46}) && startsWith(bytes, 8, {0x57, 0x45, 0x42, 0x50})) {
        return QStringLiteral("image/webp");
    }
    return std::nullopt;
}

QCoro::Task<AssistantImage> loadAssistantImage(QString path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) throw AssistantImageError(kCannotOpen);
    const qint64 size = file.size();
    if (size == 0) throw AssistantImageError(kEmpty);
    // The type is read from the head, and the size checked, before a large file is read whole.
    const QByteArray head = file.peek(16);
    // The content outranks the name: a PNG saved as "a.jpg" is sent as image/png. The extension
    // decides only when no signature fits.
    std::optional<QString> mediaType = sniffMediaType(head);
    if (!mediaType) mediaType = mediaTypeOfExtension(path);
    if (!mediaType) throw AssistantImageError(kNotAnImage);
    if (size > kMaxAssistantImageBytes) {
        const QString mebibytes = QString::number(static_cast<double>(size) / 1048576.0, 'f', 1);
        throw AssistantImageError(QStringLiteral("الصورة كبيرة (") + mebibytes +
                                  QStringLiteral(" ميغابايت). صوّرها بدقة أقل أو اقتصّها على الفاتورة وحدها."));
    }
    // The earlier peek did not move the read position, so this starts at byte 0. A count other
    // than the measured size means the read failed or the file changed meanwhile.
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) throw AssistantImageError(kCannotOpen);
    co_return AssistantImage{QString::fromLatin1(bytes.toBase64()), *mediaType, path, size};
}

QCoro::Task<std::optional<AssistantImage>> pickAssistantImage(QWidget* context) {
    co_return co_await pickAssistantImage(context, ImagePicker::instance());
}

QCoro::Task<std::optional<AssistantImage>> pickAssistantImage(QWidget* context, ImagePicker& picker) {
    const std::optional<QString> path = co_await picker.pickPath(context);
    // A blank path counts as a cancelled dialog, not as a file that cannot be opened.
    if (!path || path->trimmed().isEmpty()) co_return std::nullopt;
    co_return co_await loadAssistantImage(path->trimmed());
}

std::optional<QString> pickArabicLocale(const std::vector<SpeechLocale>& locales) {
    static const std::array<const char*, 7> preferred{"ar-lb", "ar-sy", "ar-ps", "ar-jo", "ar-eg", "ar-sa", "ar-ae"};
    // The preference is the outer loop, so it outranks the list's order: with "ar-EG" before
    // "ar_LB", the result is "ar_LB".
    for (const char* wanted : preferred) {
        for (const SpeechLocale& locale : locales) {
            if (normalisedLocale(locale.localeId) == QLatin1String(wanted)) return locale.localeId;
        }
    }
    for (const SpeechLocale& locale : locales) {
        const QString id = normalisedLocale(locale.localeId);
        // The hyphen in the prefix keeps out other languages whose codes merely begin with "ar".
        if (id == "ar" || id.startsWith("ar-")) return locale.localeId;
    }
    return std::nullopt;
}

DictationField dictationField(QPlainTextEdit* field) {
    // QPointer turns null when the widget is destroyed; from then on reading gives an empty text
    // and writing does nothing.
    QPointer<QPlainTextEdit> guard(field);
    return DictationField{[guard] { return guard ? guard->toPlainText() : QString(); },
                          [guard](const QString& text) {
                              if (!guard) return;
                              guard->setPlainText(text);
                              // setPlainText puts the caret back at the start, so it is moved
                              // after the text is set.
                              guard->moveCursor(QTextCursor::End);
                          }};
}

DictationField dictationField(QLineEdit* field) {
    QPointer<QLineEdit> guard(field);
    return DictationField{[guard] { return guard ? guard->text() : QString(); },
                          [guard](const QString& text) {
                              if (!guard) return;
                              guard->setText(text);
                              guard->setCursorPosition(static_cast<int>(text.size()));
                          }};
}

AssistantSpeech::AssistantSpeech(SpeechRecognizer& recognizer, DictationSettings settings)
    : recognizer_(recognizer), settings_(std::move(settings)), state_(std::make_shared<State>()) {}

// Dropping state_ is what silences late results; the recogniser itself is told to end by stop or
// dispose, not here.
AssistantSpeech::~AssistantSpeech() = default;

QCoro::Task<std::optional<QString>> AssistantSpeech::start(DictationField field, std::function<void()> onFinal,
                                                           std::function<void()> onChange) {
    // Both are copied to locals before the first suspension, since this object may be destroyed
    // while the recogniser is being readied.
    std::weak_ptr<State> weak = state_;
    SpeechRecognizer& recognizer = recognizer_;
    SpeechStatusHandler ignoreStatus = [](const QString&) {};
    SpeechErrorHandler ignoreError = [](const SpeechError&) {};
    const bool available = co_await recognizer.initialize(std::move(ignoreStatus), std::move(ignoreError));
    if (!available) co_return QString::fromUtf8(kNoMicrophone);
    const std::vector<SpeechLocale> locales = co_await recognizer.locales();
    const std::optional<QString> locale = pickArabicLocale(locales);
    if (!locale) co_return QString::fromUtf8(kNoArabic);
    // A successful lock shows that the owner still exists. No suspension follows until settings_
    // has been read, so the members may be used up to there.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) co_return std::nullopt;
    state->localeId = locale;
    state->baseline = field.text().trimmed();
    state->listening = true;

    SpeechListenOptions options;
    options.localeId = *locale;
    options.partialResults = true;
    options.listenMode = SpeechListenMode::Confirmation;
    options.pauseFor = settings_.pauseFor;
    options.listenFor = settings_.listenFor;
    options.cancelOnError = false;
    SpeechResultHandler onResult = [weak, field, onFinal, onChange, separator = settings_.separator](const SpeechResult& result) {
        const std::shared_ptr<State> s = weak.lock();
        if (!s) return;
        const QString words = result.recognizedWords.trimmed();
        // Each result replaces the previous partial one, because the text is rebuilt from the
        // baseline: after "bread", the words "mil" and then "milk" leave "bread، milk". An empty
        // baseline gets no separator.
        const QString text = s->baseline.isEmpty() ? words : s->baseline + separator + words;
        field.setText(text);
        if (onChange) onChange();
        if (result.finalResult) {
            // The state is updated before onFinal runs, so that callback sees listening() as
            // false, and a reset() made in it is not overwritten.
            s->baseline = text;
            s->listening = false;
            if (onFinal) onFinal();
        }
    };
    co_await recognizer.listen(std::move(options), std::move(onResult));
    co_return std::nullopt;
}

QCoro::Task<void> AssistantSpeech::stop() {
    // Clears just the flag: the handler does not consult it, so a result delivered after stop is
    // still written to the field.
    state_->listening = false;
    co_await recognizer_.stop();
}

// Without this, a further result of the running session would write the old text back into an
// emptied field.
void AssistantSpeech::reset() { state_->baseline.clear(); }

void AssistantSpeech::dispose() {
    state_->listening = false;
    // This is a plain function and cannot await, so the cancellation is left to run on its own.
    startDetached(recognizer_.cancel());
}

}  // namespace tpos
