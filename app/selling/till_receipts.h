#pragma once
// The till's receipts. One queue of the program's prints them one at a time, in the order their
// sales were saved; it outlives the till's page, which leaving the till deletes. Each receipt's
// outcome is told in the message bar of the main window, whatever page it shows, without taking
// the focus or opening a popup: "تم حفظ N وطباعتها", or "حُفظت N ولم تُطبع: " and the error's text
// without its kind prefix. While no main window is shown (the screen locked, nobody signed in) outcomes are kept for
// the next one, which opens on the till. A "printed" notice still waiting its turn in the bar
// takes the next receipt's number instead of another notice queueing behind it, so a rush of
// sales is told in one notice ("تم حفظ 12، 13 وطباعتها") rather than 4 s a sale after the fact; a
// receipt not printed is always told on its own. A completion dialog's sale tells its failure in
// its sale-completed dialog while that is open; any other notice waits under a dialog over the
// main window without spending its time (the message bar's rule). The event loop's thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

#include "common/serial_queue.h"

class QWidget;

namespace tpos {

// "تم حفظ " + the numbers joined by "، " + " وطباعتها".
QString receiptPrintedText(const QStringList& numbers);
// "حُفظت " + the number + " ولم تُطبع: " + the failure (its kind prefix removed where it was caught).
QString receiptNotPrintedText(const QString& number, const QString& failure);

class TillReceipts : public QObject {
    Q_OBJECT
public:
    static TillReceipts& instance();

    // Reads the sale and prints its receipt; fails with what kept it from the paper.
    using Print = std::function<QCoro::Task<void>()>;
    // Tells the receipt's outcome in the sale-completed dialog: true while the dialog is open
    // (a failure then shows its line there), false once it is gone.
    using DialogTell = std::function<bool(bool printed)>;

    // Queues the receipt of the sale with this number behind every receipt queued before it.
    void queue(QString number, Print print, DialogTell inDialog = {});
    // The sales whose receipts are still to print, in sale order, the one printing first.
    const QStringList& waiting() const { return waiting_; }

    // A sale being saved whose receipt may yet join the queue: held from the save's start until
    // its receipt is queued and its sale told, or it was refused. A close waits for it.
    class SaveUnderWay {
    public:
        SaveUnderWay();
        ~SaveUnderWay();
        SaveUnderWay(const SaveUnderWay&) = delete;
        SaveUnderWay& operator=(const SaveUnderWay&) = delete;
    };
    int savesUnderWay() const { return saves_; }

    // Where outcomes are told from now on: a widget of the main window (the shell, as it shows).
    // What was kept while none was shown is told there now.
    void tellIn(QWidget* place);

    // The program ends: no receipt starts any more, and none is told.
    void abandon();

    // Tests: each text as it is told, or as a waiting notice becomes; and a start as after a
    // start of the program (no place, nothing kept, no watcher; the queue must be idle).
    std::function<void(const QString&)> toldForTesting;
    void resetForTesting();

Q_SIGNALS:
    // A receipt ended: its sale's number, whether it printed, and what failed when it did not
    // (without its kind prefix).
    void ended(const QString& number, bool printed, const QString& failure);
    // The last sale under way ended.
    void savesEnded();

private:
    QCoro::Task<void> printInTurn(QString number, Print print, DialogTell inDialog);
    void tellPrinted(const QString& number);
    void tell(const QString& text);
    // The text still waiting its turn (the last to) becomes the other; false when it waits no more.
    bool replaceWaiting(const QString& waiting, const QString& text);

    SerialQueue queue_;
    QStringList waiting_;
    int saves_ = 0;
    bool abandoned_ = false;
    QPointer<QWidget> place_;
    QStringList kept_;  // told while no main window was shown
    // The last "printed" notice handed over, and its numbers.
    QStringList printedNumbers_;
    QString printedText_;
};

}  // namespace tpos
