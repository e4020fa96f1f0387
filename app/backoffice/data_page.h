#pragma once
// The shop's files: the daily backups and a restore of one of them, a backup made now, a restore
// from a file, the workbook import and export, and one list exported as CSV. Each action says
// how it went in one message.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tpos {

class ToolTile;

// A daily backup's name as the sheet lists it: the file name (after the last "/" or "\") without
// any "tolvane-" and ".json", which leaves its date.
QString dailyBackupTitle(const QString& path);
// Its size: the bytes divided by 1024, rounded, and " كيلوبايت".
QString backupSizeText(long long bytes);

// The sheet of the daily backups, newest first; a tapped day is restored after a confirmation.
QCoro::Task<void> showDailyBackups(QWidget* context);

class DataPage : public QWidget {
    Q_OBJECT
public:
    explicit DataPage(QWidget* parent = nullptr);

    QCoro::Task<void> createBackup();
    QCoro::Task<void> restoreFromFile();
    QCoro::Task<void> importWorkbook();
    QCoro::Task<void> exportWorkbook();
    QCoro::Task<void> exportCsv();

    // The six tiles, in order.
    ToolTile* tile(int index) const;
};

// The choice of the list exported as CSV ("اختر البيانات"): its kind, or none when dismissed.
QCoro::Task<std::optional<QString>> chooseCsvKind(QWidget* context);

}  // namespace tpos
