/*
 * Builds the account screen and carries out its actions. The body is thrown away and built anew by
 * rebuild() after each account revision and each change of busy_, so the cards keep no account
 * data of their own; a sync status change repaints its card in place. Changes to the employee and
 * the devices go through run(), which admits one at a time, locks the buttons, shows the outcome
 * and unlocks. Dialogs and requests are coroutines that may outlast the page, so they hold it
 * through a QPointer and test it after waiting.
 */
#include "account_pages/account_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <vector>

#include "account/account_errors.h"
#include "account/account_service.h"
#include "common/async.h"
#include "common/text.h"
#include "sync/sync_service.h"
#include "ui/form_parts.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/theme.h"

namespace tpos {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A date and time inside Arabic text keeps its left-to-right order ("2026-03-05 14:07", not
// "14:07 05-03-2026"): each one is isolated as left-to-right.
QString withIsolatedTimes(QString text) {
    // Static, so the pattern is compiled once. The replacement sets U+2066 before each match and
    // U+2069 after it and leaves the rest of the text alone.
    static const QRegularExpression moment(QStringLiteral("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2})"));
    return text.replace(moment, QStringLiteral("\u2066\\1\u2069"));
}

QLabel* plainLabel(const QString& text, const char* style = nullptr) {
    auto* label = new QLabel(text);
    // Names and labels come from the account, so a "<b>" in one must show as typed instead of
    // being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (style != nullptr) label->setStyleSheet(QString::fromUtf8(style));
    return label;
}

constexpr const char* kGreySmall = "color: #6B7280; font-size: 12px;";

QLabel* iconLabel(AppIcon icon, const QColor& color, int size = 22) {
    auto* label = new QLabel();
    label->setPixmap(iconPixmap(icon, color, size));
    // The box is 4 pixels larger than the picture each way: the usual size of 22 gives a 26 by 26
    // label.
    label->setFixedSize(size + 4, size + 4);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A white card: its title (large, heaviest weight) above its lines, at the start side.
QFrame* card(const char* objectName, const QString& title, QVBoxLayout** lines) {
    // The frame has no parent until the caller puts it into a layout. It owns the column; the
    // caller just borrows it through lines to add rows below the heading.
    auto* frame = new QFrame();
    frame->setObjectName(QString::fromUtf8(objectName));
    theme::makeCard(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(8);
    QLabel* heading = plainLabel(title, "font-size: 18px; font-weight: 900; color: #0F1E3C;");
    heading->setObjectName(QStringLiteral("cardTitle"));
    column->addWidget(heading);
    *lines = column;
    return frame;
}

struct SyncLook {
    AppIcon icon;
    QColor color;
};

SyncLook syncLook(CloudSyncState state) {
    const QColor orange(0xEA, 0x8A, 0x0C);
    const QColor green(0x16, 0xA3, 0x4A);
    // Without a default case the compiler can warn when a new state has no look. The return after
    // the switch serves a value outside the enumerators.
    switch (state) {
    case CloudSyncState::off: return {AppIcon::CloudOff, theme::grey};
    case CloudSyncState::offline: return {AppIcon::WifiOff, orange};
    case CloudSyncState::syncing: return {AppIcon::Sync, theme::grey};
    case CloudSyncState::synced: return {AppIcon::CloudDone, green};
    case CloudSyncState::pending: return {AppIcon::CloudUpload, orange};
    case CloudSyncState::failing: return {AppIcon::ErrorCircle, theme::red};
    }
    return {AppIcon::CloudOff, theme::grey};
}

// objectName has no default, so each field must give one; the dialog sets it on the edit so that
// the edit can be found by name.
struct Field {
    QString label;
    bool masked = false;
    const char* objectName;
};

// A small dialog of text fields with a cancel and an accept button; the typed texts when it was
// accepted, none when it was cancelled or closed any other way.
QCoro::Task<std::optional<std::vector<QString>>> askFields(QWidget* context, QString title, std::vector<Field> fields,
                                                           QString accept, const char* objectName) {
    // Deleted once its answer is read: the awaited signal is delivered through the dialog, so a
    // dialog deleted on closing would never hand its answer on.
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QString::fromUtf8(objectName));
    dialog->setWindowTitle(title);
    dialog->setLayoutDirection(Qt::RightToLeft);
    dialog->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(plainLabel(title, "font-size: 18px; font-weight: 700;"));
    std::vector<QLineEdit*> edits;
    for (const Field& field : fields) {
        auto* edit = new QLineEdit();
        edit->setObjectName(QString::fromUtf8(field.objectName));
        if (field.masked) {
            // Masked as on the welcome page.
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        }
        layout->addWidget(appField(edit, field.label));
        edits.push_back(edit);
    }
    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(QStringLiteral("إلغاء"));
    auto* ok = new QPushButton(accept);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setObjectName(QStringLiteral("acceptButton"));
    theme::makePrimary(ok);
    // Both buttons end in finished, with Rejected or Accepted. Escape and the window's close
    // button take the reject path too, so one awaited signal covers each way out.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    ok->setDefault(true);  // once it stands in the dialog, so the dialog takes it as its default
    // open() returns at once and runs no event loop of its own; the wait is the co_await below.
    dialog->open();
    dialog->activateWindow();
    if (!edits.empty()) edits.front()->setFocus();
    const int result = co_await nextEmission(dialog.data(), &QDialog::finished);
    if (!dialog) co_return std::nullopt;
    // Deletion happens back in the event loop. Nothing is awaited between here and the end, so the
    // edits are still alive when their texts are read.
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return std::nullopt;
    std::vector<QString> texts;
    // The texts stand in the order of the fields and untrimmed; callers pick them by position.
    for (QLineEdit* edit : edits) texts.push_back(edit->text());
    co_return texts;
}

}  // namespace

AccountPage::AccountPage(QWidget* parent) : AccountPage(AccountService::instance(), SyncService::instance(), parent) {}

AccountPage::AccountPage(AccountService& account, SyncService& sync, QWidget* parent)
    : QWidget(parent), account_(account), sync_(sync) {
    refreshButton_ = new QToolButton();
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    refreshButton_->setIcon(appIcon(AppIcon::Refresh, theme::navy));
    refreshButton_->setIconSize(QSize(22, 22));
    refreshButton_->setAutoRaise(true);
    refreshButton_->setToolTip(QStringLiteral("تحديث"));
    connect(refreshButton_, &QToolButton::clicked, this, &AccountPage::refresh);
    QVBoxLayout* outer = pageColumn(this, QStringLiteral("accountPage"), QStringLiteral("حسابي"), {refreshButton_});

    scroll_ = new QScrollArea();
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    outer->addWidget(scroll_, 1);

    // An account revision can change which cards exist, so it rebuilds the body. A sync status
    // changes just the icon and texts of one card and leaves focus and scroll position alone.
    connect(&account_, &AccountService::revisionChanged, this, &AccountPage::rebuild);
    connect(&sync_, &SyncService::statusChanged, this, &AccountPage::updateSyncCard);
    // Needs scroll_ and refreshButton_, so it comes after both are made. It shows the state
    // already held, before the refresh below brings a newer one.
    rebuild();

    // Opening asks the platform for the current lists; the body follows when they arrive.
    RefreshOptions quiet{.quiet = true};
    // Started directly and not through run(), so that opening the page neither locks its buttons
    // nor shows a message.
    startDetached(account_.refresh(quiet));
}

// ---- body ----

void AccountPage::rebuild() {
    // The focused widget is about to be replaced, so its object name is kept to find its
    // counterpart in the new body. This is why controls that should regain focus need an object
    // name.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && body_ && body_->isAncestorOf(focused)) {
        focusName_ = focused->objectName();
    }
    // This button stands in the page bar outside the body, so it is kept and must be switched
    // here; the buttons of the body take busy_ when they are made.
    refreshButton_->setEnabled(!busy_);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("accountBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 8, 18, 18);
    column->setSpacing(14);
    if (!account_.state()) {
        QLabel* none = plainLabel(QStringLiteral("لم تسجّل الدخول"), "font-size: 16px; color: #6B7280;");
        none->setObjectName(QStringLiteral("signedOut"));
        none->setAlignment(Qt::AlignCenter);
        column->addStretch(1);
        column->addWidget(none);
        column->addStretch(1);
    } else {
        column->addWidget(storeCard());
        column->addWidget(syncCard());
        column->addWidget(devicesCard());
        // An employee's own page has no employee card, and devicesCard() gives the release buttons
        // to the owner alone.
        if (account_.state()->isOwner) column->addWidget(employeeCard());
        auto* signOutButton = accountButton(
            new QPushButton(appIcon(AppIcon::Logout, theme::red), QStringLiteral("تسجيل الخروج من هذا الجهاز")));
        signOutButton->setObjectName(QStringLiteral("signOutButton"));
        signOutButton->setStyleSheet(QStringLiteral("color: #DC2626; border: 1px solid #DC2626;"));
        connect(signOutButton, &QPushButton::clicked, this, &AccountPage::signOut);
        column->addWidget(signOutButton, 0, Qt::AlignLeading);
        column->addStretch(1);
    }
    // takeWidget() hands the old body back, whereas setWidget() would delete it on the spot. The
    // rebuild may be running inside a click on a button of that very body, so the deletion has to
    // wait for the event loop.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(body);
    body_ = body;
    if (old != nullptr) old->deleteLater();
    // syncCard() leaves its icon and texts blank; they are filled here.
    updateSyncCard();
    // focusName_ is kept when its target is disabled. A press on "passwordButton" shows how it
    // works: the rebuild at the start of the request finds the new button disabled and skips it,
    // and the rebuild at the end finds it enabled and gives it the focus.
    if (!focusName_.isEmpty()) {
        if (auto* target = body->findChild<QWidget*>(focusName_); target != nullptr && target->isEnabled()) {
            target->setFocus(Qt::OtherFocusReason);
        }
    }
}

QPushButton* AccountPage::accountButton(QPushButton* button) {
    // Setting this once is enough, because setBusy() rebuilds the body at each change and the
    // buttons are made anew.
    button->setEnabled(!busy_);
    return button;
}

QWidget* AccountPage::storeCard() {
    // Must not be null here: the cards are made by rebuild() after it has checked that an account
    // is signed in. The same holds for the other cards that read the state.
    const auto state = account_.state();
    QVBoxLayout* lines = nullptr;
    QFrame* frame = card("storeCard", QStringLiteral("المتجر"), &lines);
    // A name of nothing but spaces counts as missing and leaves no empty line in the card; the
    // phone below is treated the same way.
    if (!trimmedText(state->storeName).empty()) {
        QLabel* name = plainLabel(q(state->storeName), "font-size: 15px; font-weight: 700;");
        name->setObjectName(QStringLiteral("storeName"));
        lines->addWidget(name);
    }
    if (!trimmedText(state->phone).empty()) {
        QLabel* phone = plainLabel(q(state->phone), "color: #6B7280;");
        phone->setObjectName(QStringLiteral("storePhone"));
        // A phone number reads left to right, placed at the start of the line.
        phone->setLayoutDirection(Qt::LeftToRight);
        // The isolate marks keep a leading plus sign to the left of its digits.
        phone->setText(QChar(0x2066) + q(state->phone) + QChar(0x2069));
        // In a left-to-right label AlignRight is not mirrored, so it means the real right edge,
        // where the lines of a right-to-left page begin.
        phone->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lines->addWidget(phone);
    }
    const QString who = state->isOwner ? QStringLiteral("أنت صاحب المحل (") : QStringLiteral("أنت موظف (");
    QLabel* member = plainLabel(who + q(state->memberName) + QStringLiteral(")"));
    member->setObjectName(QStringLiteral("memberLine"));
    lines->addWidget(member);
    return frame;
}

QWidget* AccountPage::syncCard() {
    QVBoxLayout* lines = nullptr;
    QFrame* frame = card("syncCard", QStringLiteral("المزامنة"), &lines);
    auto* row = new QHBoxLayout();
    // The icon and the two labels are kept as members because updateSyncCard() repaints them
    // between rebuilds. Each rebuild with an account points them at the new card.
    syncIcon_ = new QLabel();
    syncIcon_->setFixedSize(22, 22);
    syncLabel_ = plainLabel(QString());
    syncLabel_->setObjectName(QStringLiteral("syncLabel"));
    // Never disabled: during a pass it only asks for one more.
    auto* now = new QPushButton(QStringLiteral("زامن الآن"));
    now->setObjectName(QStringLiteral("syncNowButton"));
    now->setFlat(true);
    now->setStyleSheet(QStringLiteral("color: #2563EB; font-weight: 700; border: none;"));
    connect(now, &QPushButton::clicked, this, &AccountPage::syncNow);
    row->addWidget(syncIcon_);
    row->addWidget(syncLabel_, 1);
    row->addWidget(now);
    lines->addLayout(row);
    syncDetail_ = plainLabel(QString(), kGreySmall);
    syncDetail_->setObjectName(QStringLiteral("syncDetail"));
    lines->addWidget(syncDetail_);
    return frame;
}

void AccountPage::updateSyncCard() {
    // A page first built while signed out has no sync card yet, but both rebuild() and the status
    // signal still call this.
    if (!syncLabel_) return;
    const SyncStatus& status = sync_.status();
    const SyncLook look = syncLook(status.state);
    syncIcon_->setPixmap(iconPixmap(look.icon, look.color, 20));
    syncLabel_->setText(q(status.label()));
    syncLabel_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(look.color.name()));
    const auto detail = status.detail();
    syncDetail_->setText(detail ? withIsolatedTimes(q(*detail)) : QString());
    // A hidden label takes no room in the layout, so a status without detail leaves no gap under
    // the row.
    syncDetail_->setVisible(detail.has_value());
}

QWidget* AccountPage::devicesCard() {
    const auto state = account_.state();
    QVBoxLayout* lines = nullptr;
    QFrame* frame = card("devicesCard", QStringLiteral("الأجهزة"), &lines);
    for (const AccountDevice& device : state->devices) {
        // Each platform other than "windows" is shown as a phone. The platform also names a device
        // whose label is empty: "windows" gives "ويندوز", the others give "أندرويد".
        const bool computer = device.platform == "windows";
        auto* line = new QWidget();
        // The row carries the device's id in its name, while the titles, subtitles and release
        // buttons inside share theirs from row to row. A single device's widgets are found through
        // its row.
        line->setObjectName(QStringLiteral("device-") + q(device.id));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(iconLabel(computer ? AppIcon::Computer : AppIcon::Phone, theme::navy));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        const QString label =
            device.label.empty() ? (computer ? QStringLiteral("ويندوز") : QStringLiteral("أندرويد")) : q(device.label);
        QLabel* titleLabel = plainLabel(label, "font-weight: 600;");
        titleLabel->setObjectName(QStringLiteral("deviceTitle"));
        QString subtitle;
        // This device shows no last-seen time, and another device without a recorded one shows a
        // dash.
        if (device.isThisDevice) {
            subtitle = QStringLiteral("هذا الجهاز");
        } else {
            subtitle = QStringLiteral("آخر ظهور: ") +
                       (device.lastSeenAt ? q(localMinuteText(*device.lastSeenAt)) : QStringLiteral("—"));
        }
        QLabel* subtitleLabel = plainLabel(withIsolatedTimes(subtitle), kGreySmall);
        subtitleLabel->setObjectName(QStringLiteral("deviceSubtitle"));
        texts->addWidget(titleLabel);
        texts->addWidget(subtitleLabel);
        row->addLayout(texts, 1);
        // This device gets no release button, even for the owner: it leaves through the sign-out
        // button.
        if (state->isOwner && !device.isThisDevice) {
            auto* release = new QToolButton();
            release->setObjectName(QStringLiteral("releaseDevice"));
            release->setIcon(appIcon(AppIcon::Unlink, theme::red));
            release->setAutoRaise(true);
            release->setToolTip(QStringLiteral("فصل الجهاز"));
            release->setEnabled(!busy_);
            // A copy for the lambda, since the device belongs to the state's list and the click
            // comes long after this loop has ended.
            const QString id = q(device.id);
            connect(release, &QToolButton::clicked, this, [this, id] { releaseDevice(id); });
            row->addWidget(release);
        }
        lines->addWidget(line);
    }
    return frame;
}

QWidget* AccountPage::employeeCard() {
    const auto state = account_.state();
    QVBoxLayout* lines = nullptr;
    QFrame* frame = card("employeeCard", QStringLiteral("الموظف"), &lines);
    const std::optional<AccountMember> employee = state->employee();
    // With no employee the card ends at the add button; the switch, password and removal controls
    // below need a member to act on.
    if (!employee) {
        auto* add =
            accountButton(new QPushButton(appIcon(AppIcon::PersonAdd, Qt::white), QStringLiteral("إضافة موظف")));
        add->setObjectName(QStringLiteral("addEmployeeButton"));
        theme::makePrimary(add);
        connect(add, &QPushButton::clicked, this, &AccountPage::addEmployee);
        lines->addWidget(add, 0, Qt::AlignLeading);
        return frame;
    }
    auto* row = new QHBoxLayout();
    row->addWidget(iconLabel(AppIcon::Badge, theme::navy));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    QLabel* name = plainLabel(q(employee->name), "font-weight: 600;");
    name->setObjectName(QStringLiteral("employeeName"));
    QLabel* standing =
        plainLabel(employee->isActive ? QStringLiteral("يستطيع الدخول") : QStringLiteral("موقوف"), kGreySmall);
    standing->setObjectName(QStringLiteral("employeeStanding"));
    texts->addWidget(name);
    texts->addWidget(standing);
    row->addLayout(texts, 1);
    auto* active = new QCheckBox();
    active->setObjectName(QStringLiteral("activeSwitch"));
    // Set before toggled is connected. The other way round, drawing the card for an active
    // employee would itself call setEmployeeActive() and send a request.
    active->setChecked(employee->isActive);
    active->setEnabled(!busy_);
    active->setToolTip(QStringLiteral("يستطيع الدخول"));
    connect(active, &QCheckBox::toggled, this, &AccountPage::setEmployeeActive);
    row->addWidget(active);
    lines->addLayout(row);

    auto* buttons = new QHBoxLayout();
    auto* password =
        accountButton(new QPushButton(appIcon(AppIcon::Key, theme::blue), QStringLiteral("تغيير كلمة السر")));
    password->setObjectName(QStringLiteral("passwordButton"));
    auto* remove = accountButton(new QPushButton(appIcon(AppIcon::Bin, theme::red), QStringLiteral("حذف")));
    remove->setObjectName(QStringLiteral("removeEmployeeButton"));
    for (QPushButton* button : {password, remove}) {
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("border: none; font-weight: 600;"));
    }
    connect(password, &QPushButton::clicked, this, &AccountPage::changeEmployeePassword);
    connect(remove, &QPushButton::clicked, this, &AccountPage::removeEmployee);
    buttons->addWidget(password);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    lines->addLayout(buttons);

