/*
 * Shows the shop's profit, its assets and debts, and the reconciliations recorded after stock
 * counts. Two independent reads fill the page: loadFigures stores the figures and showFigures
 * writes them into the labels, while loadMovements fills the list of reconciliations. The labels
 * are tied to the figures by object name, "amount_" plus the figure's key, so a key must be the
 * same in the constructor and in showFigures. reconcile asks for the counted net position, has it
 * saved and then starts both reads again.
 */
#include "backoffice/financial_position_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "backoffice/report_parts.h"
#include "common/async.h"
#include "common/number_text.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QColor kLightBlue(0x93, 0xC5, 0xFD);

double figureOf(const Json& figures, const char* key) { return jsonDouble(figures.value(key, Json())); }

// Zero counts as upward: 0 and 150 are blue with ArrowOut, -150 is red with ArrowIn. A note of
// spaces alone gets the default title, but any other note is shown untrimmed.
ListLine reconciliationLine(const Row& row) {
    const double adjustment = jsonDouble(row.value("adjustment_amount", Json()));
    const bool up = adjustment >= 0;
    const QString note = QString::fromStdString(jsonString(row.value("note", Json())));
    ListLine line;
    line.icon = up ? AppIcon::ArrowOut : AppIcon::ArrowIn;
    line.iconColor = up ? theme::blue : theme::red;
    line.title = note.trimmed().isEmpty() ? QStringLiteral("تسوية بعد جرد") : note;
    line.subtitle = shortDate(row.value("created_at", Json()));
    line.trailing = money(adjustment);
    line.trailingColor = up ? theme::blue : theme::red;
    line.trailingLeftToRight = true;
    return line;
}

}  // namespace

FinancialPositionPage::FinancialPositionPage(QWidget* parent)
    : QWidget(parent),
      headingCard_(new QFrame()),
      profit_(amountLabel(QStringLiteral("profitValue"), QStringLiteral("color: white; font-size: 30px; font-weight: 900;"))),
      reconcileButton_(new QPushButton(appIcon(AppIcon::Checklist, theme::navy), QStringLiteral("تسوية بعد جرد جديد"))),
      movementsSection_(new QWidget()),
      movementsModel_(new RowListModel(reconciliationLine, this)) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("financialPositionPage"),
                                     tpos::tr(QStringLiteral("المركز المالي"), QStringLiteral("Financial position")));

    QVBoxLayout* column = nullptr;
    QWidget* content = scrollingColumn(&column);

    headingCard_->setObjectName(QStringLiteral("headingCard"));
    auto* cardLayout = new QVBoxLayout(headingCard_);
    cardLayout->setContentsMargins(20, 18, 20, 18);
    auto* caption = new QLabel(QStringLiteral("الربح / الخسارة الفعلية"));
    caption->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    profit_->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    cardLayout->addWidget(caption);
    cardLayout->addWidget(profit_);
    column->addWidget(headingCard_);

    auto* lines = new QFrame();
    theme::makeCard(lines);
    // The layout must be on the frame before the first addLine, which adds its row through
    // parent->layout().
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(18, 8, 18, 8);
    linesLayout->setSpacing(0);
    addLine(lines, QStringLiteral("قيمة المخزون"), QStringLiteral("inventory"), theme::navy);
    addLine(lines, QStringLiteral("النقد في الخزينة"), QStringLiteral("cash"), theme::navy);
    addLine(lines, QStringLiteral("ديون العملاء لنا"), QStringLiteral("receivables"), theme::navy);
    addLine(lines, QStringLiteral("ديوننا للموردين"), QStringLiteral("payables"), theme::red);
    // addLine returns the amount label; its parent is the whole row, kept so that caption and
    // amount can be hidden together.
    reconciliationsLine_ = addLine(lines, QStringLiteral("تسويات الجرد"), QStringLiteral("reconciliations"), kLightBlue)
                               ->parentWidget();
    linesLayout->addWidget(thinDivider());
    addLine(lines, QStringLiteral("صافي المركز المالي (الأصول)"), QStringLiteral("netAssets"), theme::blue);
    column->addWidget(lines);

    reconcileButton_->setObjectName(QStringLiteral("reconcileButton"));
    // The dialog starts from the net assets last loaded, or from 0 while figures_ is still empty.
    connect(reconcileButton_, &QPushButton::clicked, this, [this] {
        startDetached(reconcile(figures_ ? figureOf(*figures_, "netAssets") : 0));
    });
    column->addWidget(reconcileButton_);

    auto* movementsLayout = new QVBoxLayout(movementsSection_);
    movementsLayout->setContentsMargins(0, 6, 0, 0);
    movementsLayout->addWidget(headingLabel(QStringLiteral("حركة التسويات")));
    movements_ = fullHeightList(movementsModel_, QStringLiteral("reconciliationList"));
    movementsLayout->addWidget(movements_);
    // Hidden until loadMovements finds at least one row, so the heading never stands over an empty
    // list.
    movementsSection_->hide();
    column->addWidget(movementsSection_);

    auto* footnote = new QLabel(
        QStringLiteral("صافي المركز المالي ليس ربحاً؛ فهو يجمع المخزون والنقد والذمم ويطرح مستحقات الموردين."));
    footnote->setWordWrap(true);
    footnote->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
    column->addWidget(footnote);
    column->addStretch(1);

    body_ = new ReportBody(content);
    layout->addWidget(body_, 1);
    // The reads run side by side and neither waits for the other; each fills only its own part, so
    // they may finish in either order.
    startDetached(loadFigures());
    startDetached(loadMovements());
}

