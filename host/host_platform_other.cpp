// Systems other than Windows have no console to attach, no COM and no themed title bar to set.
#include "host_platform.h"

namespace tpos::host {

void attachConsole() {}
void initComApartment() {}
void releaseComApartment() {}
void followAppTheme(QWidget*) {}

}  // namespace tpos::host
