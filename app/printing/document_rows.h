#pragma once
// Reading the stored rows and settings that printed documents are made of.
#include <QString>

#include <qcoro/qcorotask.h>

#include "common/json.h"

namespace tpos {

// A setting's text ("" when absent).
QCoro::Task<QString> settingText(const char* key);

// The member, or null when the row has none.
const Json& member(const Json& row, const char* key);
// The member as text ("" when missing or null; numbers as stored).
QString memberText(const Json& row, const char* key);
// A stored local time as a document prints it: its first 16 characters, the first "T" a space.
QString documentTime(const QString& createdAt);
// A number of a document's table: like PrintService::number, but the value must be there.
QString tableNumber(const Json& row, const char* key);
// "3. " + name: a table row's numbered name, the name as typed (typedInText).
QString numberedName(int number, const QString& name);

}  // namespace tpos
