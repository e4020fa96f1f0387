#include "database/workbook_reader.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QXmlStreamReader>
#include <minizip/unzip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/errors.h"

namespace tpos {
namespace {

constexpr const char* kUnreadable = "تعذر قراءة ملف Excel";
// A sheet's limits; a reference past them is no workbook a spreadsheet program wrote.
constexpr long long kMaxRows = 1048576;
constexpr long long kMaxColumns = 16384;

[[noreturn]] void unreadable() { throw FormatError(kUnreadable); }

// minizip reads the archive from memory through these file functions.
struct MemoryStream {
    const QByteArray* bytes;
    qint64 position = 0;
};

voidpf openStream(voidpf opaque, const void*, int) { return new MemoryStream{static_cast<const QByteArray*>(opaque)}; }

uLong readStream(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const qint64 left = s->bytes->size() - s->position;
    const qint64 n = std::min<qint64>(left, static_cast<qint64>(size));
    if (n <= 0) return 0;
    std::memcpy(buffer, s->bytes->constData() + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<uLong>(n);
}

uLong writeStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellStream(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(static_cast<MemoryStream*>(stream)->position); }

long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
    if (origin == ZLIB_FILEFUNC_SEEK_END) base = s->bytes->size();
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > s->bytes->size()) return -1;
    s->position = target;
    return 0;
}

int closeStream(voidpf, voidpf stream) {
    delete static_cast<MemoryStream*>(stream);
    return 0;
}

int streamError(voidpf, voidpf) { return 0; }

class ZipArchive {
public:
    explicit ZipArchive(const QByteArray& bytes) {
        zlib_filefunc64_def functions{openStream, readStream, writeStream, tellStream,
                                      seekStream, closeStream, streamError, const_cast<QByteArray*>(&bytes)};
        zip_ = unzOpen2_64("workbook", &functions);
        if (zip_ == nullptr) unreadable();
    }
    ~ZipArchive() { unzClose(zip_); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The member's bytes, or none when there is no such member. Part names compare without
    // regard to letter case; a damaged member fails the workbook.
    std::optional<QByteArray> member(const QString& name) {
        const QByteArray path = name.toUtf8();
        if (unzLocateFile(zip_, path.constData(), 2) != UNZ_OK) return std::nullopt;
        if (unzOpenCurrentFile(zip_) != UNZ_OK) unreadable();
        QByteArray out;
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip_, buffer, sizeof buffer)) > 0) out.append(buffer, n);
        const int closed = unzCloseCurrentFile(zip_);
        if (n < 0 || closed != UNZ_OK) unreadable();
        return out;
    }

private:
    unzFile zip_ = nullptr;
};

struct Relationship {
    QString type;
    QString target;  // the member's path inside the archive
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
QString relationshipsOf(const QString& part) {
    const int slash = part.lastIndexOf('/');
    return part.left(slash + 1) + "_rels/" + part.mid(slash + 1) + ".rels";
}

QString resolveTarget(const QString& part, const QString& target) {
    if (target.startsWith('/')) return QDir::cleanPath(target.mid(1));
    const int slash = part.lastIndexOf('/');
    return QDir::cleanPath(part.left(slash + 1) + target);
}

void failOnXmlError(const QXmlStreamReader& xml) {
    if (xml.hasError()) unreadable();
}

QHash<QString, Relationship> readRelationships(ZipArchive& zip, const QString& part) {
    QHash<QString, Relationship> out;
    const std::optional<QByteArray> bytes = zip.member(relationshipsOf(part));
    if (!bytes) return out;
    QXmlStreamReader xml(*bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"Relationship") continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (a.value("TargetMode") == u"External") continue;
        out.insert(a.value("Id").toString(),
                   Relationship{a.value("Type").toString(), resolveTarget(part, a.value("Target").toString())});
    }
    failOnXmlError(xml);
    return out;
}

// The text of the "t" elements below the current element (a shared string or an inline text),
// leaving out phonetic runs; reads up to the current element's end.
QString readTextRuns(QXmlStreamReader& xml) {
    QString text;
    int phonetic = 0;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh") {
                ++phonetic;
                ++depth;
            } else if (xml.name() == u"t") {
                const QString run = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (phonetic == 0) text += run;
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh") --phonetic;
            --depth;
        }
    }
    return text;
}

std::vector<QString> readSharedStrings(ZipArchive& zip, const QString& part) {
    std::vector<QString> out;
    const std::optional<QByteArray> bytes = zip.member(part);
    if (!bytes) return out;
    QXmlStreamReader xml(*bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si") out.push_back(readTextRuns(xml));
    }
    failOnXmlError(xml);
    return out;
}

