#pragma once
// The folder of one print job: a new folder in the system's temporary folder named
// "tolvane-print-", the id of the program's process, "-" and a unique suffix, removed with its
// files when the job object ends, on every path (a failed removal is ignored). A job whose task
// never ends (the program quits while it prints) has its folder removed by removeAll as the
// program ends; one the program could not remove (it was killed, or crashed) is removed at the
// next start by removeLeftovers.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tpos {

class JobFolder {
public:
    JobFolder();  // fails with a state error when the folder cannot be made
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    // Writes the file into the folder, flushed to disk; yields its full path (system separators).
    QString write(const QString& name, const QByteArray& bytes);
    QString path() const;

    // The program is ending: every job folder of its own still there is removed now.
    static void removeAll();
    // Removes the job folders no running program owns: those of a run that was killed or crashed,
    // and those of a build that did not name its process (once older than its jobs can take). A
    // folder whose process still runs and started before the folder was made stays (two programs
    // may print at once).
    static void removeLeftovers();

private:
    QTemporaryDir dir_;
};

// Replaces the file at path with these bytes through a temporary name beside it, so a failure
// never leaves half a file. Fails with a state error naming the path.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace tpos
