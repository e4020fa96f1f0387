#pragma once
// The main frame once the lock and account gates are passed: a sidebar of 13 destinations at
// the start edge beside the selected page, the keyboard scope "shell", and the way its commands
// reach the till.
#include <QPointer>
#include <QString>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/icons.h"
#include "ui/keyboard_commands.h"

class QGraphicsDropShadowEffect;
class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace tpos {

class TillControls;
class Sidebar;

struct DesktopDestination {
    QString label;  // made through tr() when the list is made
    AppIcon icon;
    bool offered = true;  // the user may open it (settled when the shell is made)
};

class DesktopShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDestinationCount = 13;
    static constexpr int kCompactWidth = 76;
    static constexpr int kExpandedWidth = 216;

    explicit DesktopShell(QWidget* parent = nullptr);
    ~DesktopShell() override;

    // The 13 destinations in sidebar order, made once per shell.
    const std::vector<DesktopDestination>& destinations() const { return destinations_; }
    int index() const { return index_; }
    int refreshGeneration() const { return refreshGeneration_; }
    bool hovered() const { return hovered_; }
    bool pinned() const { return pinned_; }
    // The page shown now, under the key "desktop-<generation>-<index>" (its object name).
    QWidget* page() const { return page_; }
    Sidebar* sidebar() const { return sidebar_; }
    // The till's state while it exists.
    TillControls* till() const;

    // The 18 commands of the keyboard scope "shell".
    std::vector<KeyCommand> shellCommands();

    // Nothing while a popup is open; otherwise closes the pages pushed over the shell, then runs.
    void runShortcut(const std::function<void()>& action);
    // Like runShortcut, and selects the till; after the next frame runs the operation on the
    // till's state when it exists.
    void runInPos(std::function<void(TillControls&)> operation);
    // Selects a destination the user may open.
    void openSection(int index);
    // Pushes an empty purchase invoice; refreshes when it closes with true.
    void openNewPurchase();
    // Builds the selected page again from scratch; the till keeps its state.
    void refreshData();
    // The save commands' test: the till is shown, no popup is open, its active cart has lines.
    bool cartCanBeSaved() const;
    void showKeyboardHelp();
    void setHovered(bool hovered);
    void setPinned(bool pinned);
    void signOut();

    // Replaces the maker of destination pages (tests).
    static void setPageMakerForTesting(std::function<QWidget*(int index, DesktopShell& shell)> maker);

Q_SIGNALS:
    void indexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void select(int index);
    void buildPage();
    void placeSidebar();
    void repaintShadowArea(const QRect& before);
    void repaintPage();
    // Repaints `area` of `root` (in its coordinates) and of every visible widget under it.
    static void repaintUnder(QWidget* root, const QRect& area);
    void updateSidebarWidth();

    std::vector<DesktopDestination> destinations_;
    int index_ = 0;
    int refreshGeneration_ = 0;
    bool hovered_ = false;
    bool pinned_ = false;
    bool focusAsked_ = false;
    QWidget* pageHolder_;
    QVBoxLayout* pageLayout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> tillPage_;
    Sidebar* sidebar_;
    QVariantAnimation* widthAnimation_;
    QGraphicsDropShadowEffect* shadow_;
};

// The navy sidebar: pin button, header, destinations, shortcuts and sign-out.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(DesktopShell& shell);
    void setExpanded(bool expanded);
    bool expanded() const { return expanded_; }
    // Marks the entry of the selected destination and scrolls it into view (a short window
    // shows only part of the list).
    void setSelected(int index);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DesktopShell& shell_;
    bool expanded_ = false;
    QWidget* header_;
    QLabel* headerTitle_;
    QWidget* headerTexts_;
    class SidebarButton* pin_;
    QScrollArea* list_;
    std::vector<class SidebarButton*> entries_;
    std::vector<class SidebarButton*> footer_;
};

}  // namespace tpos
