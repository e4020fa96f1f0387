/*
 * Shows the sheet of app and support actions and runs the update check it offers. A click on an
 * entry only records a choice and closes the sheet; showAppActions() acts on the choice once the
 * sheet is gone. The update check fetches the latest release as JSON, compares its version with
 * the running one, and then either says the app is up to date or asks before opening the download
 * link in the browser. Each failure along that path is an exception that ends in one message to
 * the user. Dialogs and fetches are awaited, so the widget they started from may vanish meanwhile
 * and is held through a QPointer.
 */
#include "shell/app_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <array>
#include <memory>
#include <stdexcept>

#include "account/platform_address.h"
#include "account_pages/account_page.h"
#include "common/async.h"
#include "common/json.h"
#include "common/reply_deadlines.h"
#include "system/support_links.h"
#include "ui/access_rights.h"
#include "ui/entry_button.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Read at the start of each fetch, so a value set for testing counts from the next check on.
UpdateCheckTimeouts timeouts;

const QString kCheckFailed = QStringLiteral("تعذر التحقق من التحديث. تحقق من الإنترنت وحاول مجددًا.");

struct LatestRelease {
    QString version;
    QString windows;
    QString windowsSize;
};

// Its texts never reach the user: checkForAppUpdate() catches everything and shows kCheckFailed
// instead.
class UpdateCheckFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A member that is absent or null gives an empty text, so callers need no check of their own.
QString memberText(const Json& answer, const char* name) {
    const auto found = answer.find(name);
    return found == answer.end() || found->is_null() ? QString() : QString::fromStdString(jsonString(*found));
}

// GET <base>/latest on a client of its own, closed (with anything still open) when this returns.
QCoro::Task<LatestRelease> fetchLatestRelease() {
    // The base is the maker's https service; plain http only to this computer (tests).
    const QString base = QString::fromStdString(checkedPlatformAddress(downloadBaseUrl().toStdString()));
    // The manager is the parent of the reply it creates, so the throws below leave no reply
    // behind, and the reply must not be used once this pointer is gone.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager());
    QNetworkRequest request(QUrl(base + QStringLiteral("/latest")));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A cached answer could hide a release published since, so the cache is passed over.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("accept", "application/json");
    QNetworkReply* reply = network->get(request);
    QCoro::Task<ReplyExpiry> replied = awaitReply(reply, timeouts.connect, timeouts.answer);
    const ReplyExpiry expired = co_await std::move(replied);
    // Asked before the status, since a reply that ran out of time may have none.
    if (expired != ReplyExpiry::None) throw UpdateCheckFailed("update check timed out");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The attribute is invalid when no HTTP answer came at all, for instance without a connection.
    // Other success codes, such as 204, count as failures too.
    if (!status.isValid() || status.toInt() != 200) throw UpdateCheckFailed("update check failed");
    const QByteArray body = reply->readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)decoder.decode(body);
    if (decoder.hasError()) throw UpdateCheckFailed("the answer is not UTF-8");
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests together with valid JSON that is no object, such as a list.
    const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) throw UpdateCheckFailed("the answer is not a JSON object");

    LatestRelease release;
    // contains() has to come first: answer is const, and reading a missing key of a const object
    // with [] is undefined.
    auto given = [&answer](const char* name) { return answer.contains(name) && !answer[name].is_null(); };
    // A missing version falls back to the running one, which is never newer than itself, so the
    // check ends with "up to date" rather than an error.
    release.version = given("version") ? memberText(answer, "version") : runningVersion();
    // Without a link of its own the release is downloaded from the fixed path under the same base.
    release.windows = given("windows") ? memberText(answer, "windows") : base + QStringLiteral("/windows");
    // No fallback here: an empty size makes askToDownload() leave its line out.
    release.windowsSize = memberText(answer, "windowsSize");
    co_return release;
}

// Nothing waits for the page's result: the sheet has closed.
QCoro::Task<void> showPage(QWidget* context, QWidget* page) { co_await pushPage(context, page); }

QLabel* bodyText(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("dialogContent"));
    // The text may carry the size the server sent; as plain text, any markup in it is shown as it
    // stands and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QWidget* iconTitle(AppIcon icon, const QString& title) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(icon, theme::blue, 28));
    layout->addWidget(picture);
    // The stretch of 1 gives the title all the width the picture leaves.
    layout->addWidget(dialogTitle(title), 1);
    return row;
}

