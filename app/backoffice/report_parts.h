#pragma once
// What the report pages share: a body that shows a turning circle until its first figures
// arrive, a scrolling column, lists as tall as their lines inside it, and the numbering of loads
// so that only the answer of the latest one is shown.
#include <QStackedWidget>
#include <QString>

#include <initializer_list>

#include "ui/page_bar.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tpos {

class RowListModel;
class RowListView;

// The body of a report page: a turning circle in its middle (the first page) or the content.
class ReportBody : public QStackedWidget {
    Q_OBJECT
public:
    explicit ReportBody(QWidget* content, QWidget* parent = nullptr);
    void showProgress() { setCurrentIndex(0); }
    void showContent() { setCurrentIndex(1); }
    bool showsProgress() const { return currentIndex() == 0; }
};

// A scroll area over a column with page margins; the column's layout is returned.
QScrollArea* scrollingColumn(QVBoxLayout** column);

// A list that shows all its lines without a scroll bar of its own: its height follows its lines.
RowListView* fullHeightList(RowListModel* model, const QString& objectName);

// Under a divider, the notice shown while a list is empty and the list itself (as tall as its
// lines); the list is returned.
RowListView* addListPart(QVBoxLayout* column, QLabel* emptyNotice, RowListModel* model, const QString& objectName);

// A label of an amount, written left to right ("-12 $") in the given style.
QLabel* amountLabel(const QString& objectName, const QString& styleSheet);

// A bold heading line of a column.
QLabel* headingLabel(const QString& text);
// A centred grey notice ("لا توجد حركات").
QLabel* noticeLabel(const QString& text, const QString& objectName);

// A row of choices of which exactly one is shown as chosen. Pressing the shown choice does
// nothing; another one is announced, and the page then shows what it chose.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return current_; }
    QPushButton* button(int index) const { return buttons_.at(index); }

Q_SIGNALS:
    void chosen(int index);

private:
    QList<QPushButton*> buttons_;
    int current_ = 0;
};

// A date written after Arabic words, kept in its own order ("من 2025-03-01"): digits that follow
// Arabic letters count as Arabic numbers, and hyphens do not hold those together, so without a
// left-to-right mark before it the date would show as 01-03-2025.
QString dateAfterWords(const QString& date);

// Numbers the loads of a page: an answer is shown only when no load started after it.
class LoadSequence {
public:
    int next() { return ++latest_; }
    bool isLatest(int load) const { return load == latest_; }

private:
    int latest_ = 0;
};

}  // namespace tpos