// "12", "12.5", "6291041500213": a whole number as its digits, any other in its shortest form.
QString numberText(const QString& stored) {
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return stored;
    if (value == std::trunc(value) && std::fabs(value) < 1e21) {
        return value == 0 ? QStringLiteral("0") : QString::number(value, 'f', 0);
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// "B12" -> column 1 (0-based) and row 12 (1-based); none for another text.
std::optional<std::pair<long long, long long>> cellReference(QStringView text) {
    long long column = 0;
    qsizetype i = 0;
    for (; i < text.size() && text[i].isLetter(); ++i) {
        const char16_t c = text[i].toUpper().unicode();
        if (c < u'A' || c > u'Z') return std::nullopt;
        column = column * 26 + (c - u'A' + 1);
        if (column > kMaxColumns) return std::nullopt;
    }
    long long row = 0;
    const qsizetype digitsAt = i;
    for (; i < text.size() && text[i].isDigit(); ++i) {
        row = row * 10 + (text[i].unicode() - u'0');
        if (row > kMaxRows) return std::nullopt;
    }
    if (column == 0 || i == digitsAt || i != text.size() || row == 0) return std::nullopt;
    return std::make_pair(column - 1, row);
}

std::vector<std::vector<QString>> readSheetRows(const QByteArray& bytes, const std::vector<QString>& shared) {
    std::vector<std::vector<QString>> rows;
    QXmlStreamReader xml(bytes);
    long long rowNumber = 0;  // 1-based, of the row being read
    long long column = -1;    // 0-based, of the last cell read
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"row") {
            const QStringView r = xml.attributes().value("r");
            bool ok = true;
            const long long number = r.isEmpty() ? rowNumber + 1 : r.toLongLong(&ok);
            if (!ok || number <= rowNumber || number > kMaxRows) unreadable();
            rowNumber = number;
            column = -1;
            continue;
        }
        if (xml.name() != u"c") continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString type = attributes.value("t").toString();
        const QStringView reference = attributes.value("r");
        if (reference.isEmpty()) {
            if (rowNumber == 0) rowNumber = 1;
            ++column;
        } else {
            const auto place = cellReference(reference);
            if (!place) unreadable();
            column = place->first;
            rowNumber = place->second;
        }
        if (column >= kMaxColumns) unreadable();
        QString stored;
        QString inlineText;
        bool hasValue = false;
        int depth = 1;
        while (depth > 0 && !xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (xml.name() == u"v") {
                    stored = xml.readElementText();
                    hasValue = true;
                } else if (xml.name() == u"is") {
                    inlineText = readTextRuns(xml);
                    hasValue = true;
                } else {
                    xml.skipCurrentElement();
                }
            } else if (xml.isEndElement()) {
                --depth;
            }
        }
        QString text;
        if (hasValue) {
            if (type == u"s") {
                bool ok = false;
                const qsizetype index = stored.trimmed().toLongLong(&ok);
                if (ok && index >= 0 && index < static_cast<qsizetype>(shared.size())) text = shared[static_cast<size_t>(index)];
            } else if (type == u"inlineStr") {
                text = inlineText;
            } else if (type == u"b") {
                text = stored.trimmed() == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            } else if (type == u"str" || type == u"e" || type == u"d") {
                text = stored;
            } else {
                text = numberText(stored.trimmed());
            }
        }
        if (static_cast<long long>(rows.size()) < rowNumber) rows.resize(static_cast<size_t>(rowNumber));
        std::vector<QString>& row = rows[static_cast<size_t>(rowNumber - 1)];
        if (static_cast<long long>(row.size()) <= column) row.resize(static_cast<size_t>(column + 1));
        row[static_cast<size_t>(column)] = text;
    }
    failOnXmlError(xml);
    return rows;
}

bool endsWith(const QString& type, const char* tail) { return type.endsWith(QLatin1String(tail)); }

}  // namespace

std::vector<WorkbookSheet> readWorkbook(const QByteArray& bytes) {
    ZipArchive zip(bytes);
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relationship& r : readRelationships(zip, QString())) {
        if (endsWith(r.type, "/officeDocument")) workbookPart = r.target;
    }
    const std::optional<QByteArray> workbook = zip.member(workbookPart);
    if (!workbook) unreadable();
    const QHash<QString, Relationship> parts = readRelationships(zip, workbookPart);

    QString sharedPart;
    for (const Relationship& r : parts) {
        if (endsWith(r.type, "/sharedStrings")) sharedPart = r.target;
    }
    const std::vector<QString> shared = sharedPart.isEmpty() ? std::vector<QString>() : readSharedStrings(zip, sharedPart);

    std::vector<WorkbookSheet> sheets;
    QXmlStreamReader xml(*workbook);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"sheet") continue;
        QString name;
        QString id;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            if (a.name() == u"name" && a.namespaceUri().isEmpty()) name = a.value().toString();
            if (a.name() == u"id" && !a.namespaceUri().isEmpty()) id = a.value().toString();
        }
        const auto part = parts.constFind(id);
        if (part == parts.constEnd()) unreadable();
        if (!endsWith(part->type, "/worksheet")) continue;  // chart sheets hold no rows
        const std::optional<QByteArray> sheet = zip.member(part->target);
        if (!sheet) unreadable();
        sheets.push_back(WorkbookSheet{name, readSheetRows(*sheet, shared)});
    }
    failOnXmlError(xml);
    if (sheets.empty()) unreadable();
    return sheets;
}

}  // namespace tpos
