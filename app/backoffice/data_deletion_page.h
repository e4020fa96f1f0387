#pragma once
// Deleting one section of the shop's data at a time (documents of one kind, parties, products,
// expenses, manual cash movements, a fresh start, everything), each after the owner has typed
// the word "حذف"; the shop database carries out or refuses the deletion in one transaction.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "ui/icons.h"

class QToolButton;

namespace tpos {

struct DeletionSection {
    QString key;  // passed to the shop database
    QString title;
    QString description;
    std::optional<AppIcon> mark;  // the red mark of the sections that take the most
};

// The sections in the order the page lists them.
const std::vector<DeletionSection>& deletionSections();

// The typed confirmation holds: the text without white space at its ends is exactly "حذف".
bool confirmsDeletion(const QString& typed);

class DataDeletionPage : public QWidget {
    Q_OBJECT
public:
    explicit DataDeletionPage(QWidget* parent = nullptr);

    // Asks for the typed word, then deletes the section and says how it went.
    QCoro::Task<void> remove(QString section);

    // The red delete button of a section's row ("delete_" + key).
    QToolButton* deleteButton(const QString& section) const;
};

}  // namespace tpos
