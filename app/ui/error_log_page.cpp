/*
 * Lists the errors recorded on this device as cards and lets the user send them as a report or
 * delete them. The constructor draws the page without rows and starts load(), which stores the
 * rows and has showRows() rebuild everything that depends on them. clear() ends in the same
 * load(). The coroutines run detached, so each holds a guarded pointer to the page and checks it
 * after an await before touching members.
 */
#include "ui/error_log_page.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/async.h"
#include "database/error_log.h"
#include "system/support_links.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/page_bar.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Indexes of the pages in body_; they must match the order in which the constructor adds them.
enum { kBusy = 0, kEmpty = 1, kList = 2 };

// A missing key and a null both give an empty string, which callers read as "nothing to show".
QString text(const Row& row, const char* key) {
    const Json value = row.value(key, Json());
    return value.is_null() ? QString() : QString::fromStdString(jsonString(value));
}

// One error: its message and subtitle, and a toggle that shows the detail below when it has one.
QWidget* errorCard(const Row& row) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("errorCard"));
    theme::makeCard(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(4);
    // The head has no text of its own: it is a checkable button with the labels laid out inside
    // it, so a click anywhere on it toggles the detail.
    auto* head = new QToolButton();
    head->setObjectName(QStringLiteral("errorHead"));
    head->setCheckable(true);
    head->setFocusPolicy(Qt::NoFocus);
    // A tool button is fixed in size by default; Expanding lets the head fill the card's width.
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    head->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    auto* headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    headLayout->setSpacing(2);
    auto* message = new QLabel();
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C;"));
    message->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    // At most two lines, the rest cut with an ellipsis.
    const QString full = text(row, "message");
    const QFontMetrics metrics(message->font());
    QString shown = full;
    const int lineWidth = 520;
    // Works from an assumed line of 520 px, not the label's real width: a message 900 px long
    // stays whole, one of 1500 px is cut to 1040 px.
    if (metrics.horizontalAdvance(full) > 2 * lineWidth) shown = metrics.elidedText(full, Qt::ElideRight, 2 * lineWidth);
    message->setText(shown);
    message->setToolTip(plainToolTip(full));
    // In a narrow window the text may wrap to more than two lines; this height cuts off the
    // surplus.
    message->setMaximumHeight(2 * metrics.lineSpacing() + 4);
    // Lets the click reach the head beneath, as does the same attribute on the subtitle.
    message->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* subtitle = new QLabel(ErrorLogPage::subtitle(row));
    subtitle->setObjectName(QStringLiteral("errorSubtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setStyleSheet(QStringLiteral("font-size: 11px; color: #6B7280;"));
    subtitle->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);  // the start of the Arabic page
    subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    headLayout->addWidget(message);
    headLayout->addWidget(subtitle);
    // The button's own size hint does not count the labels laid out in it; without this the head
    // could be too low for them.
    head->setMinimumHeight(headLayout->sizeHint().height());
    column->addWidget(head);

    const QString detail = text(row, "detail");
    // Without a detail the head still toggles, but nothing is connected to it.
    if (!detail.isEmpty()) {
        auto* detailLabel = new QLabel(detail);
        detailLabel->setObjectName(QStringLiteral("errorDetail"));
        detailLabel->setTextFormat(Qt::PlainText);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The detail reads from the left whatever the direction of the page around it.
        detailLabel->setLayoutDirection(Qt::LeftToRight);
        detailLabel->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
        detailLabel->setWordWrap(true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        detailLabel->setFont(mono);
        // Hidden to match the head's unchecked state, so the first click shows it and the second
        // hides it.
        detailLabel->hide();
        QObject::connect(head, &QToolButton::toggled, detailLabel, &QWidget::setVisible);
        column->addWidget(detailLabel);
    }
    return card;
}

}  // namespace

// Cuts the time to its first 19 characters and puts a space for the T: "YYYY-MM-DDTHH:MM:SS.123Z"
// becomes "YYYY-MM-DD HH:MM:SS". A shorter text is shown as it stands, and the time zone is not
// converted. The version follows a bullet when there is one.
QString ErrorLogPage::subtitle(const Row& row) {
    QString time = text(row, "at");
    if (time.size() >= 19) {
        time.truncate(19);
        const qsizetype t = time.indexOf(u'T');
        if (t >= 0) time[t] = u' ';
    }
    const QString version = text(row, "app_version");
    return version.isEmpty() ? time : time + QStringLiteral("  •  ") + version;
}

ErrorLogPage::ErrorLogPage(QWidget* parent)
    : QWidget(parent),
      deleteButton_(new QToolButton()),
      body_(new QStackedWidget()),
      listContent_(new QWidget()),
      listLayout_(new QVBoxLayout(listContent_)),
      sendBar_(new QWidget()) {
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    deleteButton_->setIcon(appIcon(AppIcon::Bin, theme::red));
    deleteButton_->setIconSize(QSize(22, 22));
    deleteButton_->setAutoRaise(true);
    deleteButton_->setFocusPolicy(Qt::NoFocus);
    deleteButton_->setToolTip(QStringLiteral("حذف السجل"));
    connect(deleteButton_, &QToolButton::clicked, this, [this] { startDetached(clear()); });
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("errorLogPage"), QStringLiteral("سجل الأخطاء"), {deleteButton_});

    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(listContent_);
    listLayout_->setContentsMargins(12, 10, 12, 96);
    listLayout_->setSpacing(6);
    body_->addWidget(busyIndicator());
    body_->addWidget(new EmptyState(AppIcon::CheckCircle, QStringLiteral("لا توجد أخطاء مسجّلة على هذا الجهاز")));
    body_->addWidget(scroll);
    layout->addWidget(body_, 1);

    auto* barLayout = new QVBoxLayout(sendBar_);
    barLayout->setContentsMargins(16, 8, 16, 12);
    auto* sendButton = new QPushButton(appIcon(AppIcon::Send, Qt::white), QStringLiteral("إرسال التقرير إلى الدعم"));
    sendButton->setObjectName(QStringLiteral("sendButton"));
    theme::makePrimary(sendButton);
    connect(sendButton, &QPushButton::clicked, this, [this] { startDetached(send()); });
    barLayout->addWidget(sendButton);
    layout->addWidget(sendBar_);
    // Called before any row is there, so the delete button and the send bar are hidden until
    // load() brings some.
    showRows();
    startDetached(load());
}

