#pragma once
// The frame of a full page: its title bar and the progress shown while its content is read.
#include <QString>

#include <initializer_list>

class QVBoxLayout;
class QWidget;

namespace tpos {

// The title bar: a back button (named "backButton") that closes the page without a result and
// shows only while the page is pushed over another (not when it is the shell's destination), the
// title (named "pageTitle"), and the page's own buttons at the end.
QWidget* pageBar(QWidget* page, const QString& title, std::initializer_list<QWidget*> actions = {});
inline QWidget* pageBar(QWidget* page, const QString& title, QWidget* action) { return pageBar(page, title, {action}); }

// Lays out a page (right to left, Arabic) under its title bar and returns the layout the body
// goes into.
QVBoxLayout* pageColumn(QWidget* page, const QString& objectName, const QString& title,
                        std::initializer_list<QWidget*> actions = {});

// The turning circle in the middle of a page whose content is still being read.
QWidget* busyIndicator(QWidget* parent = nullptr);

}  // namespace tpos
