#include "shell/quit_guard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>

#include "common/async.h"
#include "selling/till_receipts.h"
#include "system/job_folder.h"
#include "system/print_platform.h"
#include "system/process_runner.h"
#include "system/quit_signals.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Whatever printing is under way ends with the program: the queue starts no receipt more, every
// command is ended with what it started, and the job folders go.
void endPrinting() {
    TillReceipts::instance().abandon();
    ProcessRunner::system().endAll();
    JobFolder::removeAll();
}

QString salesList(const QStringList& numbers) { return numbers.join(QStringLiteral("، ")); }

}  // namespace

QuitGuard& QuitGuard::instance() {
    static QuitGuard* guard = new QuitGuard();  // never released, like every service
    return *guard;
}

void QuitGuard::start() {
    if (started_) return;
    started_ = true;
    JobFolder::removeLeftovers();
    watchQuitSignals([this] { quitNow(); });
    // However else the event loop is ended.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] { endPrinting(); });
    connect(&TillReceipts::instance(), &TillReceipts::ended, this, &QuitGuard::receiptEnded);
}

void QuitGuard::watch(QWidget* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close || ending_) return false;
    // The window manager's close of the question (Alt+F4 again) is the question's: it stands, and
    // so does a wait chosen. Its buttons and Escape close it.
    if (watched == dialog_) {
        event->ignore();
        return true;
    }
    if (watched != window_) return false;
    // A sale being saved ends first (its receipt may join those asked about); the close comes
    // back once it has, or once the wait's bound passed.
    if (TillReceipts::instance().savesUnderWay() > 0 && !saveWaitOver_) {
        event->ignore();
        closeOnceSaved();
        return true;
    }
    saveWaitOver_ = false;
    if (TillReceipts::instance().waiting().isEmpty()) return false;
    event->ignore();
    ask();
    return true;
}

void QuitGuard::closeOnceSaved() {
    if (saveWait_ == nullptr) {
        saveWait_ = new QTimer(this);
        saveWait_->setSingleShot(true);
        auto closeAgain = [this] {
            saveWaitOver_ = true;
            if (window_) window_->close();
        };
        // Past the bound the close goes on as if nothing were being saved.
        connect(saveWait_, &QTimer::timeout, this, closeAgain);
        connect(&TillReceipts::instance(), &TillReceipts::savesEnded, this, [this, closeAgain] {
            if (!saveWait_->isActive()) return;  // no close waits
            saveWait_->stop();
            closeAgain();
        });
    }
    if (!saveWait_->isActive()) saveWait_->start(kSaveWaitBound);
}

void QuitGuard::quitNow() {
    if (ending_) return;
    ending_ = true;
    endPrinting();
    if (dialog_) dialog_->reject();
    if (window_) window_->close();
    QCoreApplication::quit();
}

void QuitGuard::ask() {
    if (asking()) return;
    waiting_ = false;
    notPrinted_.clear();
    auto* dialog = new SheetDialog(window_, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("quitQuestion"));
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* column = new QVBoxLayout(dialog->panel());
    column->addWidget(dialogTitle(QStringLiteral("إيصالات لم تُطبع بعد")));
    auto* text = new QLabel();
    text->setObjectName(QStringLiteral("quitText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* quit = new QPushButton(QStringLiteral("الخروج الآن"));
    quit->setObjectName(QStringLiteral("quitNowButton"));
    auto* wait = new QPushButton(QStringLiteral("انتظار الطباعة"));
    wait->setObjectName(QStringLiteral("waitButton"));
    theme::makePrimary(wait);
    wait->setDefault(true);  // Enter waits: nothing is lost by it
    // Once the clerk waits, the button goes but keeps its place: «الخروج الآن» never moves under
    // the pointer, so a double click's second click falls on nothing.
    QSizePolicy keepsPlace = wait->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    wait->setSizePolicy(keepsPlace);
    row->addWidget(quit);
    row->addWidget(wait);
    column->addLayout(row);
    connect(quit, &QPushButton::clicked, this, [this] { quitNow(); });
    connect(wait, &QPushButton::clicked, this, [this] {
        waiting_ = true;
        // The focus goes to the text, not on to «الخروج الآن» as the chosen button hides: a second
        // Space or Return pressed after the first quits nothing.
        if (text_) text_->setFocus(Qt::OtherFocusReason);
        redraw();
    });
    dialog->installEventFilter(this);
    dialog_ = dialog;
    text_ = text;
    wait_ = wait;
    quit_ = quit;
    redraw();
    // Escape, or a click beside it: the program stays open and waits for nothing.
    startDetached([](SheetDialog* shown) -> QCoro::Task<void> { co_await shown->run(); }(dialog));
}

void QuitGuard::redraw() {
    if (!dialog_ || !text_) return;
    const QStringList& waiting = TillReceipts::instance().waiting();
    const QString seconds = QString::number(std::chrono::duration_cast<std::chrono::seconds>(kPrintCommandBound).count());
    QStringList lines;
    if (waiting.isEmpty()) {
        lines << QStringLiteral("انتهت الطباعة، ولم تُطبع هذه الفواتير؛ يمكنك طباعتها لاحقًا من فواتير البيع.");
    } else if (!waiting_) {
        lines << QStringLiteral("عدد الإيصالات التي لم تُطبع بعد: %1 (الفواتير %2).").arg(waiting.size()).arg(salesList(waiting))
              << QStringLiteral("إن خرجت الآن فلن تُطبع، ويمكنك طباعتها لاحقًا من فواتير البيع.");
    } else {
        lines << QStringLiteral("ينتظر البرنامج طباعة %1 من الإيصالات (الفواتير %2)، ولا ينتظر أمر طباعة واحدًا أكثر من %3 ثانية، ثم يُغلق.")
                     .arg(waiting.size())
                     .arg(salesList(waiting))
                     .arg(seconds);
    }
    lines << notPrinted_;
    text_->setText(lines.join(u'\n'));
    const bool asking = !waiting_ && !waiting.isEmpty();
    if (wait_) wait_->setVisible(asking);
    if (quit_ && !asking) {
        quit_->setText(waiting.isEmpty() ? QStringLiteral("الخروج") : QStringLiteral("الخروج الآن"));
        // While receipts print, quitting now drops them: no key but a deliberate one does it, so a
        // second Enter after the one that chose to wait quits nothing. Once none is left, Enter quits.
        const bool done = waiting.isEmpty();
        theme::makePrimary(quit_, done);
        quit_->style()->polish(quit_);  // the style sheet reads the property as it polishes
        quit_->setAutoDefault(done);
        quit_->setDefault(done);
        if (done && dialog_->isVisible()) quit_->setFocus();
    }
}

bool QuitGuard::asking() const { return dialog_ && dialog_->isVisible(); }

void QuitGuard::receiptEnded(const QString& number, bool printed, const QString& failure) {
    if (!asking()) return;
    if (!printed) notPrinted_ << receiptNotPrintedText(number, failure);
    const bool done = TillReceipts::instance().waiting().isEmpty();
    // Every receipt printed: nothing is left to say, and the window was asked to close.
    if (done && notPrinted_.isEmpty()) {
        quitNow();
        return;
    }
    redraw();
    // Waited for, as the question said: the program closes once it has named those not printed
    // for the time of a notice, or at once on «الخروج».
    if (done && waiting_) {
        QTimer::singleShot(kNamedBeforeClosing, this, [this] {
            if (asking()) quitNow();
        });
    }
}

}  // namespace tpos
