#pragma once
// The purchase editor's cart sheet (its narrow layout's invoice) and LineName, the name of one of
// its lines, which reads the product's last purchase once and shows it as a hint.
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/json.h"

class QLabel;

namespace tpos {

class LineName : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHintDelayMs = 400;
    static constexpr int kLongPressMs = 500;

    LineName(QString name, long long productId, QString quantityText, QWidget* parent = nullptr);

    const long long productId;
    std::function<void()> onTap;
    std::function<QCoro::Task<void>()> onLongPressed;

    // The last purchase as read: cost_price, created_at, supplier_name.
    const std::optional<Row>& lastPurchase() const { return lastPurchase_; }
    bool lookedUp() const { return lookedUp_; }
    // Reads the last purchase once per state; a call while that read runs waits for it.
    QCoro::Task<void> lookUp();
    QString tooltip() const;
    void setTexts(const QString& name, const QString& quantityText);
    // The end of a long press: the hint (after the look-up) as a message, then onLongPressed.
    QCoro::Task<void> longPress();

Q_SIGNALS:
    void lookUpEnded();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* name_;
    QLabel* quantity_;
    std::optional<Row> lastPurchase_;
    bool lookedUp_ = false;
    bool running_ = false;
    bool longPressed_ = false;
    QTimer hint_;
    QTimer press_;
};

}  // namespace tpos
