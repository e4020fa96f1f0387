#pragma once
// Commands played by scripts of the test's own (put first on PATH), and their processes.
#include <QByteArray>
#include <QString>

namespace tpos::test {

// Writes an executable script (its text whole, "#!/bin/sh" line included) at path.
void writeScript(const QString& path, const QByteArray& text);
// A process that has ended: gone, or a zombie nobody has reaped yet (its parent was ended).
bool processEnded(qint64 pid);

}  // namespace tpos::test
