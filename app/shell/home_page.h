#pragma once
// The overview: the shop's net financial position (blurred until asked), the screen-lock button,
// and one-tap access to the pages the user may open. Wide from 900 pixels of its own width, a
// compact form of tiles and menus below, with a short variant below a height of 690. A reader's
// scan read while the focus is on it opens the till on the scanned code.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class QGraphicsBlurEffect;
class QLabel;
class QPushButton;
class QToolButton;

namespace tpos {

class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 900;
    static constexpr int kShortBelow = 690;
    static constexpr double kBlurSigma = 5;

    enum class Form { Wide, Compact, CompactShort };
    // One page or link the overview offers.
    struct Entry;

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    // Reads the net financial position and shows it.
    QCoro::Task<void> load();
    // Pushes the page over the shell, waits until it closes, then reads the amount again.
    QCoro::Task<void> open(QWidget* page);
    QCoro::Task<void> openPosForBarcode(QString text);
    QCoro::Task<void> showAppActions();

    double netAssets() const { return netAssets_; }
    bool balanceHidden() const { return balanceHidden_; }
    void setBalanceHidden(bool hidden);
    Form form() const { return form_; }
    // The form the page's own area asks for.
    static Form formFor(int width, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* buildWide();
    QWidget* buildCompact(bool shortForm);
    QWidget* netAssetsAmount(const QString& style, const QColor& iconColor);
    QWidget* netPositionBlock(bool wide);
    void showAmount();
    void sizeTiles();
    void openEntry(const Entry& entry);
    std::function<void()> reloader();
    void takeScanFocus();

    double netAssets_ = 0;
    bool balanceHidden_ = true;
    Form form_ = Form::Compact;
    bool built_ = false;
    QWidget* content_ = nullptr;
    QPointer<QLabel> amount_;
    QPointer<QGraphicsBlurEffect> blur_;
    QPointer<QToolButton> eye_;
    std::vector<QPointer<QWidget>> tiles_;
    double tileAspect_ = 1.8;
};

}  // namespace tpos
