/*
 * Drives command line tools and turns what they produce into values a test can compare. The
 * poppler readers go through run(), which gives standard output only after a clean exit, and each
 * turns a failure into its own empty value: no words, no text, 0 pages or a null image. The
 * browser and zbar are started directly, because their result is judged by the PDF left on disk
 * and by the lines printed, not by the exit code.
 */
#include "paper_readers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

namespace tpos::test {
namespace {

// Runs a program to its end; its standard output, or none when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(path, arguments);
    // False means a timeout or a program that did not start. The second wait lets the killed
    // process end before its QProcess is destroyed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
}

// Without the directional isolates, embeddings and marks (which poppler adds around lines of
// either direction).
QString withoutDirectionMarks(QString text) {
    // These characters are invisible but would still break a comparison or a contains() on the
    // text around them.
    text.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
    return text;
}

}  // namespace

std::optional<QString> chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return path;
    }
    return std::nullopt;
}

bool browserPdf(const QString& chromiumPath, const QString& page, const QString& pdf) {
    return browserPdfs(chromiumPath, {{page, pdf}});
}

bool browserPdfs(const QString& chromiumPath, const std::vector<PageToPrint>& pages) {
    // QProcess can be neither copied nor moved, so the vectors hold pointers. The profiles are
    // declared first and so destroyed last: each folder outlives the browser using it.
    std::vector<std::unique_ptr<QTemporaryDir>> profiles;
    std::vector<std::unique_ptr<QProcess>> browsers;
    for (const PageToPrint& p : pages) {
        // Browsers sharing a profile would hand their page to the one already running, so each
        // gets its own.
        profiles.push_back(std::make_unique<QTemporaryDir>());
        // Without the background and update switches the browser reaches for the network and waits.
        const QStringList arguments{"--headless",
                                    "--no-sandbox",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + profiles.back()->path(),
                                    "--no-pdf-header-footer",
                                    "--print-to-pdf=" + p.pdf,
                                    QUrl::fromLocalFile(p.page).toString()};
        // A PDF left from an earlier run would pass the existence check below.
        QFile::remove(p.pdf);
        browsers.push_back(std::make_unique<QProcess>());
        browsers.back()->start(chromiumPath, arguments);
    }
    bool printed = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QProcess& browser = *browsers[i];
        // All browsers were started before this first wait, so the later ones keep printing
        // meanwhile and the whole takes about as long as the slowest.
        if (!browser.waitForFinished(120000)) {
            browser.kill();
            browser.waitForFinished();
        }
        // The loop goes on after a missing PDF, so every browser is waited for before the profiles
        // are removed.
        printed = QFile::exists(pages[i].pdf) && printed;
    }
    return printed;
}

std::vector<PdfWord> pdfWords(const QString& pdf) {
    std::vector<PdfWord> words;
    const std::optional<QByteArray> xhtml = run(QStringLiteral("pdftotext"), {"-bbox", pdf, "-"});
    if (!xhtml) return words;
    QXmlStreamReader reader(*xhtml);
    int page = 0;
    // Malformed XHTML also ends the loop, leaving the words read up to there.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        if (reader.name() == QLatin1String("page")) ++page;
        if (reader.name() != QLatin1String("word")) continue;
        // Taken before readElementText(), which moves the reader on to the closing tag.
        const QXmlStreamAttributes a = reader.attributes();
        const QPointF topLeft(a.value("xMin").toDouble(), a.value("yMin").toDouble());
        const QPointF bottomRight(a.value("xMax").toDouble(), a.value("yMax").toDouble());
        words.push_back({page, withoutDirectionMarks(reader.readElementText()), QRectF(topLeft, bottomRight)});
    }
    return words;
}

QString pdfPageText(const QString& pdf, int page) {
    const QString number = QString::number(page);
    // The same number as first and last page limits the output to that page; "-" sends it to
    // standard output.
    const std::optional<QByteArray> text = run(QStringLiteral("pdftotext"), {"-f", number, "-l", number, pdf, "-"});
    if (!text) return {};
    QString out = withoutDirectionMarks(QString::fromUtf8(*text));
    // Text to be searched for in the result must be written without harakat as well.
    out.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return out;
}

int pdfPages(const QString& pdf) {
    const std::optional<QByteArray> info = run(QStringLiteral("pdfinfo"), {pdf});
    if (!info) return 0;
    // Multiline lets ^ and $ match at each line of the report: "Pages:   3" gives 3. Without a
    // match the capture is empty and toInt() gives 0, as for an unreadable file.
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+([0-9]+)$"), QRegularExpression::MultilineOption);
    return pages.match(QString::fromUtf8(*info)).captured(1).toInt();
}

QImage pdfPage(const QString& pdf, int dpi) {
    QTemporaryDir folder;
    const QString prefix = QDir(folder.path()).filePath(QStringLiteral("page"));
    if (!run(QStringLiteral("pdftoppm"), {"-r", QString::number(dpi), "-f", "1", "-l", "1", "-png", "-singlefile", pdf,
                                          prefix})) {
        return {};
    }
    // -singlefile leaves the page number out of the name, so the file is exactly page.png. The
    // picture is loaded into memory before the folder goes.
    return QImage(prefix + QStringLiteral(".png"));
}

QStringList barcodesIn(const std::vector<QImage>& pictures) {
    QTemporaryDir folder;
    QStringList files;
    for (const QImage& picture : pictures) {
        // The size before appending names the file: 0.png, 1.png and so on, passed to zbar in that
        // order.
        files << QDir(folder.path()).filePath(QString::number(files.size()) + QStringLiteral(".png"));
        if (!picture.save(files.back())) return {};
    }
    // zbarimg ends with 4 when a picture held no code; that is part of the answer, not a failure.
    QProcess zbar;
    zbar.start(QStandardPaths::findExecutable(QStringLiteral("zbarimg")), QStringList{"--raw", "-q"} + files);
    zbar.waitForFinished(60000);
    // One line per code, not per picture: three pictures with the middle one blank give two
    // entries.
    return QString::fromUtf8(zbar.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace tpos::test
