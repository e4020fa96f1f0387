#pragma once
// The application library data/app.so, loaded by its absolute path and never unloaded: Qt
// objects made by its code live until the process ends.
#include <QString>

#include "app_entry.h"

namespace tpos::host {

// The absolute path of data/app.so beside the program.
QString applicationLibraryPath(const QString& programFolder);

struct LoadedApplication {
    TposAppEntry entry = nullptr;
    QString error;  // why there is no entry point
};

LoadedApplication loadApplication(const QString& absolutePath);

}  // namespace tpos::host
