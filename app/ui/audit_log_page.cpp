/*
 * Shows the audit log as a list of readable lines. The constructor builds a stack of three pages
 * (busy, empty, list), which starts on the busy one, and then starts load(). That reads the rows
 * through AppQueries, hands them to the model and switches the stack. The model's callback turns a
 * row into a line using the static helpers, which need nothing but the row or its action code.
 */
#include "ui/audit_log_page.h"

#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>

#include "common/async.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/page_bar.h"
#include "ui/row_list.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QColor kOrange(0xEA, 0x58, 0x0C);

// A missing key and a JSON null both give an empty string, so callers test only for emptiness.
QString text(const Row& row, const char* key) {
    const Json value = row.value(key, Json());
    return value.is_null() ? QString() : QString::fromStdString(jsonString(value));
}

// The comparison is with '0' to '9' because QChar::isDigit would also accept Arabic-Indic digits.
// "12345678" passes; "123456789" and "S-12" do not.
bool isShortNumber(const QString& reference) {
    if (reference.isEmpty() || reference.size() > 8) return false;
    for (QChar c : reference) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

// These are positions in body_, set by the order of the addWidget calls in the constructor; change
// both together.
enum { kBusy = 0, kEmpty = 1, kList = 2 };

}  // namespace

QString AuditLogPage::sentence(const Row& row) {
    static const std::map<QString, QString> documents = {
        {"create_sale", "فاتورة بيع"},      {"delete_sale", "حذف فاتورة بيع"},
        {"return_sale", "مرتجع بيع"},       {"create_purchase", "فاتورة شراء"},
        {"delete_purchase", "حذف فاتورة شراء"}, {"return_purchase", "مرتجع شراء"},
    };
    static const std::map<QString, QString> others = {
        {"customer_payment", "دفعة من عميل"},
        {"edit_customer_payment", "تعديل دفعة عميل"},
        {"supplier_payment", "دفعة إلى مورّد"},
        {"edit_supplier_payment", "تعديل دفعة مورّد"},
        {"customer_manual_movement", "حركة يدوية على حساب عميل"},
        {"supplier_manual_movement", "حركة يدوية على حساب مورّد"},
        {"create_expense", "مصروف"},
        {"edit_expense", "تعديل مصروف"},
        {"cash_withdrawal", "سحب من الصندوق"},
        {"edit_cash_adjustment", "تعديل حركة صندوق"},
        {"close_cashbox", "إغلاق الصندوق اليومي"},
        {"confirm_stocktake", "تثبيت جرد"},
        {"edit_product", "تعديل منتج"},
        {"deactivate_product", "إيقاف منتج"},
    };
    const QString code = text(row, "action");
    // Only document actions carry a number: create_sale with reference " 1042 " is trimmed and
    // ends in 1042, while a longer or non-numeric reference leaves the bare wording.
    if (auto document = documents.find(code); document != documents.end()) {
        const QString reference = text(row, "reference").trimmed();
        return isShortNumber(reference) ? document->second + QStringLiteral(" رقم ") + reference : document->second;
    }
    if (auto other = others.find(code); other != others.end()) return other->second;
    return code.isEmpty() ? QStringLiteral("عملية") : code;
}

namespace {

// The who line; `isolated` keeps the date and time in their own left-to-right order when the
// line is drawn inside Arabic text.
QString whoLine(const Row& row, bool isolated) {
    const QString name = text(row, "user_name").trimmed();
    QString time = text(row, "created_at");
    // "2025-03-07T14:05:33" is cut to 16 characters and its T becomes a space, giving "2025-03-07
    // 14:05". A shorter stamp is kept as it stands.
    if (time.size() >= 16) {
        time.truncate(16);
        const qsizetype t = time.indexOf(u'T');
        if (t >= 0) time[t] = u' ';
    }
    // U+2066 opens a left-to-right isolate and U+2069 closes it; they must stay a pair, or the
    // direction would run on into the rest of the line.
    if (isolated) time = QChar(0x2066) + time + QChar(0x2069);
    return name.isEmpty() ? time : name + QStringLiteral(" • ") + time;
}

}  // namespace

QString AuditLogPage::who(const Row& row) { return whoLine(row, false); }

ActionIcon AuditLogPage::icon(const QString& action) {
    static const std::map<QString, AppIcon> icons = {
        {"create_sale", AppIcon::Till},          {"return_sale", AppIcon::Till},
        {"create_purchase", AppIcon::Lorry},     {"return_purchase", AppIcon::Lorry},
        {"delete_sale", AppIcon::Bin},           {"delete_purchase", AppIcon::Bin},
        {"customer_payment", AppIcon::Banknotes}, {"supplier_payment", AppIcon::Banknotes},
        {"create_expense", AppIcon::Receipt},    {"edit_expense", AppIcon::Receipt},
        {"close_cashbox", AppIcon::Wallet},      {"cash_withdrawal", AppIcon::Wallet},
        {"confirm_stocktake", AppIcon::Box},     {"edit_product", AppIcon::Tag},
        {"deactivate_product", AppIcon::Tag},
    };
    // Colour is looked up apart from the icon, so an action may be in one table and not the other:
    // customer_manual_movement gets the default History icon in orange, and edit_expense a Receipt
    // in blue. A new action may need an entry in both.
    static const QStringList corrections = {
        "delete_sale", "delete_purchase", "customer_manual_movement", "supplier_manual_movement",
        "cash_withdrawal", "edit_cash_adjustment", "edit_customer_payment", "edit_supplier_payment",
    };
    const auto found = icons.find(action);
    return {found != icons.end() ? found->second : AppIcon::History,
            corrections.contains(action) ? kOrange : theme::blue};
}

AuditLogPage::AuditLogPage(QWidget* parent)
    : QWidget(parent),
      body_(new QStackedWidget()),
      model_(new RowListModel(
          [](const Row& row) {
              const ActionIcon mark = icon(text(row, "action"));
              ListLine line;
              line.icon = mark.icon;
              line.iconColor = mark.color;
              line.title = sentence(row);
              line.titleBold = true;
              line.subtitle = whoLine(row, true);
              return line;
          },
          this)),
      list_(new RowListView(model_)) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("auditLogPage"), QStringLiteral("سجل العمليات"));

    auto* listBox = new QWidget();
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(10, 10, 10, 10);
    list_->setObjectName(QStringLiteral("auditList"));
    listLayout->addWidget(list_);
    body_->addWidget(busyIndicator());
    body_->addWidget(new EmptyState(AppIcon::History, QStringLiteral("لا توجد عمليات مسجلة")));
    body_->addWidget(listBox);
    layout->addWidget(body_, 1);
    // Started last, since load() uses the model and the stack's pages.
    startDetached(load());
}

// Also true for an empty log. It stays false when the first read fails, because load() then leaves
// the busy page up.
bool AuditLogPage::shown() const { return body_->currentIndex() != kBusy; }

QCoro::Task<void> AuditLogPage::load() {
    // The page can be destroyed while the query is awaited. The QPointer then turns null, and it
    // must be tested before any member is touched.
    QPointer<AuditLogPage> self(this);
    std::vector<Row> rows;
    try {
        rows = co_await AppQueries::instance().auditLogs();
    } catch (...) {
        co_return;  // the progress indicator stays
    }
    if (!self) co_return;
    // The model is filled before the page is switched, so shown() does not turn true ahead of the
    // rows.
    model_->showRows(rows, true);
    body_->setCurrentIndex(rows.empty() ? kEmpty : kList);
}

}  // namespace tpos
