/*
 * Finds the application library beside the program, opens it with the system's loader and looks up
 * its entry point. A failed step returns at once with its reason in the result's error and the
 * entry still null, so callers test the entry before using it.
 */
#include "app_library.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tpos::host {

QString applicationLibraryPath(const QString& programFolder) {
    // For a program folder /opt/pos this gives /opt/pos/data/app.so, whether or not the file
    // exists; loadApplication does that check.
    return QFileInfo(QDir(programFolder).filePath(QStringLiteral("data/app.so"))).absoluteFilePath();
}

LoadedApplication loadApplication(const QString& absolutePath) {
    LoadedApplication result;
    if (!QFileInfo::exists(absolutePath)) {
        result.error = QStringLiteral("the application library is missing: ") + absolutePath;
        return result;
    }
#ifdef _WIN32
    HMODULE handle = LoadLibraryW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(absolutePath).utf16()));
    if (handle == nullptr) {
        result.error = QStringLiteral("the application library cannot be loaded: ") + absolutePath;
        return result;
    }
    void* symbol = reinterpret_cast<void*>(GetProcAddress(handle, TPOS_APP_ENTRY_NAME));
#else
    // Local binding keeps the library's own copies of static code to itself.
    void* handle = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror describes the latest failure, so it is read before any other dl call can replace
        // the text.
        result.error = QStringLiteral("the application library cannot be loaded: ") + QString::fromLocal8Bit(dlerror());
        return result;
    }
    void* symbol = dlsym(handle, TPOS_APP_ENTRY_NAME);
#endif
    if (symbol == nullptr) {
        // The name is joined to the message at compile time, so TPOS_APP_ENTRY_NAME has to stay a
        // string literal.
        result.error = QStringLiteral("the application library has no entry point " TPOS_APP_ENTRY_NAME);
        return result;
    }
    result.entry = reinterpret_cast<TposAppEntry>(symbol);
    return result;
}

}  // namespace tpos::host
