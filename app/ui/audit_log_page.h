#pragma once
// Who did what: the newest 1000 rows of the audit log as short Arabic sentences with an icon, the
// user's name and the time. It only reads. Pushed by the overview and the store-management page.
#include <QColor>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/json.h"
#include "ui/icons.h"

class QStackedWidget;

namespace tpos {

class RowListModel;
class RowListView;

struct ActionIcon {
    AppIcon icon;
    QColor color;
};

class AuditLogPage : public QWidget {
    Q_OBJECT
public:
    explicit AuditLogPage(QWidget* parent = nullptr);

    // The sentence of a row: the action's own words, the six document actions followed by
    // " رقم " and the reference when it is 1 to 8 ASCII digits; an unknown code as it stands.
    static QString sentence(const Row& row);
    // The user's name, " • " and the time to the minute ("2025-03-07 14:05").
    static QString who(const Row& row);
    // Orange for actions that remove or correct money or documents, blue for the others.
    static ActionIcon icon(const QString& action);

    RowListView* list() const { return list_; }
    // The rows have been read and shown.
    bool shown() const;
    QCoro::Task<void> load();

private:
    QStackedWidget* body_;
    RowListModel* model_;
    RowListView* list_;
};

}  // namespace tpos
