#pragma once
// The title bar of a page pushed over the shell: a back button that closes the page without a
// result, the title, and optional actions at the end.
#include <QString>

class QWidget;

namespace tpos {

// The back button is named "backButton", the title "pageTitle".
QWidget* pageBar(QWidget* page, const QString& title, QWidget* trailing = nullptr);

// The centred progress indicator of a page whose content is still being read.
QWidget* busyIndicator(QWidget* parent = nullptr);

}  // namespace tpos