QCoro::Task<void> ErrorLogPage::load() {
    QPointer<ErrorLogPage> self(this);
    std::vector<Row> rows = co_await ErrorLog::instance().recent();
    // The page may have been closed during the read; its members must not be touched then.
    if (!self) co_return;
    rows_ = std::move(rows);
    loading_ = false;
    showRows();
}

void ErrorLogPage::showRows() {
    // takeAt() hands over the item but not its widget, so both are deleted, the widget first
    // because it is reached through the item. The closing stretch has no widget, and deleting null
    // does nothing.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Row& row : rows_) listLayout_->addWidget(errorCard(row));
    // Keeps a few cards at the top instead of spreading them over the height.
    listLayout_->addStretch(1);
    // loading_ outranks the rows. It stays false after the first load, so the reload in clear()
    // leaves the old list in view until the new rows arrive.
    body_->setCurrentIndex(loading_ ? kBusy : rows_.empty() ? kEmpty : kList);
    deleteButton_->setVisible(!rows_.empty());
    sendBar_->setVisible(!rows_.empty());
}

QCoro::Task<void> ErrorLogPage::send() {
    QPointer<ErrorLogPage> self(this);
    const QString report = QString::fromStdString(co_await ErrorLog::instance().report());
    // Copied before WhatsApp is opened, so the report can still be pasted by hand when that fails.
    QGuiApplication::clipboard()->setText(report);
    bool opened = true;
    try {
        openWhatsApp(supportNumber(), report);
    } catch (...) {
        opened = false;
    }
    // The copy and the opening use nothing of the page, so they happen even if it was closed
    // meanwhile; only the message needs it.
    if (!self) co_return;
    showMessage(this, opened ? QStringLiteral("تم نسخ التقرير وفتح واتساب. اضغط إرسال داخل المحادثة.")
                             : QStringLiteral("تم نسخ التقرير، وتعذر فتح واتساب. ألصقه في محادثة الدعم."));
}

QCoro::Task<void> ErrorLogPage::clear() {
    QPointer<ErrorLogPage> self(this);
    QCoro::Task<bool> question = askQuestion(
        this, QStringLiteral("clearErrorLog"), QStringLiteral("حذف سجل الأخطاء"),
        QStringLiteral("سيُحذف السجل من هذا الجهاز. لن يؤثر ذلك على أي من بيانات المحل."), QStringLiteral("إلغاء"),
        QStringLiteral("حذف"), Qt::RightToLeft);
    const bool confirmed = co_await std::move(question);
    // Stops on a refusal, and also when the page went away while the question was open: the log is
    // then kept.
    if (!confirmed || !self) co_return;
    co_await ErrorLog::instance().clear();
    if (!self) co_return;
    // Reads the log again instead of emptying rows_, so an error recorded in the meantime shows
    // up.
    co_await load();
}

}  // namespace tpos
