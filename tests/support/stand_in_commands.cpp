/*
 * Puts executable scripts on disk and asks the kernel, through kill and /proc, whether a process
 * still runs.
 */
#include "support/stand_in_commands.h"

#include <QFile>

#include <signal.h>

#include <cerrno>

namespace tpos::test {

void writeScript(const QString& path, const QByteArray& text) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size()) qFatal("cannot write %s", qPrintable(path));
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool processEnded(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself hold spaces or ')', so the state letter is read
    // after the last one: "12 (a) b) Z 1" gives Z.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

}  // namespace tpos::test
