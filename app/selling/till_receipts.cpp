/*
 * Runs receipt prints through a serial queue and tells each outcome either in the sale's own
 * dialog or as a notice in the main window. queue() records the number and hands over a job;
 * printInTurn() awaits the print, turns whatever it throws into a failure text, takes the number
 * off the waiting list and emits ended(). Texts told while there is no place to show them collect
 * in kept_ until tellIn() supplies one. After abandon(), a job that starts returns at once.
 */
#include "selling/till_receipts.h"

#include <QWidget>

#include <exception>
#include <optional>
#include <utility>

#include "ui/form_parts.h"

namespace tpos {

QString receiptPrintedText(const QStringList& numbers) {
    return QStringLiteral("تم حفظ ") + numbers.join(QStringLiteral("، ")) + QStringLiteral(" وطباعتها");
}

QString receiptNotPrintedText(const QString& number, const QString& failure) {
    return QStringLiteral("حُفظت ") + number + QStringLiteral(" ولم تُطبع: ") + failure;
}

TillReceipts& TillReceipts::instance() {
    static TillReceipts* receipts = new TillReceipts();  // never released, like every service
    return *receipts;
}

TillReceipts::SaveUnderWay::SaveUnderWay() { ++instance().saves_; }

TillReceipts::SaveUnderWay::~SaveUnderWay() {
    TillReceipts& receipts = instance();
    if (--receipts.saves_ == 0) Q_EMIT receipts.savesEnded();
}

void TillReceipts::queue(QString number, Print print, DialogTell inDialog) {
    if (abandoned_) return;
    waiting_ << number;
    SerialQueue::Job job = [this, number, print = std::move(print), inDialog = std::move(inDialog)] {
        return printInTurn(number, print, inDialog);
    };
    queue_.queue(std::move(job));
}

// The parameters are taken by value so that the coroutine frame owns its copies across the
// co_await.
QCoro::Task<void> TillReceipts::printInTurn(QString number, Print print, DialogTell inDialog) {
    if (abandoned_) co_return;
    std::optional<QString> failure;
    try {
        QCoro::Task<void> printing = print();
        co_await std::move(printing);
    } catch (const std::exception& e) {
        // Told in Arabic, here and in the quit question's list: without its kind prefix.
        failure = cleanMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        failure = QStringLiteral("تعذرت الطباعة");
    }
    // Asked again because abandon() may have run while the print was suspended.
    if (abandoned_) co_return;
    waiting_.removeOne(number);
    if (!inDialog || !inDialog(!failure)) {
        if (failure) {
            tell(receiptNotPrintedText(number, *failure));
        } else {
            tellPrinted(number);
        }
    }
    Q_EMIT ended(number, !failure, failure.value_or(QString()));
}

void TillReceipts::tellPrinted(const QString& number) {
    // With 12 told and still waiting, 13 turns that notice into "12، 13". If it waits no more, or
    // in kept_ another text came after it, replaceWaiting() answers false and a new notice starts
    // with 13 alone.
    if (!printedNumbers_.isEmpty()) {
        const QStringList numbers = printedNumbers_ + QStringList{number};
        const QString text = receiptPrintedText(numbers);
        if (replaceWaiting(printedText_, text)) {
            printedNumbers_ = numbers;
            printedText_ = text;
            return;
        }
    }
    printedNumbers_ = QStringList{number};
    printedText_ = receiptPrintedText(printedNumbers_);
    tell(printedText_);
}

void TillReceipts::tell(const QString& text) {
    if (toldForTesting) toldForTesting(text);
    if (place_) {
        showNotice(place_, text);
    } else {
        kept_ << text;
    }
}

bool TillReceipts::replaceWaiting(const QString& waiting, const QString& text) {
    bool replaced = false;
    if (place_) {
        replaced = replaceWaitingNotice(place_, waiting, text);
    } else if (!kept_.isEmpty() && kept_.last() == waiting) {
        kept_.last() = text;
        replaced = true;
    }
    if (replaced && toldForTesting) toldForTesting(text);
    return replaced;
}

void TillReceipts::tellIn(QWidget* place) {
    place_ = place;
    if (place == nullptr) return;
    // The exchange empties kept_ before the first notice is shown, so a later call can't show the
    // same texts again.
    for (const QString& text : std::exchange(kept_, {})) showNotice(place, text);
}

void TillReceipts::resetForTesting() {
    place_ = nullptr;
    kept_.clear();
    printedNumbers_.clear();
    printedText_.clear();
    toldForTesting = {};
}

void TillReceipts::abandon() {
    abandoned_ = true;
    waiting_.clear();
}

}  // namespace tpos
