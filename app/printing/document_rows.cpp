/*
 * Turns stored rows and settings into the strings a document prints. The row readers go through
 * member, which answers a missing key with a JSON null. memberText passes that on as text, whereas
 * tableNumber throws on it.
 */
#include "printing/document_rows.h"

#include "common/errors.h"
#include "database/app_database.h"
#include "printing/print_service.h"

namespace tpos {

QCoro::Task<QString> settingText(const char* key) {
    co_return QString::fromStdString(co_await AppDatabase::instance().setting(key));
}

const Json& member(const Json& row, const char* key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json none;
    if (!row.is_object()) return none;
    const auto it = row.find(key);
    return it == row.end() ? none : *it;
}

QString memberText(const Json& row, const char* key) { return QString::fromStdString(jsonString(member(row, key))); }

QString documentTime(const QString& createdAt) {
    QString time = createdAt.left(16);
    const qsizetype t = time.indexOf(u'T');
    if (t >= 0) time[t] = u' ';
    return time;
}

QString tableNumber(const Json& row, const char* key) {
    // A stored null throws just like a missing key.
    const Json& value = member(row, key);
    if (value.is_null()) throw BadState(std::string("قيمة ناقصة في سطر المستند: ") + key);
    return PrintService::number(value);
}

QString numberedName(int number, const QString& name) {
    return QString::number(number) + QStringLiteral(". ") + typedInText(name);
}

}  // namespace tpos
