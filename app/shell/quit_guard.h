#pragma once
// Quitting never drops the till's receipts without a word. Closing the main window while receipts
// are still to print asks first, naming how many and of which sales: wait for them (each printing
// command within its bound, the dialog saying so, quitting now still possible; once they are done
// the program quits, after naming those not printed for a notice's time), or quit now; Escape
// keeps the program open. The window manager's close of the question (Alt+F4 again) changes
// nothing, so no key meant for it reaches the page behind it. A close while a sale is being saved
// waits for the save first (a few seconds at most), so that its receipt is among those asked
// about. SIGTERM, SIGINT and SIGHUP quit at once, without asking, whatever is being saved: a sale
// and the held invoices it empties are one transaction, which the end leaves whole or undone.
// However the program quits, no printing command of its runs on (each is ended with everything it
// started), no job folder of its stays, and the receipts not printed are not remembered: the sales
// list reprints any sale.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace tpos {

class SheetDialog;

class QuitGuard : public QObject {
    Q_OBJECT
public:
    static QuitGuard& instance();

    // Watches the quit signals and the application's end, and removes the job folders an earlier
    // run left behind. Once.
    void start();
    // The main window, whose close is asked about.
    void watch(QWidget* window);
    // Ends the printing (see above), closes the main window and quits the event loop.
    void quitNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A close waits this long at most for a sale being saved.
    static constexpr std::chrono::seconds kSaveWaitBound{10};
    // Once waited for, receipts not printed are named this long (a notice's time) before the close.
    static constexpr std::chrono::seconds kNamedBeforeClosing{4};

    void closeOnceSaved();
    void ask();
    bool asking() const;
    void redraw();
    void receiptEnded(const QString& number, bool printed, const QString& failure);

    QPointer<QWidget> window_;
    bool started_ = false;
    bool ending_ = false;
    // The question while it is open: waiting for the receipts once the clerk chose to, and the
    // receipts that ended not printed meanwhile.
    QPointer<SheetDialog> dialog_;
    QPointer<QLabel> text_;
    QPointer<QPushButton> wait_;
    QPointer<QPushButton> quit_;
    bool waiting_ = false;
    QStringList notPrinted_;
    // A close waiting for a sale being saved (runs while one waits), and the close that comes
    // back after it.
    QTimer* saveWait_ = nullptr;
    bool saveWaitOver_ = false;
};

}  // namespace tpos