// True when the user chose to download.
QCoro::Task<bool> askToDownload(QWidget* context, QString version, QString size) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("updateDialog"));
    dialog->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(20, 18, 20, 16);
    const QString current = runningVersion();
    layout->addWidget(iconTitle(AppIcon::Update, tpos::tr(QStringLiteral("يتوفر تحديث ") + version,
                                                          QStringLiteral("Update ") + version + QStringLiteral(" is available"))));
    // The line break belongs to this piece, so leaving the size out leaves no blank line in the
    // text below.
    const QString sizeLine = size.isEmpty() ? QString()
                                            : tpos::tr(QStringLiteral("\nحجم التنزيل "), QStringLiteral("\nDownload size ")) + size;
    layout->addWidget(bodyText(tpos::tr(
        QStringLiteral("الإصدار الحالي ") + current + sizeLine + QStringLiteral("\nلن تُحذف بيانات المتجر عند التحديث."),
        QStringLiteral("Current version ") + current + sizeLine +
            QStringLiteral("\nYour store data will not be deleted by this update."))));
    QWidget* buttons = dialogButtons(dialog, tpos::tr(QStringLiteral("لاحقًا"), QStringLiteral("Later")),
                                     tpos::tr(QStringLiteral("تنزيل التحديث"), QStringLiteral("Download update")));
    // Found by object name, so this relies on dialogButtons() naming its confirm button
    // "confirmButton".
    buttons->findChild<QPushButton*>(QStringLiteral("confirmButton"))->setIcon(appIcon(AppIcon::Download, Qt::white));
    layout->addWidget(buttons);
    QCoro::Task<bool> answered = dialog->run();
    co_return co_await std::move(answered);
}

// Returns once the dialog is closed, however that happens; there is nothing to choose, so the
// answer is dropped.
QCoro::Task<void> tellUpToDate(QWidget* context) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("upToDateDialog"));
    dialog->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(20, 18, 20, 16);
    layout->addWidget(iconTitle(AppIcon::CheckCircle, tpos::tr(QStringLiteral("التطبيق محدّث"), QStringLiteral("App is up to date"))));
    layout->addWidget(bodyText(tpos::tr(QStringLiteral("لديك أحدث إصدار: ") + runningVersion(),
                                        QStringLiteral("You have the latest version: ") + runningVersion())));
    auto* ok = new QPushButton(tpos::tr(QStringLiteral("حسنًا"), QStringLiteral("OK")));
    ok->setObjectName(QStringLiteral("confirmButton"));
    theme::makePrimary(ok);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignTrailing);
    QCoro::Task<bool> closed = dialog->run();
    co_await std::move(closed);
}

// One entry of the sheet.
QPushButton* sheetEntry(const QString& objectName, AppIcon icon, const QString& title, const QString& subtitle,
                        bool leftToRightSubtitle = false, bool external = false) {
    // The subtitle's direction is set apart from the entry's, so that a phone number keeps its
    // order of digits in a right-to-left layout.
    EntryButtonParts parts{.objectName = objectName, .icon = icon, .title = title, .subtitle = subtitle,
                           .leftToRightSubtitle = leftToRightSubtitle,
                           .styleSheet = QStringLiteral("QPushButton { border: none; border-radius: 10px; }"
                                                        "QPushButton:hover { background: #EEF3FE; }")};
    // The end mark tells entries that leave the app from those that open something inside it.
    if (external) {
        parts.endMark = AppIcon::OpenNew;
        parts.endMarkColor = theme::grey;
        parts.endMarkSize = 18;
    }
    QPushButton* entry = entryButton(parts, appTextDirection());
    entry->setFlat(true);
    return entry;
}

}  // namespace

bool isNewerVersion(const QString& text) {
    auto pieces = [](const QString& version) {
        std::array<long long, 3> numbers{0, 0, 0};
        const QStringList parts = version.split(u'.');
        for (int i = 0; i < 3 && i < parts.size(); ++i) {
            bool ok = false;
            const long long n = parts[i].toLongLong(&ok);
            numbers[i] = ok ? n : 0;
        }
        return numbers;
    };
    const auto candidate = pieces(text);
    const auto running = pieces(runningVersion());
    for (int i = 0; i < 3; ++i) {
        if (candidate[i] != running[i]) return candidate[i] > running[i];
    }
    return false;
}

void setUpdateCheckTimeoutsForTesting(UpdateCheckTimeouts value) { timeouts = value; }

// Never lets an exception out, so callers can await it without a handler.
QCoro::Task<void> checkForAppUpdate(QWidget* context) {
    QPointer<QWidget> page(context);
    const PopupAhead ahead;  // what the download service answered
    try {
        QCoro::Task<LatestRelease> fetched = fetchLatestRelease();
        const LatestRelease release = co_await std::move(fetched);
        // The user may have left the page during the fetch; the check then ends silently, as there
        // is nowhere to show a dialog.
        if (!page) co_return;
        if (!isNewerVersion(release.version)) {
            QCoro::Task<void> told = tellUpToDate(page);
            co_await std::move(told);
            co_return;
        }
        QCoro::Task<bool> asked = askToDownload(page, release.version, release.windowsSize);
        const bool download = co_await std::move(asked);
        if (!download || !page) co_return;
        // The link comes from the server's answer. Only http and https go on to be opened; another
        // scheme, such as file:, or a link with none ends in the failure message.
        const QUrl link(release.windows);
        const QString scheme = link.scheme().toLower();
        if (scheme != u"http" && scheme != u"https") throw UpdateCheckFailed("the download link is no web address");
        openExternalLink(release.windows);
    } catch (...) {
        if (page) showMessage(page, kCheckFailed);
    }
}

