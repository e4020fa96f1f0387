#pragma once
// The folder of one print job: a new folder in the system's temporary folder named
// "tolvane-print-lock-", the id of the program's process, "-" and a unique suffix, held open and
// locked by its job while it lives, and removed with its files when the job object ends, on every
// path (a failed removal is ignored). A job whose task never ends (the program quits while it
// prints) has its folder removed by removeAll as the program ends; one the program could not
// remove (it was killed, or crashed) is removed at the next start by removeLeftovers.
//
// The temporary folder is shared, so whatever is removed there is checked as it is: a real
// directory (never a link or junction) of the user running the program, named as the program
// names its job folders (now or before), holding only the files a job writes. Those files are
// removed by name through the folder as it was opened, then the empty folder; a folder holding
// anything else is left whole.
#include <QByteArray>
#include <QString>

namespace tpos {

class JobFolder {
public:
    JobFolder();  // fails with a state error when the folder cannot be made
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    // Writes the file (one of the names a job writes: "receipt.bin", "send-receipt.ps1") into
    // the folder, a new file that replaces nothing; yields its full path (system separators).
    QString write(const QString& name, const QByteArray& bytes);
    QString path() const;

    // The program is ending: every job folder of its own still there is removed now.
    static void removeAll();
    // Removes the job folders no running program owns: those whose lock no program holds (of a
    // run that was killed or crashed), and of the versions before the lock: those whose process
    // no longer runs or started after the folder was made, and those of a build that did not
    // name its process once older than its jobs can take.
    static void removeLeftovers();

private:
    void remove();

    QString parent_;  // the temporary folder it was made in
    QString name_;
    // The folder held open (and locked) while the job lives, and on Linux its parent.
    qintptr folder_ = -1;
    qintptr parentHandle_ = -1;
};

// Replaces the file at path with these bytes through a temporary name beside it, so a failure
// never leaves half a file. Fails with a state error naming the path.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace tpos