FinancialPositionPage::~FinancialPositionPage() = default;

// Builds a caption and amount row and returns the amount label. The key goes into both object
// names, "line_cash" and "amount_cash" for "cash", and figureText and showFigures find the label
// by the second.
QLabel* FinancialPositionPage::addLine(QWidget* parent, const QString& label, const QString& key, const QColor& colour) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("line_") + key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    auto* caption = new QLabel(label);
    caption->setStyleSheet(QStringLiteral("border: none;"));
    QLabel* amount = amountLabel(QStringLiteral("amount_") + key,
                                 QStringLiteral("border: none; font-weight: 800; color: %1;").arg(colour.name()));
    layout->addWidget(caption, 1);
    layout->addWidget(amount);
    parent->layout()->addWidget(row);
    return amount;
}

QString FinancialPositionPage::figureText(const QString& key) const {
    // The profit label is named "profitValue", outside the "amount_" scheme, so it needs its own
    // case. An unknown key gives an empty string.
    if (key == QLatin1String("profit")) return profit_->text();
    auto* amount = findChild<QLabel*>(QStringLiteral("amount_") + key);
    return amount != nullptr ? amount->text() : QString();
}

// isHidden reports only whether the row itself was hidden, so the answer holds even while the page
// is not on screen; isVisible would then be false.
bool FinancialPositionPage::showsReconciliationsLine() const { return !reconciliationsLine_->isHidden(); }

QCoro::Task<void> FinancialPositionPage::loadFigures() {
    QPointer<FinancialPositionPage> self(this);
    Json figures = co_await AppQueries::instance().financialPosition();
    if (!self) co_return;
    // The figures are stored before showFigures runs, because it reads figures_ and not an
    // argument.
    figures_ = std::move(figures);
    showFigures();
}

// Needs figures_ to be set, since it is dereferenced without a test.
void FinancialPositionPage::showFigures() {
    const Json& figures = *figures_;
    const double profit = figureOf(figures, "profit");
    // A profit of exactly 0 is coloured blue like a gain. The #headingCard selector keeps the
    // background and rounding to the card, so its labels do not inherit them.
    profit_->setText(money(profit));
    headingCard_->setStyleSheet(QStringLiteral("#headingCard { background: %1; border-radius: 16px; }")
                                    .arg(profit >= 0 ? theme::blue.name() : theme::red.name()));
    // Each key here must have had its addLine in the constructor: the label found is used without
    // a null test.
    for (const char* key : {"inventory", "cash", "receivables", "payables", "reconciliations", "netAssets"}) {
        findChild<QLabel*>(QStringLiteral("amount_") + QLatin1String(key))->setText(money(figureOf(figures, key)));
    }
    // Only a figure of exactly 0 hides the row; -20 still shows it. The list of movements goes by
    // its own rows, not by this figure.
    reconciliationsLine_->setVisible(figureOf(figures, "reconciliations") != 0);
    body_->showContent();
}

QCoro::Task<void> FinancialPositionPage::loadMovements() {
    QPointer<FinancialPositionPage> self(this);
    std::vector<Row> rows = co_await AppQueries::instance().financialReconciliations();
    if (!self) co_return;
    reconciliations_ = std::move(rows);
    movementsModel_->showRows(reconciliations_, true);
    movementsSection_->setVisible(!reconciliations_.empty());
}

// Prefills the field with two decimals and no digit grouping, so 1234.567 appears as "1234.57";
// saving it untouched sends the rounded value.
QCoro::Task<void> FinancialPositionPage::reconcile(double shownNetAssets) {
    QPointer<FinancialPositionPage> self(this);
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("تسوية جرد المركز المالي"), QStringLiteral("reconcileDialog"));
    addText(layout,
            QStringLiteral("أدخل صافي المركز المالي الفعلي بعد الجرد. لن يتم تعديل الفواتير أو المخزون أو الحركات "
                           "السابقة؛ يُسجل الفرق كتسوية مستقلة."));
    QLineEdit* target = addField(layout, QStringLiteral("صافي المركز المالي الفعلي"),
                                 QString::number(shownNetAssets, 'f', 2), QStringLiteral("targetField"), true);
    QLineEdit* note = addField(layout, QStringLiteral("ملاحظة الجرد (اختياري)"), QString(), QStringLiteral("noteField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ التسوية")));
    target->setFocus();
    // With the whole text selected, typing replaces the prefilled figure.
    target->selectAll();
    const bool saved = co_await dialog->run();
    if (!self || !saved) co_return;
    // No number is a target the save refuses.
    const double value = plainDecimal(target->text()).value_or(std::numeric_limits<double>::quiet_NaN());
    // The note is sent as typed, spaces included; reconciliationLine deals with a blank one when
    // it is shown.
    const std::string noteText = note->text().toStdString();
    try {
        // The counted total itself is sent, not its difference from the figure shown.
        auto task = AppQueries::instance().reconcileFinancialPosition(noteText, value);
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    // Both parts are read again, the figures and the list of reconciliations. The reads are
    // detached, so the message does not wait for them.
    startDetached(loadFigures());
    startDetached(loadMovements());
    showMessage(this, QStringLiteral("تم حفظ تسوية الجرد"));
}

}  // namespace tpos
