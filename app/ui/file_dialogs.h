#pragma once
// Qt's own file dialogs: the form of the open-file dialog, the product picture's chooser and the
// assistant's photo picker on systems without a form of their own (all but Windows). Their
// interfaces and the Windows forms stay in system/, below the widgets.
#include "system/file_chooser.h"
#include "system/image_picker.h"
#include "system/picture_chooser.h"

namespace tpos {

// Qt's file dialog, over the active window.
class QtFileChooser : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> choose(QStringList typeNames) override;
};

class DesktopPictureChooser final : public PictureChooser {
public:
    QCoro::Task<QString> choosePicture(QWidget* parent) override;
};

// Qt's own file dialog over the context's window.
class DialogImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> pickPath(QWidget* context) override;
};

// Makes these the system's forms where it has none of its own. The start-up calls it before
// anything is shown, and the test programs before their tests.
void useQtFileDialogs();

}  // namespace tpos