    // The employee signs in with the owner's phone number, so the note spells out the name and
    // number to use.
    QLabel* note = plainLabel(QStringLiteral("يدخل ") + q(employee->name) + QStringLiteral(" على جهازه باسمه ورقمك (") +
                                  q(state->phone) + QStringLiteral(") وكلمة السر التي وضعتها."),
                              kGreySmall);
    note->setObjectName(QStringLiteral("employeeNote"));
    lines->addWidget(note);
    return frame;
}

// ---- actions ----

void AccountPage::setBusy(bool busy) {
    // An unchanged value does nothing, which spares a needless rebuild. On a change the new
    // buttons stand before busyChanged tells the listeners.
    if (busy_ == busy) return;
    busy_ = busy;
    rebuild();
    Q_EMIT busyChanged(busy_);
}

void AccountPage::run(Action action, QString successText) {
    // A second action during a running one is dropped without a message. The body's account
    // buttons are disabled by then, so this mainly covers calls that come another way.
    if (busy_) return;
    setBusy(true);
    // The lambda captures nothing on purpose: it dies when run() returns, and captures would die
    // with it while the coroutine still waits. Parameters are moved into the coroutine's own frame
    // and last until its end.
    auto perform = [](QPointer<AccountPage> page, Action job, QString success) -> QCoro::Task<void> {
        QString message = success;
        try {
            // job stays in the frame for the whole wait, so the ids and passwords captured by the
            // action remain valid while it runs.
            co_await job();
        } catch (const AccountException& e) {
            // The account's error code is turned into its sentence here. Whatever else is thrown
            // gets the connection text below.
            message = q(accountErrorMessage(e.error()));
        } catch (...) {
            message = QStringLiteral("تعذّر الاتصال. تحقق من الإنترنت.");
        }
        // The page may have been closed during the wait. The action has had its effect by then;
        // just the message and the unlocking fall away.
        if (!page) co_return;
        showMessage(page, message);
        // Unlocking rebuilds the body from the account state, so after a failure the controls show
        // the real state again. actionFinished comes last, when another action can already start.
        page->setBusy(false);
        Q_EMIT page->actionFinished();
    };
    startDetached(perform(this, std::move(action), std::move(successText)));
}

