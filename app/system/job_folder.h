#pragma once
// The folder of one print job: a new folder in the system's temporary folder named
// "tolvane-print-" and a unique suffix, removed with its files when the job object ends, on every
// path (a failed removal is ignored).
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tpos {

class JobFolder {
public:
    JobFolder();  // fails with a state error when the folder cannot be made
    // Writes the file into the folder, flushed to disk; yields its full path (system separators).
    QString write(const QString& name, const QByteArray& bytes);
    QString path() const;

private:
    QTemporaryDir dir_;
};

// Replaces the file at path with these bytes through a temporary name beside it, so a failure
// never leaves half a file. Fails with a state error naming the path.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace tpos
