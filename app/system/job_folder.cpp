#include "system/job_folder.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "common/errors.h"

namespace tpos {

JobFolder::JobFolder() : dir_(QDir::temp().filePath(QStringLiteral("tolvane-print-XXXXXX"))) {
    if (!dir_.isValid()) throw BadState("تعذر إنشاء مجلد مهمة الطباعة: " + dir_.errorString().toStdString());
}

QString JobFolder::path() const { return QDir::toNativeSeparators(dir_.path()); }

QString JobFolder::write(const QString& name, const QByteArray& bytes) {
    const QString file = dir_.filePath(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
        throw BadState("تعذرت كتابة ملف الطباعة: " + out.errorString().toStdString());
    }
    out.close();
    return QDir::toNativeSeparators(file);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw BadState("تعذرت كتابة الملف " + QDir::toNativeSeparators(path).toStdString() + ": " +
                       out.errorString().toStdString());
    }
}

}  // namespace tpos
