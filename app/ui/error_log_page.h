#pragma once
// The errors nobody caught on this computer: read them, send a short report to support through
// the chat, clear the log. Arabic only. Pushed by the store-management page.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"

class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tpos {

class ErrorLogPage : public QWidget {
    Q_OBJECT
public:
    explicit ErrorLogPage(QWidget* parent = nullptr);

    // The newest 100 rows (none when the log cannot be read).
    QCoro::Task<void> load();
    // The report on the clipboard, then the support chat with it.
    QCoro::Task<void> send();
    // Asks, then deletes every row and reads again.
    QCoro::Task<void> clear();

    const std::vector<Row>& rows() const { return rows_; }
    bool loading() const { return loading_; }

    // The subtitle of a row: its time to the second, then its version when it has one.
    static QString subtitle(const Row& row);

private:
    void showRows();

    std::vector<Row> rows_;
    bool loading_ = true;
    QToolButton* deleteButton_;
    QStackedWidget* body_;
    QWidget* listContent_;
    QVBoxLayout* listLayout_;
    QWidget* sendBar_;
};

}  // namespace tpos
