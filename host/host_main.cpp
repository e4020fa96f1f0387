// tolvane-pos: prepares the process, opens the hidden main window, runs the application library
// data/app.so in it and shows the window once the application has built its root.
#include <QApplication>
#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <vector>

#include "app_library.h"
#include "host_platform.h"
#include "host_window.h"

int main(int argc, char** argv) {
    tpos::host::attachConsole();
    tpos::host::initComApartment();
    int code = 1;
    {
        QApplication app(argc, argv);

        // The arguments after the program name, as UTF-8 (Qt reads the wide command line on Windows).
        QStringList arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty()) arguments.removeFirst();
        std::vector<QByteArray> utf8;
        for (const QString& argument : arguments) utf8.push_back(argument.toUtf8());
        std::vector<const char*> pointers;
        for (const QByteArray& bytes : utf8) pointers.push_back(bytes.constData());

        tpos::host::HostWindow window;
        if (window.open(QStringLiteral("Tolvane POS"), QPoint(10, 10), QSize(1280, 720))) {
            const tpos::host::LoadedApplication application =
                tpos::host::loadApplication(tpos::host::applicationLibraryPath(QCoreApplication::applicationDirPath()));
            void* view = nullptr;
            if (application.entry == nullptr) {
                std::fprintf(stderr, "tolvane-pos: %s\n", qPrintable(application.error));
            } else {
                view = application.entry(static_cast<int>(pointers.size()), pointers.data(),
                                         &tpos::host::HostWindow::revealCallback, &window);
                if (view == nullptr) std::fprintf(stderr, "tolvane-pos: the application could not make its view\n");
            }
            if (view != nullptr) {
                window.setContent(static_cast<QWidget*>(view));
                code = QApplication::exec();
            }
        }
    }
    tpos::host::releaseComApartment();
    return code;
}
