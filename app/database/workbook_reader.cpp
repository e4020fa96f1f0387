#include "database/workbook_reader.h"

#include <QDir>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QXmlStreamReader>
#include <minizip/unzip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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

// Part names compare without regard to the letter case of ASCII letters, as minizip compares them.
std::string foldedName(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

class ZipArchive {
public:
    ZipArchive(const QByteArray& bytes, const WorkbookLimits& limits) : budget_(limits.inflatedBytes), depth_(limits.depth) {
        zlib_filefunc64_def functions{openStream, readStream, writeStream, tellStream,
                                      seekStream, closeStream, streamError, const_cast<QByteArray*>(&bytes)};
        zip_ = unzOpen2_64("workbook", &functions);
        if (zip_ == nullptr) unreadable();
        // Each member found once by its name: looking a name up by walking the directory would cost
        // the directory's length for every part a workbook names.
        for (int at = unzGoToFirstFile(zip_); at == UNZ_OK; at = unzGoToNextFile(zip_)) {
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) unreadable();
            std::string name(info.size_filename, '\0');
            unz64_file_pos position;
            if (unzGetCurrentFileInfo64(zip_, nullptr, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK ||
                unzGetFilePos64(zip_, &position) != UNZ_OK) {
                unreadable();
            }
            members_.emplace(foldedName(std::move(name)), position);  // the first of a name counts
        }
    }
    ~ZipArchive() { unzClose(zip_); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Makes the member the one read, or false when there is no such member.
    bool open(const QString& name) {
        const auto it = members_.find(foldedName(name.toStdString()));
        if (it == members_.end()) return false;
        unz64_file_pos position = it->second;
        if (unzGoToFilePos64(zip_, &position) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK) unreadable();
        return true;
    }
    // The next inflated bytes of the member open, 0 at its end; -1 for a damaged member or one
    // past what the workbook may inflate to.
    qint64 read(char* buffer, qint64 size) {
        const int n = unzReadCurrentFile(zip_, buffer, static_cast<unsigned>(std::min<qint64>(size, 1 << 20)));
        if (n < 0) return -1;
        budget_ -= n;
        return budget_ < 0 ? -1 : n;
    }
    // Closes the member open; false for a damaged one (its check sum is tested once it was read whole).
    bool close() { return unzCloseCurrentFile(zip_) == UNZ_OK; }
    // How deep a part's elements may nest.
    int depth() const { return depth_; }

private:
    unzFile zip_ = nullptr;
    long long budget_;
    int depth_;
    std::unordered_map<std::string, unz64_file_pos> members_;
};

// The member open in the archive as the XML reader's device, inflated as the reader asks.
// A failure leaves the reader without more bytes: it fails on a document cut short.
class MemberDevice final : public QIODevice {
public:
    explicit MemberDevice(ZipArchive& zip) : zip_(zip) { QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override {
        if (failed_) return -1;
        const qint64 n = zip_.read(data, size);
        failed_ = n < 0;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ZipArchive& zip_;
    bool failed_ = false;
};

// One XML part of the workbook, read token by token while it is inflated: the part is never held
// whole, and its nesting is bounded. A part holding a DTD fails the workbook: no spreadsheet
// program writes one, its entities make a few bytes stand for any number of characters, and its
// attribute defaults change what a cell says.
class PartReader {
public:
    // Opens the part; has() is false when the archive holds no such member.
    PartReader(ZipArchive& zip, const QString& name) : zip_(zip), found_(zip.open(name)) {
        if (!found_) return;
        device_.emplace(zip);
        xml_.setDevice(&*device_);
        // No entity is expanded: the reader expands those a DTD references inside itself before it
        // hands over the DTD, so seeing the DTD is too late for them.
        xml_.setEntityExpansionLimit(0);
    }
    ~PartReader() {
        if (found_) zip_.close();
    }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    bool has() const { return found_; }
    // The next token; false at the end of the part. A part that is no well-formed XML, is damaged,
    // goes past the inflated bound, nests too deep or holds a DTD fails the workbook.
    bool next() {
        if (xml_.atEnd()) {
            // Read to its end: a damaged member fails its check sum now.
            found_ = false;
            if (!zip_.close()) unreadable();
            return false;
        }
        const QXmlStreamReader::TokenType token = xml_.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth_ > zip_.depth()) unreadable();
        if (token == QXmlStreamReader::EndElement) --depth_;
        if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::DTD) unreadable();
        return true;
    }
    bool isStart(const char16_t* name) const { return xml_.isStartElement() && xml_.name() == QStringView(name); }
    const QXmlStreamReader& xml() const { return xml_; }
    int depth() const { return depth_; }
    // Reads to the end of the element just started.
    void skipElement() {
        const int depth = depth_;
        while (depth_ >= depth && next()) {
        }
    }
    // The text of the element just started, its children's included, read to its end.
    QString elementText() {
        QString text;
        const int depth = depth_;
        while (next() && depth_ >= depth) {
            if (xml_.isCharacters() || xml_.isEntityReference()) text += xml_.text();
        }
        return text;
    }

private:
    ZipArchive& zip_;
    bool found_;
    std::optional<MemberDevice> device_;
    QXmlStreamReader xml_;
    int depth_ = 0;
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

QHash<QString, Relationship> readRelationships(ZipArchive& zip, const QString& part) {
    QHash<QString, Relationship> out;
    PartReader rels(zip, relationshipsOf(part));
    if (!rels.has()) return out;
    while (rels.next()) {
        if (!rels.isStart(u"Relationship")) continue;
        const QXmlStreamAttributes a = rels.xml().attributes();
        if (a.value("TargetMode") == u"External") continue;
        out.insert(a.value("Id").toString(),
                   Relationship{a.value("Type").toString(), resolveTarget(part, a.value("Target").toString())});
    }
    return out;
}

// Counts what the workbook keeps against its bound.
class ValueCount {
public:
    explicit ValueCount(long long most) : left_(most) {}
    void add() {
        if (--left_ < 0) unreadable();
    }

private:
    long long left_;
};

// The text of the "t" elements below the element just started (a shared string or an inline
// text), leaving out phonetic runs; reads to its end.
QString readTextRuns(PartReader& part) {
    QString text;
    int phonetic = 0;
    const int depth = part.depth();
    while (part.next() && part.depth() >= depth) {
        if (part.isStart(u"rPh")) {
            ++phonetic;
        } else if (part.xml().isEndElement() && part.xml().name() == u"rPh") {
            --phonetic;
        } else if (part.isStart(u"t")) {
            const QString run = part.elementText();
            if (phonetic == 0) text += run;
        }
    }
    return text;
}

std::vector<QString> readSharedStrings(ZipArchive& zip, const QString& name, ValueCount& values) {
    std::vector<QString> out;
    PartReader part(zip, name);
    if (!part.has()) return out;
    while (part.next()) {
        if (!part.isStart(u"si")) continue;
        values.add();
        out.push_back(readTextRuns(part));
    }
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

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// ASCII digits at most `most` in value; none for another text (an empty one included).
std::optional<long long> asciiNumber(QStringView digits, long long most) {
    if (digits.isEmpty()) return std::nullopt;
    long long value = 0;
    for (const QChar c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > most) return std::nullopt;
    }
    return value;
}

// "B12" -> column 1 (0-based) and row 12 (1-based); none for another text. Letters and digits
// are ASCII only: other digits are no row number, whatever their code points.
std::optional<std::pair<long long, long long>> cellReference(QStringView text) {
    long long column = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t upper = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        if (upper < u'A' || upper > u'Z') break;
        column = column * 26 + (upper - u'A' + 1);
        if (column > kMaxColumns) return std::nullopt;
    }
    const auto row = asciiNumber(text.mid(i), kMaxRows);
    if (column == 0 || !row || *row == 0) return std::nullopt;
    return std::make_pair(column - 1, *row);
}

// A row's number as the sheet writes it: an unsigned integer, ASCII digits, maybe a "+".
std::optional<long long> rowNumber(QStringView text) {
    text = text.trimmed();
    if (text.startsWith(u'+')) text = text.mid(1);
    return asciiNumber(text, kMaxRows);
}

// The text a cell holds, read to the cell's end.
QString readCell(PartReader& part, const std::vector<QString>& shared) {
    const QXmlStreamAttributes attributes = part.xml().attributes();
    const QString type = attributes.value("t").toString();
    QString stored;
    QString inlineText;
    bool hasValue = false;
    const int depth = part.depth();
    while (part.next() && part.depth() >= depth) {
        if (part.isStart(u"v")) {
            stored = part.elementText();
            hasValue = true;
        } else if (part.isStart(u"is")) {
            inlineText = readTextRuns(part);
            hasValue = true;
        } else if (part.xml().isStartElement()) {
            part.skipElement();
        }
    }
    if (!hasValue) return {};
    if (type == u"s") {
        const auto index = asciiNumber(QStringView(stored).trimmed(), static_cast<long long>(shared.size()) - 1);
        return index ? shared[static_cast<size_t>(*index)] : QString();
    }
    if (type == u"inlineStr") return inlineText;
    if (type == u"b") return stored.trimmed() == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == u"str" || type == u"e" || type == u"d") return stored;
    return numberText(stored.trimmed());
}

// Puts a row's cells left to right; of two cells in one column the later counts.
void orderCells(WorkbookRow& row) {
    auto& cells = row.cells;
    const auto notBefore = [](const WorkbookCell& a, const WorkbookCell& b) { return a.column >= b.column; };
    if (std::adjacent_find(cells.begin(), cells.end(), notBefore) == cells.end()) return;
    std::stable_sort(cells.begin(), cells.end(),
                     [](const WorkbookCell& a, const WorkbookCell& b) { return a.column < b.column; });
    std::vector<WorkbookCell> kept;
    kept.reserve(cells.size());
    for (WorkbookCell& cell : cells) {
        if (!kept.empty() && kept.back().column == cell.column) {
            kept.back() = std::move(cell);
        } else {
            kept.push_back(std::move(cell));
        }
    }
    cells = std::move(kept);
}

std::vector<WorkbookRow> readSheetRows(ZipArchive& zip, const QString& name, const std::vector<QString>& shared,
                                       ValueCount& values) {
    PartReader part(zip, name);
    if (!part.has()) unreadable();
    std::vector<WorkbookRow> rows;
    long long number = 0;  // 1-based, of the row being read
    long long column = -1;  // 0-based, of the last cell read
    while (part.next()) {
        if (part.isStart(u"row")) {
            const QStringView r = part.xml().attributes().value("r");
            const auto given = r.isEmpty() ? std::optional<long long>(number + 1) : rowNumber(r);
            if (!given || *given <= number || *given > kMaxRows) unreadable();
            number = *given;
            column = -1;
            continue;
        }
        if (!part.isStart(u"c")) continue;
        const QStringView reference = part.xml().attributes().value("r");
        if (reference.isEmpty()) {
            if (number == 0) number = 1;
            ++column;
        } else {
            const auto place = cellReference(reference);
            // A cell of an earlier row than the one being read is no sheet a program wrote.
            if (!place || place->second < number) unreadable();
            column = place->first;
            number = place->second;
        }
        if (column >= kMaxColumns) unreadable();
        QString text = readCell(part, shared);
        if (text.isEmpty()) continue;
        values.add();
        if (rows.empty() || rows.back().number != number) {
            if (!rows.empty()) orderCells(rows.back());
            rows.push_back(WorkbookRow{number, {}});
        }
        rows.back().cells.push_back(WorkbookCell{static_cast<int>(column), std::move(text)});
    }
    if (!rows.empty()) orderCells(rows.back());
    return rows;
}

bool endsWith(const QString& type, const char* tail) { return type.endsWith(QLatin1String(tail)); }

struct SheetEntry {
    QString name;
    QString id;
};

std::vector<SheetEntry> readSheetEntries(ZipArchive& zip, const QString& workbookPart) {
    PartReader part(zip, workbookPart);
    if (!part.has()) unreadable();
    std::vector<SheetEntry> entries;
    while (part.next()) {
        if (!part.isStart(u"sheet")) continue;
        SheetEntry entry;
        for (const QXmlStreamAttribute& a : part.xml().attributes()) {
            if (a.name() == u"name" && a.namespaceUri().isEmpty()) entry.name = a.value().toString();
            if (a.name() == u"id" && !a.namespaceUri().isEmpty()) entry.id = a.value().toString();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

QString WorkbookRow::text(int column) const {
    const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const WorkbookCell& cell, int c) { return cell.column < c; });
    return it != cells.end() && it->column == column ? it->text : QString();
}

std::vector<WorkbookSheet> readWorkbook(const QByteArray& bytes, const WorkbookLimits& limits) {
    ZipArchive zip(bytes, limits);
    ValueCount values(limits.values);
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relationship& r : readRelationships(zip, QString())) {
        if (endsWith(r.type, "/officeDocument")) workbookPart = r.target;
    }
    const std::vector<SheetEntry> entries = readSheetEntries(zip, workbookPart);
    const QHash<QString, Relationship> parts = readRelationships(zip, workbookPart);

    QString sharedPart;
    for (const Relationship& r : parts) {
        if (endsWith(r.type, "/sharedStrings")) sharedPart = r.target;
    }
    const std::vector<QString> shared =
        sharedPart.isEmpty() ? std::vector<QString>() : readSharedStrings(zip, sharedPart, values);

    std::vector<WorkbookSheet> sheets;
    std::unordered_set<std::string> read;
    for (const SheetEntry& entry : entries) {
        const auto part = parts.constFind(entry.id);
        if (part == parts.constEnd()) unreadable();
        if (!endsWith(part->type, "/worksheet")) continue;  // chart sheets hold no rows
        // Each part is read once: two sheets that are one part are no workbook a program wrote.
        if (!read.insert(foldedName(part->target.toStdString())).second) unreadable();
        sheets.push_back(WorkbookSheet{entry.name, readSheetRows(zip, part->target, shared, values)});
    }
    if (sheets.empty()) unreadable();
    return sheets;
}

}  // namespace tpos
