#pragma once
// The shop's financial position now: the actual profit or loss, stock, cash, what customers owe
// and what the shop owes, and the net position; after a count the owner records the net
// position found, whose difference is kept as a reconciliation and added from then on.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

#include "common/json.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tpos {

class ReportBody;
class RowListModel;
class RowListView;

class FinancialPositionPage : public QWidget {
    Q_OBJECT
public:
    explicit FinancialPositionPage(QWidget* parent = nullptr);
    ~FinancialPositionPage() override;

    // Reads the figures; they replace the shown ones when they arrive.
    QCoro::Task<void> loadFigures();
    // Reads the list of reconciliations.
    QCoro::Task<void> loadMovements();
    // The reconciliation dialog over the net position shown, and its save.
    QCoro::Task<void> reconcile(double shownNetAssets);

    const std::optional<Json>& figures() const { return figures_; }
    // The amount text of a figure line ("inventory", "cash", ..., "netAssets", "profit").
    QString figureText(const QString& key) const;
    bool showsReconciliationsLine() const;
    RowListView* movementList() const { return movements_; }
    ReportBody* body() const { return body_; }

private:
    void showFigures();
    QLabel* addLine(QWidget* parent, const QString& label, const QString& key, const QColor& colour);

    std::optional<Json> figures_;
    std::vector<Row> reconciliations_;
    ReportBody* body_;
    QFrame* headingCard_;
    QLabel* profit_;
    QWidget* reconciliationsLine_;
    QPushButton* reconcileButton_;
    QWidget* movementsSection_;
    RowListModel* movementsModel_;
    RowListView* movements_;
};

}  // namespace tpos
