#pragma once
// The small controls of the detail reports: a name search over rows the page has loaded, a pair
// of date buttons for an optional range, and a labelled figure. None of them reads the database.
#include <QColor>
#include <QDate>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/json.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;

namespace tpos {

// The first 8 items (in their order) whose lower-case name contains the trimmed, lower-cased
// query, or whose barcode or phone contains it as stored; the first 8 items for a blank query.
std::vector<Row> nameMatches(const std::vector<Row>& items, const QString& query);

// A search field whose open list suggests rows by name (or barcode or phone) and hands the
// picked row back. The list stays open until a row is picked or the field is cleared; Enter in
// the field or the list picks the highlighted suggestion.
class NamePicker : public QWidget {
    Q_OBJECT
public:
    using OnPicked = std::function<void(const Row&)>;
    NamePicker(const QString& label, std::vector<Row> items, std::optional<Row> selected, OnPicked onPicked,
               QWidget* parent = nullptr);

    std::vector<Row> matches() const { return nameMatches(items_, query_); }
    void setItems(std::vector<Row> items);
    // The page's choice; a new one shows its name while the list is closed.
    void setSelected(const std::optional<Row>& selected);
    // Picks the suggestion at that position of the open list.
    void pick(int index);
    // Picks the row as a suggestion is picked, whatever the list shows.
    void choose(Row row);

    bool listOpen() const { return open_; }
    QString query() const { return query_; }
    QLineEdit* field() const { return field_; }
    QListView* suggestions() const { return list_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOpen(bool open);
    void showMatches();
    void clear();

    std::vector<Row> items_;
    std::optional<Row> selected_;
    OnPicked onPicked_;
    QString query_;
    bool open_ = false;
    std::vector<Row> shown_;
    QLineEdit* field_;
    QAction* clearAction_;
    QFrame* card_;
    QListView* list_;
    QStringListModel* model_;
    QLabel* noMatch_;
};

// Two date buttons for an optional start and end, and, when the page can show every date, a
// chip "الكل". Picking one end fills an empty other end with the same date; no order is kept.
class RangeBar : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(QDate from, QDate to)>;
    RangeBar(std::optional<QDate> from, std::optional<QDate> to, bool allSelected, OnChanged onChanged,
             std::function<void()> onAll = {}, QWidget* parent = nullptr);

    // The page's dates, shown again.
    void setRange(std::optional<QDate> from, std::optional<QDate> to, bool allSelected);
    // The date picker of one end; a chosen date goes to onChanged with the other end filled.
    QCoro::Task<void> pick(bool start);

    // The two ends after `chosen` was picked for the start (or the end).
    static std::pair<QDate, QDate> filled(std::optional<QDate> from, std::optional<QDate> to, bool start, QDate chosen);

    QPushButton* startButton() const { return startButton_; }
    QPushButton* endButton() const { return endButton_; }
    QPushButton* allChip() const { return allChip_; }

private:
    std::optional<QDate> from_;
    std::optional<QDate> to_;
    OnChanged onChanged_;
    std::function<void()> onAll_;
    QPushButton* startButton_;
    QPushButton* endButton_;
    QPushButton* allChip_ = nullptr;
};

// A card of a row of figures: the label small and muted above the value, large and heavy in the
// colour (the text colour when none), always written left to right. Cards share their row.
QFrame* figure(const QString& label, const QString& value, std::optional<QColor> colour = std::nullopt);
// Changes what a figure card shows.
void setFigure(QFrame* card, const QString& label, const QString& value, std::optional<QColor> colour = std::nullopt);

}  // namespace tpos
