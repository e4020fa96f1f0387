#include "shell/app_root.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "database/app_preferences.h"
#include "ui/formatting.h"
#include "shell/lock_screen.h"
#include "ui/navigation.h"

namespace tpos {

DuvrelApp::DuvrelApp(std::function<QWidget*()> makeGatedHome, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appRoot"));
    setWindowTitle(QStringLiteral("Quelmora"));
    // The toolkit's own texts stay English; the application's texts come from tr().
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    routeWatcher();  // counting popups from the first one on

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lockGate_ = new LockGate(std::move(makeGatedHome));
    navigator_ = new Navigator(lockGate_);
    layout->addWidget(navigator_);
    Navigator::setRoot(navigator_);

    applyPreferences();
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &DuvrelApp::applyPreferences);
}

DuvrelApp::~DuvrelApp() = default;

void DuvrelApp::applyPreferences() {
    // Pages and popups alike: dialogs made without a parent take the application's direction.
    const Qt::LayoutDirection direction = appTextDirection();
    QGuiApplication::setLayoutDirection(direction);
    setLayoutDirection(direction);
}

}  // namespace tpos