void AccountPage::refresh() {
    // The action captures the account service and not the page, so it can finish after the page
    // has gone. The service has to outlive it.
    run([&account = account_] { return account.refresh(RefreshOptions{.quiet = true}); }, QStringLiteral("تم التحديث"));
}

// Outside run(), so a sync can be asked for while another action holds the buttons, and its
// outcome appears in the sync card instead of a message.
void AccountPage::syncNow() { startDetached(sync_.syncNow()); }

void AccountPage::releaseDevice(const QString& deviceId) {
    // The id is copied into the action, which runs on after this call and its reference have
    // ended.
    run([&account = account_, id = deviceId.toStdString()] { return account.releaseDevice(id); },
        QStringLiteral("تم فصل الجهاز"));
}

void AccountPage::addEmployee() {
    // Tested before the dialog opens as well as in run(); otherwise the user could fill in the
    // fields and have them dropped.
    if (busy_) return;
    auto ask = [](QPointer<AccountPage> page) -> QCoro::Task<void> {
        std::vector<Field> fields{{QStringLiteral("اسم الموظف"), false, "employeeNameField"},
                                  {QStringLiteral("كلمة سر له (٦ أحرف على الأقل)"), true, "employeePasswordField"}};
        // Named first: a temporary inside a co_await expression is not safe with GCC 12.
        auto asking = askFields(page, QStringLiteral("إضافة موظف"), std::move(fields), QStringLiteral("إضافة"),
                                "addEmployeeDialog");
        const auto texts = co_await std::move(asking);
        // None means cancelled or closed. The page is tested too, since it may have gone while the
        // dialog stood open.
        if (!texts || !page) co_return;
        // Index 0 is the name and 1 the password, in the order of the fields above. The name is
        // trimmed; the password is sent exactly as typed, spaces included.
        page->run([&account = page->account_, name = (*texts)[0].trimmed().toStdString(),
                   password = (*texts)[1].toStdString()] { return account.addEmployee(name, password); },
                  QStringLiteral("تمت إضافة الموظف"));
    };
    startDetached(ask(this));
}

