#pragma once
// What the host needs of the operating system beyond Qt. On Windows: the parent's console, the
// COM apartment and the title bar following the user's app theme; elsewhere these do nothing.
#include <QWidget>

namespace tpos::host {

// Attaches to the parent process's console (or, under a debugger, opens one) so output shows.
void attachConsole();
// Initialises COM for this thread as apartment-threaded; the result is ignored.
void initComApartment();
void releaseComApartment();
// Makes the window's title bar dark or light after the user's app theme, now and whenever the
// system's colours change.
void followAppTheme(QWidget* window);

}  // namespace tpos::host
