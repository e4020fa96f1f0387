#pragma once
// What the shell's keyboard commands ask of the till while it exists. The till page implements
// it; the shell finds it on the page it made for the till destination.
#include <qcoro/qcorotask.h>

namespace tpos {

class TillControls {
public:
    virtual ~TillControls() = default;
    // Saves the active held invoice as a cash sale, with a receipt when alsoPrint.
    virtual QCoro::Task<void> directCheckout(bool alsoPrint) = 0;
    // Opens the checkout of the active held invoice (an unpaid invoice).
    virtual QCoro::Task<void> checkout() = 0;
    virtual void newDraft() = 0;
    virtual void selectRelativeDraft(int step) = 0;
    virtual void closeDraft(int index) = 0;
    virtual int activeDraft() const = 0;
    // The active held invoice has at least one cart line.
    virtual bool activeCartHasLines() const = 0;
    virtual void toggleWholesale() = 0;
    virtual void focusCatalog() = 0;
    virtual void clearSearch() = 0;
    virtual QCoro::Task<void> load() = 0;
};

}  // namespace tpos
