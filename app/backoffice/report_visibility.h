#pragma once
// What of the period report a user may see: its five rows of tiles and its four lists, by the
// report rights. The plain right "reports" opens every block; a user who holds any of the four
// detailed rights (report_sales, report_profit, report_inventory, report_debts) sees only the
// blocks of the rights held; without a user only the cash balance is shown.
#include <QString>

#include <string_view>
#include <vector>

#include "ui/icons.h"

namespace tpos {

struct AppUser;

enum class TileColour {
    Blue,
    Red,
    Slate,   // #102A43
    Orange,
    Signed,  // blue at 0 and above, red below
};

struct ReportTile {
    QString label;
    const char* key;  // the member of the report
    AppIcon icon;
    TileColour colour;
    bool count = false;  // a plain whole number, no currency
};

enum class ReportList { Best, InvoiceProfits, Slow, Low };

struct ReportSection {
    ReportList list;
    QString title;
    const char* key;
};

class ReportVisibility {
public:
    explicit ReportVisibility(const AppUser* user);

    // The report right test: no user, false; a right the user holds, true; otherwise true only
    // for a user with "reports" and none of the four detailed rights.
    bool can(std::string_view permission) const;

    // The rows of tiles in order, each without the tiles whose right is missing; rows whose own
    // right is missing, or left empty, are not returned.
    std::vector<std::vector<ReportTile>> tileRows() const;
    std::vector<ReportSection> sections() const;

private:
    const AppUser* user_;
};

}  // namespace tpos
