#pragma once
// The shop's one cash box: expenses paid from it, money put in or taken out by hand, and the
// closing count. Its balance is the opening_balance setting plus every receipt ("قبض") minus
// every other cash entry.
#include <string>

#include "business/business_frame.h"

namespace tpos {

struct AddExpenseArgs {
    double amount = 0;  // finite, above 0
    std::string category{};
    std::string date{};  // a date or date-and-time text, stored as given
    OptionalText note{};
    OptionalId userId{};
};
void addExpense(Db& db, const AddExpenseArgs& args);

struct EditExpenseArgs {
    double amount = 0;
    std::string category{};  // not blank
    std::string date{};
    long long id = 0;
    std::string note{};
    OptionalId userId{};
};
void editExpense(Db& db, const EditExpenseArgs& args);

// Deactivates the expense and gives its money back to the box, on this device only.
struct DeleteExpenseArgs {
    long long id = 0;
    OptionalId userId{};
};
void deleteExpense(Db& db, const DeleteExpenseArgs& args);

struct CashAdjustmentArgs {
    double amount = 0;  // finite, above 0
    std::string description{};
    std::string type{};  // "قبض" (deposit) or "صرف" (withdrawal)
    OptionalId userId{};
};
void cashAdjustment(Db& db, const CashAdjustmentArgs& args);

// Only a manual deposit or withdrawal can be edited; the other devices receive the change of
// the signed amount as a correcting deposit or withdrawal.
struct EditCashAdjustmentArgs {
    double amount = 0;
    std::string description{};
    long long id = 0;  // the cash entry
    std::string type{};
    OptionalId userId{};
};
void editCashAdjustment(Db& db, const EditCashAdjustmentArgs& args);

struct CloseCashboxArgs {
    double counted = 0;  // finite, not below 0
    OptionalText note{};
    OptionalId userId{};
};
// Records the count against what the box should hold. Result: {expected, counted, difference}.
Json closeCashbox(Db& db, const CloseCashboxArgs& args);

}  // namespace tpos
