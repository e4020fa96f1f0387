// The application library's one exported symbol; everything else is hidden.
#include <QCoreApplication>
#include <QWidget>

#include <exception>

#include "app_entry.h"
#include "shell/main.h"
#include "shell/one_program.h"

extern "C" __attribute__((visibility("default"))) void* tpos_app_entry(int argumentCount, const char* const* arguments,
                                                                       void (*reveal)(void*), void* context) {
    (void)argumentCount;  // the application reads no argument
    (void)arguments;
    if (QCoreApplication::instance() == nullptr || reveal == nullptr) return nullptr;
    try {
        tpos::StartHooks hooks{
            .reveal = [reveal, context] { reveal(context); },
            .exit = [](int code) { QCoreApplication::exit(code); },
        };
        // Before anything of the shop file is read or copied in. A second program on it shows only
        // its message: the host's window, holding an empty view, is never revealed.
        if (!tpos::claimShopFile(hooks.exit)) return new QWidget();
        return tpos::startApplication(std::move(hooks));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Checked at build time: the host calls the entry point through this type.
static_assert(std::is_same_v<decltype(&tpos_app_entry), TposAppEntry>);