void AccountPage::changeEmployeePassword() {
    const auto state = account_.state();
    if (busy_ || !state || !state->employee()) return;
    // Copied before the dialog opens, because the state may be replaced while it is open. The new
    // password then goes to the member named in the title.
    const AccountMember employee = *state->employee();
    auto ask = [](QPointer<AccountPage> page, AccountMember member) -> QCoro::Task<void> {
        std::vector<Field> fields{{QStringLiteral("كلمة السر الجديدة"), true, "newPasswordField"}};
        auto asking = askFields(page, QStringLiteral("كلمة سر ") + q(member.name), std::move(fields),
                                QStringLiteral("حفظ"), "passwordDialog");
        const auto texts = co_await std::move(asking);
        if (!texts || !page) co_return;
        page->run([&account = page->account_, id = member.id,
                   password = (*texts)[0].toStdString()] { return account.setEmployeePassword(id, password); },
                  QStringLiteral("تم تغيير كلمة السر"));
    };
    startDetached(ask(this, employee));
}

void AccountPage::setEmployeeActive(bool active) {
    const auto state = account_.state();
    // The employee may have gone from the state since the switch was drawn, and without one there
    // is no id to send.
    if (!state || !state->employee()) return;
    // The switch has already moved when this runs. If the request fails, the rebuild at the end of
    // run() sets it back to what the state holds.
    run([&account = account_, id = state->employee()->id, active] { return account.setEmployeeActive(id, active); },
        active ? QStringLiteral("تم تفعيل الموظف") : QStringLiteral("تم إيقاف الموظف"));
}