QCoro::Task<void> showAppActions(QWidget* context) {
    QPointer<QWidget> page(context);
    auto* sheet = new SheetDialog(context);
    sheet->setObjectName(QStringLiteral("appActions"));
    sheet->setLayoutDirection(appTextDirection());
    // At least 62 % of the window's height: 496 for a window 800 high. Multiplying before dividing
    // matters, as 62 / 100 alone is 0 in integers.
    if (QWidget* window = context->window()) sheet->panel()->setMinimumHeight(window->height() * 62 / 100);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(16, 10, 16, 16);
    layout->setSpacing(4);
    auto* handle = new QWidget();
    handle->setFixedSize(45, 4);
    handle->setStyleSheet(QStringLiteral("background: #B8BFCC; border-radius: 2px;"));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tpos::tr(QStringLiteral("التطبيق والدعم"), QStringLiteral("App & support")));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900; color: #0F1E3C; padding: 8px 0;"));
    layout->addWidget(title);

    enum Choice { None, Account, Share, Contact, Update, Website };
    // Shared between the click handlers and this coroutine, so it can be read after the sheet has
    // closed without touching the sheet. It stays None when the sheet is dismissed without a
    // choice.
    auto chosen = std::make_shared<Choice>(None);
    // Capturing by reference is fine for add itself, which is called only before the first
    // co_await; the click handler runs later and therefore copies what it needs.
    auto add = [&](QPushButton* entry, Choice choice) {
        QObject::connect(entry, &QPushButton::clicked, sheet, [sheet, chosen, choice] {
            *chosen = choice;
            sheet->accept();
        });
        layout->addWidget(entry);
    };
    // A user without the right gets no entry, and since only a click sets the choice, the Account
    // case below can't be reached either.
    if (currentUserMayOpen(Screen::Account)) {
        add(sheetEntry(QStringLiteral("accountEntry"), AppIcon::Person,
                       tpos::tr(QStringLiteral("الحساب والأجهزة"), QStringLiteral("Account and devices")),
                       tpos::tr(QStringLiteral("الحساب، الأجهزة، الموظف والمزامنة"),
                                QStringLiteral("Account, devices, employee and sync"))),
            Account);
    }
    add(sheetEntry(QStringLiteral("shareEntry"), AppIcon::Share,
                   tpos::tr(QStringLiteral("مشاركة التطبيق"), QStringLiteral("Share the app")), QString()),
        Share);
    add(sheetEntry(QStringLiteral("contactEntry"), AppIcon::Headset,
                   tpos::tr(QStringLiteral("التواصل مع المطوّر"), QStringLiteral("Contact support")),
                   supportNumberDisplay() + QStringLiteral(" • WhatsApp"), true),
        Contact);
    add(sheetEntry(QStringLiteral("updateEntry"), AppIcon::Update,
                   tpos::tr(QStringLiteral("التحقق من التحديثات"), QStringLiteral("Check for updates")),
                   tpos::tr(QStringLiteral("الإصدار الحالي "), QStringLiteral("Current version ")) + runningVersion()),
        Update);
    add(sheetEntry(QStringLiteral("websiteEntry"), AppIcon::Globe,
                   tpos::tr(QStringLiteral("موقع WelvaTech"), QStringLiteral("WelvaTech website")),
                   tpos::tr(QStringLiteral("التنزيلات والدعم"), QStringLiteral("Downloads and support")), false, true),
        Website);
    layout->addStretch(1);

    // The choice is acted on only after this returns, so no page or dialog opens on top of the
    // sheet.
    QCoro::Task<bool> closed = sheet->run();
    co_await std::move(closed);
    switch (*chosen) {
        case Account:
            // Detached, so this coroutine ends without waiting for the account page to be left.
            // The page pointer is tested first because context may have been deleted while the
            // sheet was open.
            if (page) startDetached(showPage(page, new AccountPage()));
            break;
        case Share: shareApplication(); break;
        case Contact: contactDeveloper(); break;
        case Update:
            // Awaited, unlike the account page: showAppActions() ends only when the check and its
            // dialogs are done.
            if (page) co_await checkForAppUpdate(page);
            break;
        case Website: openWelvaTechWebsite(); break;
        case None: break;
    }
}

}  // namespace tpos
