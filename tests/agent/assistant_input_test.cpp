// Photos for the model and dictation into the request field.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "agent/assistant_input.h"
#include "support/fake_process_runner.h"
#include "support/fake_speech_recognizer.h"
#include "support/temp_db.h"
#include "system/image_picker.h"

namespace tpos::test {
namespace {

// The length is passed explicitly so the array holds exactly the eight signature bytes; the size
// sums in the tests below count on that.
const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

// The file is closed, and so flushed, when the local QFile goes out of scope, so a caller can read
// the full bytes from the returned path at once.
QString writeFile(const TempFolder& folder, const std::string& name, const QByteArray& bytes) {
    const QString path = QString::fromStdString(folder.file(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Folds both outcomes into one string so a table can compare them: "loaded", or the message of an
// AssistantImageError. Any other exception passes through and fails the test.
std::string imageError(const QString& path) {
    try {
        wait(loadAssistantImage(path));
        return "loaded";
    } catch (const AssistantImageError& e) {
        return e.message.toStdString();
    }
}

// Sniffing looks at the bytes alone and gives nullopt when they match no signature. Loading tries
// that first and then falls back to the extension, so a damaged header in a .WEBP file still
// loads, whatever the case of the extension.
TEST(AssistantImages, MediaTypeByContentThenExtension) {
    const struct {
        QByteArray bytes;
        std::optional<QString> type;
    } signatures[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {QByteArray("\xFF\xD8", 2), std::nullopt},  // a signature needs all its bytes
        {kPng, "image/png"},
        {"GIF89a", "image/gif"},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {QByteArray("RIFF\0\0\0\0WEB", 11), std::nullopt},
        {QByteArray("RIFF\0\0\0\0WAVE", 12), std::nullopt},
        {"hello", std::nullopt},
        {{}, std::nullopt},
    };
    // The bytes are printed as hex because several rows hold unprintable characters or zeros.
    for (const auto& s : signatures) EXPECT_EQ(sniffMediaType(s.bytes), s.type) << s.bytes.toHex().toStdString();

    TempFolder folder;
    const struct {
        std::string name;
        QByteArray bytes;
        std::string expected;  // media type or error
    } files[] = {
        {"invoice.jpg", kPng + "data", "image/png"},  // the content wins
        {"shelf.WEBP", "unreadable header", "image/webp"},
        {"short.jpeg", QByteArray("\xFF\xD8", 2), "image/jpeg"},
        {"notes.txt", "just text", "هذا الملف ليس صورة. اختر صورة JPG أو PNG."},
        {"empty.png", {}, "الصورة فارغة."},
    };
    for (const auto& f : files) {
        const QString path = writeFile(folder, f.name, f.bytes);
        const std::string error = imageError(path);
        // For a row that failed to load, expected holds the message; otherwise it holds the media
        // type. A file that loads against expectation is still caught, since its type is then
        // compared with the message.
        if (error != "loaded") {
            EXPECT_EQ(error, f.expected) << f.name;
            continue;
        }
        // Loaded a second time because imageError keeps only the outcome, not the image.
        const AssistantImage image = wait(loadAssistantImage(path));
        EXPECT_EQ(image.mediaType.toStdString(), f.expected) << f.name;
        // The data is plain base64 of the whole file, signature included, with no prefix, while
        // size counts the raw bytes before encoding.
        EXPECT_EQ(image.data, QString::fromLatin1(f.bytes.toBase64()));
        EXPECT_EQ(image.size, f.bytes.size());
        EXPECT_EQ(image.fileName().toStdString(), f.name);
    }
    EXPECT_EQ(imageError(QString::fromStdString(folder.file("missing.png"))), "تعذّر فتح الصورة.");
    // Backslashes must separate folders too, whatever platform the test runs on.
    EXPECT_EQ((AssistantImage{{}, {}, "C:\\Users\\سامي\\فاتورة.jpg", 0}).fileName(), "فاتورة.jpg");
}

TEST(AssistantImages, SizeLimit) {
    TempFolder folder;
    // The filler makes up the rest after the 8 signature bytes, 3,499,992 of them, so the file is
    // exactly at the limit, which is still allowed.
    const QString atLimit = writeFile(folder, "a.png", kPng + QByteArray(3'500'000 - kPng.size(), 'x'));
    EXPECT_EQ(wait(loadAssistantImage(atLimit)).size, 3'500'000);
    const QString over = writeFile(folder, "b.png", kPng + QByteArray(3'500'001 - kPng.size(), 'x'));
    // One byte more is refused. The message counts in units of 1,048,576 bytes: 3,500,001 /
    // 1,048,576 is about 3.34, shown as 3.3.
    EXPECT_EQ(imageError(over), "الصورة كبيرة (3.3 ميغابايت). صوّرها بدقة أقل أو اقتصّها على الفاتورة وحدها.");
}

TEST(AssistantImages, WindowsPickerReadsAnArabicPathAsUtf8) {
    TempFolder folder;
    const QString path = writeFile(folder, "فاتورة المورد.png", kPng);
    FakeProcessRunner runner;
    // The spaces before the path and the line break after it must be trimmed, while the space
    // inside the file name has to stay.
    runner.answerAlways(exited(0, ("  " + path + "\r\n").toUtf8()));
    WindowsImagePicker picker(runner);
    const std::optional<AssistantImage> image = wait(pickAssistantImage(nullptr, picker));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->path, path);
    EXPECT_EQ(image->fileName(), QStringLiteral("فاتورة المورد.png"));

    const ProcessRequest& request = runner.last().request;
    EXPECT_EQ(request.program, "powershell.exe");
    // Windows Forms dialogs need a single-threaded apartment, hence -STA.
    EXPECT_EQ(request.arguments.mid(0, 3), (QStringList{"-NoProfile", "-STA", "-Command"}));
    // Decoding has to agree with the encoding the script sets on its own output; if one side
    // changes alone, Arabic paths arrive garbled and the file is not found.
    EXPECT_EQ(request.decoding, OutputDecoding::Utf8);
    const QStringList script = request.arguments[3].split('\n');
    ASSERT_EQ(script.size(), 5);
    EXPECT_EQ(script[0], "Add-Type -AssemblyName System.Windows.Forms");
    EXPECT_EQ(script[2], "$dialog.Filter = 'Images (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png'");
    // The encoding must be set before the line that writes the file name, so the position in the
    // script is checked, not just its presence.
    EXPECT_EQ(script[3], "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8");
    EXPECT_TRUE(script[4].contains("[Console]::Write($dialog.FileName)"));

    // Cancelled: no output, no photo.
    runner.answerAlways(exited(0, " \r\n"));
    // The exit code is 0 here as well, so cancelling is recognised by output that is empty once
    // trimmed.
    EXPECT_FALSE(wait(pickAssistantImage(nullptr, picker)));
}

// Preference beats the order offered: ar_LB wins though ar_SA comes first. Both ar_MA and ar-JO
// forms count, and the id comes back as offered. The language part must be exactly "ar"; a mere
// prefix test would let in arn, which is another language.
TEST(Dictation, ArabicLocaleByPreference) {
    const struct {
        std::vector<SpeechLocale> offered;
        std::optional<QString> chosen;
    } cases[] = {
        {{{"ar_SA", ""}, {"ar_LB", ""}}, "ar_LB"},
        {{{"en_US", ""}, {"ar", ""}}, "ar"},
        {{{"en_US", ""}, {"fr_FR", ""}}, std::nullopt},
        {{{"AR_EG", ""}, {"ar-JO", ""}}, "ar-JO"},
        {{{"ar_MA", ""}, {"arn_CL", ""}}, "ar_MA"},
        {{{"arn", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pickArabicLocale(c.offered), c.chosen);
}

// Each hearing rewrites the field as the text present at the start, an Arabic comma and the latest
// words. A partial result is therefore replaced by the next one instead of piling up.
TEST(Dictation, HeardWordsFollowTheTypedOnes) {
    FakeSpeechRecognizer recognizer;
    QPlainTextEdit field;
    field.setPlainText(QStringLiteral("  علبتين سيدرز "));
    AssistantSpeech speech(recognizer);
    int finals = 0;
    int changes = 0;
    // start() gives nullopt on success and otherwise the reason to show the user.
    EXPECT_EQ(wait(speech.start(dictationField(&field), [&] { ++finals; }, [&] { ++changes; })), std::nullopt);
    EXPECT_TRUE(speech.listening());
    EXPECT_EQ(speech.localeId(), "ar_LB");
    // The options exist only once the fake has been asked to listen, so start() has to come first.
    const SpeechListenOptions& options = *recognizer.lastListen;
    EXPECT_EQ(options.localeId, "ar_LB");
    EXPECT_TRUE(options.partialResults);
    EXPECT_EQ(options.listenMode, SpeechListenMode::Confirmation);
    EXPECT_EQ(options.pauseFor, std::chrono::seconds(12));
    EXPECT_EQ(options.listenFor, std::chrono::seconds(300));
    EXPECT_FALSE(options.cancelOnError);

    recognizer.hear(QStringLiteral("وكيس"), false);
    EXPECT_EQ(field.toPlainText(), QStringLiteral("علبتين سيدرز، وكيس"));
    // The cursor follows the inserted words, so typing goes on after them.
    EXPECT_EQ(field.textCursor().position(), field.toPlainText().size());
    // The final text contains the earlier partial one; had it been appended, وكيس would appear
    // twice. Its outer spaces are trimmed as well.
    recognizer.hear(QStringLiteral(" وكيس شيبس "), true);
    EXPECT_EQ(field.toPlainText(), QStringLiteral("علبتين سيدرز، وكيس شيبس"));
    EXPECT_EQ(finals, 1);
    // The change callback runs for the partial and the final result, the other one for the final
    // result alone.
    EXPECT_EQ(changes, 2);
    // A final result ends the listening without a call to stop().
    EXPECT_FALSE(speech.listening());

    // A second dictation goes on from there; after a reset an empty field takes the words alone.
    wait(speech.start(dictationField(&field), {}, {}));
    recognizer.hear(QStringLiteral("لأبو علي"), true);
    EXPECT_EQ(field.toPlainText(), QStringLiteral("علبتين سيدرز، وكيس شيبس، لأبو علي"));
    field.clear();
    speech.reset();
    // The same adapter serves a single-line field, which has a different text interface from
    // QPlainTextEdit.
    QLineEdit line;
    wait(speech.start(dictationField(&line), {}, {}));
    recognizer.hear(QStringLiteral("سكر"), true);
    EXPECT_EQ(line.text(), QStringLiteral("سكر"));

    wait(speech.start(dictationField(&line), {}, {}));
    wait(speech.stop());
    EXPECT_FALSE(speech.listening());
    // Still one stop after three finished dictations: a final result does not stop the recogniser
    // a second time. Disposing afterwards goes through cancel instead.
    EXPECT_EQ(recognizer.stops, 1);
    speech.dispose();
    EXPECT_EQ(recognizer.cancels, 1);
}

// Failing to start is reported as a returned text, not an exception, with one message for a
// missing recogniser and another for a missing Arabic locale.
TEST(Dictation, ReasonsItCannotStart) {
    QPlainTextEdit field;
    FakeSpeechRecognizer none;
    none.available = false;
    AssistantSpeech withoutMicrophone(none);
    EXPECT_EQ(wait(withoutMicrophone.start(dictationField(&field), {}, {})), QStringLiteral("الميكروفون غير متاح على هذا الجهاز."));
    FakeSpeechRecognizer english;
    english.offered = {{"en_US", "English"}};
    AssistantSpeech withoutArabic(english);
    EXPECT_EQ(wait(withoutArabic.start(dictationField(&field), {}, {})),
              QStringLiteral("جهازك لا يملك العربية للإملاء. ثبّتها من إعدادات Google ← الصوت ← اللغات، أو اكتب الطلب بدل إملائه."));
    EXPECT_FALSE(withoutArabic.listening());
    // The locale is checked before listening begins, so the recogniser was never asked to listen
    // in another language.
    EXPECT_FALSE(english.lastListen);

    // The recogniser of this build: none installed.
    AssistantSpeech system(SpeechRecognizer::instance());
    // An absent recogniser gives the same message as one that reports itself unavailable.
    EXPECT_EQ(wait(system.start(dictationField(&field), {}, {})), QStringLiteral("الميكروفون غير متاح على هذا الجهاز."));
}

}  // namespace
}  // namespace tpos::test
