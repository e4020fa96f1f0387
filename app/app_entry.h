#pragma once
// The contract between the host program and the application library data/app.so: one C entry
// point, looked up by name. Both sides use the same Qt libraries, so Qt objects may cross as
// plain pointers.

#define TPOS_APP_ENTRY_NAME "tpos_app_entry"

extern "C" {

// Called once on the UI thread after the host made its QApplication. `arguments` are the
// command-line arguments after the program name, as UTF-8 texts (the application reads none).
// Returns the application's view (a QWidget*), which the host places in its hidden main window,
// or null when the view cannot be made. The application calls reveal(context) once its root is
// shown; until then the window stays hidden.
typedef void* (*TposAppEntry)(int argumentCount, const char* const* arguments, void (*reveal)(void* context),
                              void* context);
}