void AccountPage::removeEmployee() {
    const auto state = account_.state();
    if (!state || !state->employee()) return;
    // The rebuild that follows success shows the add button again once the state holds no
    // employee.
    run([&account = account_, id = state->employee()->id] { return account.removeEmployee(id); },
        QStringLiteral("تم حذف الموظف"));
}

void AccountPage::signOut() {
    if (busy_) return;
    // Without captures for the same reason as in run(): the page travels as a parameter in the
    // coroutine's frame.
    auto confirm = [](QPointer<AccountPage> page) -> QCoro::Task<void> {
        // Deleted once its answer is read: the awaited signal is delivered through the dialog.
        QPointer<QDialog> dialog = new QDialog(page);
        dialog->setObjectName(QStringLiteral("signOutDialog"));
        dialog->setWindowTitle(QStringLiteral("تسجيل الخروج"));
        dialog->setLayoutDirection(Qt::RightToLeft);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(plainLabel(QStringLiteral("تسجيل الخروج"), "font-size: 18px; font-weight: 700;"));
        layout->addWidget(plainLabel(
            QStringLiteral("ستحتاج إلى رقمك وكلمة السر للدخول مجدداً. بيانات المحل على هذا الجهاز تبقى كما هي.")));
        auto* buttons = new QHBoxLayout();
        auto* cancel = new QPushButton(QStringLiteral("إلغاء"));
        auto* leave = new QPushButton(QStringLiteral("خروج"));
        cancel->setObjectName(QStringLiteral("cancelButton"));
        leave->setObjectName(QStringLiteral("acceptButton"));
        leave->setStyleSheet(QStringLiteral("background: #DC2626; color: white; border: none; font-weight: 600;"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(leave, &QPushButton::clicked, dialog, &QDialog::accept);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(leave);
        layout->addLayout(buttons);
        dialog->open();
        dialog->activateWindow();
        // With the focus on cancel, pressing Enter or Space right after opening keeps the user
        // signed in.
        cancel->setFocus();
        const int result = co_await nextEmission(dialog.data(), &QDialog::finished);
        // The dialog is a child of the page and may have been destroyed with it, so both pointers
        // are tested before use.
        if (dialog) dialog->deleteLater();
        if (result != QDialog::Accepted || !page) co_return;
        // Not through run(): the buttons stay as they are while the computer signs out.
        co_await page->account_.signOut();
        // Signing out clears the account state, on which AccountGate replaces the view that holds
        // this page.
        if (!page) co_return;
        // Goes back to the first page, so the signed-out account page does not stay on top. A page
        // that stands in no navigator skips this.
        if (Navigator* navigator = Navigator::of(page)) navigator->popToFirst();
    };
    startDetached(confirm(this));
}

}  // namespace tpos
