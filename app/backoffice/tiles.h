#pragma once
// The rows of the store-management and data pages: a white card holding one line (an icon, a
// bold title, a grey subtitle, a chevron pointing forward). Enter, Space or a click runs it.
#include <QAbstractButton>
#include <QString>

#include <functional>

#include "ui/icons.h"

namespace tpos {

class TileButton : public QAbstractButton {
    Q_OBJECT
public:
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    QSize sizeHint() const override;

protected:
    // badge: the icon in a round tinted badge; otherwise a plain icon in the accent colour.
    TileButton(const QString& title, const QString& subtitle, AppIcon icon, bool badge, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString title_;
    QString subtitle_;
    AppIcon icon_;
    bool badge_;
    bool hovered_ = false;
};

// An entry of the store-management page: a tap pushes the page it makes as a new full page.
class MenuTile : public TileButton {
    Q_OBJECT
public:
    MenuTile(const QString& title, const QString& subtitle, AppIcon icon, std::function<QWidget*()> page,
             QWidget* parent = nullptr);
};

// A tool of the data page: a tap runs its action.
class ToolTile : public TileButton {
    Q_OBJECT
public:
    ToolTile(const QString& title, const QString& subtitle, AppIcon icon, std::function<void()> onTap,
             QWidget* parent = nullptr);
};

}  // namespace tpos
