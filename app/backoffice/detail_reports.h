#pragma once
// The detail reports opened from the reports page: a product's latest movements and its stock on
// a day, a customer's or supplier's statement over an optional range, and the expenses of a
// range beside today's, yesterday's and this month's totals. They read and never write; each
// numbers its reloads and shows only the answer of the latest.
#include <QDate>
#include <QDateTime>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "backoffice/report_parts.h"
#include "common/json.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tpos {

class NamePicker;
class RangeBar;
class ReportBody;
class RowListModel;
class RowListView;

class ProductHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit ProductHistoryPage(QWidget* parent = nullptr);

    // The products of the warehouse in use, once.
    QCoro::Task<void> load();
    // A new chosen product: its former movements go at once, then its own are read.
    QCoro::Task<void> select(Row product);
    // The chosen product's movements of the chosen type, and its stock on the chosen day.
    QCoro::Task<void> refresh();
    // The date picker of "كم كان لديّ بتاريخ...".
    QCoro::Task<void> pickDate();
    // "sale", "purchase" or "" (every type).
    void setType(const QString& type);
    // A reader's code: picks the product whose barcode it is, else gives the failure signal and
    // leaves the choice as it was.
    void takeScan(const QString& code);

    const std::optional<Row>& chosen() const { return chosen_; }
    const std::vector<Row>& movements() const { return movements_; }
    std::optional<double> stockOnDate() const { return stockOnDate_; }
    NamePicker* picker() const { return picker_; }
    SegmentedControl* types() const { return types_; }
    QFrame* stockNow() const { return stockNow_; }
    QFrame* stockThen() const { return stockThen_; }
    RowListView* list() const { return list_; }
    ReportBody* body() const { return body_; }
    QWidget* productPart() const { return productPart_; }

private:
    void rebuild();

    std::vector<Row> products_;
    std::optional<Row> chosen_;
    std::vector<Row> movements_;
    QString type_ = QStringLiteral("sale");
    std::optional<QDate> date_;
    std::optional<double> stockOnDate_;
    LoadSequence loads_;
    ReportBody* body_;
    NamePicker* picker_;
    SegmentedControl* types_;
    QWidget* productPart_;
    QFrame* stockNow_;
    QFrame* stockThen_;
    QLabel* empty_;
    RowListModel* model_;
    RowListView* list_;
};

class PartyStatementPage : public QWidget {
    Q_OBJECT
public:
    // customer: a customer's statement; otherwise a supplier's.
    explicit PartyStatementPage(bool customer, QWidget* parent = nullptr);

    QCoro::Task<void> load();
    QCoro::Task<void> refresh();
    // The picker's choice; the former statement stays until the new one arrives.
    void choose(const Row& party);
    // A range, or none on a side for an open end.
    void setRange(std::optional<QDate> from, std::optional<QDate> to);

    bool customer() const { return customer_; }
    const std::optional<Json>& statement() const { return statement_; }
    NamePicker* picker() const { return picker_; }
    RangeBar* rangeBar() const { return range_; }
    QFrame* figureAt(int index) const { return figures_.at(static_cast<size_t>(index)); }
    RowListView* list() const { return list_; }
    ReportBody* body() const { return body_; }

private:
    void rebuild();

    bool customer_;
    std::vector<Row> parties_;
    std::optional<Row> chosen_;
    std::optional<Json> statement_;
    std::optional<QDate> from_;
    std::optional<QDate> to_;
    LoadSequence loads_;
    ReportBody* body_;
    NamePicker* picker_;
    RangeBar* range_;
    QWidget* statementPart_;
    std::vector<QFrame*> figures_;
    QLabel* empty_;
    RowListModel* model_;
    RowListView* list_;
};

class ExpenseReportPage : public QWidget {
    Q_OBJECT
public:
    explicit ExpenseReportPage(QWidget* parent = nullptr);

    QCoro::Task<void> refresh();
    // A picked range (days at local midnight).
    void setRange(QDate from, QDate to);

    QDateTime start() const { return start_; }
    QDateTime end() const { return end_; }
    const Json& totals() const { return totals_; }
    QFrame* figureAt(int index) const { return figures_.at(static_cast<size_t>(index)); }
    QString rangeTotal() const;
    RangeBar* rangeBar() const { return range_; }
    RowListView* list() const { return list_; }
    ReportBody* body() const { return body_; }

private:
    void rebuild();

    Json totals_ = Json::object();
    std::vector<Row> expenses_;
    QDateTime start_;
    QDateTime end_;
    LoadSequence loads_;
    ReportBody* body_;
    std::vector<QFrame*> figures_;
    RangeBar* range_;
    QLabel* rangeTotal_;
    QLabel* empty_;
    RowListModel* model_;
    RowListView* list_;
};

}  // namespace tpos
