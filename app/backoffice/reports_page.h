#pragma once
// The period report: for today, yesterday or a chosen range, the cash balance and, as far as the
// user's report rights allow, sales, profit, expenses, purchases, stock, debts and returns with
// four lists; printing it, asking the assistant about it, and the four detail reports.
#include <QDateTime>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string_view>

#include "backoffice/report_parts.h"
#include "backoffice/report_period.h"
#include "common/json.h"
#include "ui/icons.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tpos {

class ReportBody;

class ReportsPage : public QWidget {
    Q_OBJECT
public:
    // Reads the report of a period; the page reads through the shop database's report.
    using ReportReader = std::function<QCoro::Task<Json>(TimePoint from, TimePoint to)>;

    explicit ReportsPage(QWidget* parent = nullptr);
    explicit ReportsPage(ReportReader reader, QWidget* parent = nullptr);
    ~ReportsPage() override;

    QDateTime from() const { return period_.from; }
    QDateTime to() const { return period_.to; }
    // None while a load is pending.
    const std::optional<Json>& report() const { return report_; }

    // Reads the report of the period; only the answer of the latest load is shown.
    QCoro::Task<void> load();
    // A new period: the report is cleared and read again.
    void setRange(QDateTime start, QDateTime end);
    // The date picker for the start (or the end); a chosen day reloads the report.
    QCoro::Task<void> pick(bool isFrom);
    bool isToday() const { return tpos::isToday(period_); }
    bool isYesterday() const { return tpos::isYesterday(period_); }
    PeriodPreset preset() const { return presetOf(period_); }
    // A preset other than the shown one; the range asks for its two ends.
    QCoro::Task<void> choosePreset(PeriodPreset preset);
    // The report right test of the signed-in user.
    bool can(std::string_view permission) const;

    // One tile: icon, small grey label, value in the colour.
    QWidget* metric(const QString& label, const QString& value, AppIcon icon, const QColor& colour);
    // One list card, closed at first: its title, its row count, and the rows when opened.
    QWidget* section(const QString& title, int rowCount, QWidget* rows);
    // A chip that pushes the page it makes.
    QWidget* reportChip(const QString& label, AppIcon icon, std::function<QWidget*()> page);

    QCoro::Task<void> print();
    // The assistant sheet in its reports mode; its answer changes nothing here.
    QCoro::Task<void> ask();

    ReportBody* body() const { return body_; }
    SegmentedControl* presets() const { return presets_; }
    QWidget* dateButtons() const { return dateButtons_; }
    QToolButton* printButton() const { return print_; }
    QToolButton* microphone() const { return microphone_; }
    // The value text of a shown tile ("" when the tile is not shown).
    QString tileValue(const QString& key) const;

private:
    void rebuild();
    void showReport();

    ReportReader reader_;
    ReportPeriod period_;
    std::optional<Json> report_;
    LoadSequence loads_;
    QToolButton* microphone_;
    QToolButton* print_;
    ReportBody* body_;
    SegmentedControl* presets_;
    QWidget* dateButtons_;
    QPushButton* fromButton_;
    QPushButton* toButton_;
    QWidget* figures_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    bool choosingRange_ = false;  // the start of a range is being picked: its end's picker follows
};

}  // namespace tpos
