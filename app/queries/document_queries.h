#pragma once
// The list and detail reads of documents and parties: sale and purchase invoices with their
// lines, what can still be returned of a purchase, customers and suppliers, expenses and their
// totals, the cash box's entries and closings, and the audit log; and the number a document is
// known by.
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

// Sales of every status, newest first, each with outstanding. The search text is matched as
// given (in invoice_no, customer_name, created_at), a number also as papers printed before showed
// it; only its trimmed form decides whether it applies. Marked, each row also says whether the
// sale has returns on this computer (has_returns, 1 or 0).
std::vector<Row> sales(Db& db, long long limit, const std::string& search,
                       std::optional<long long> offset = std::nullopt, bool markReturns = false);
// The sale with outstanding, as sales() gives it.
std::optional<Row> saleById(Db& db, long long saleId);
std::vector<Row> saleItems(Db& db, long long saleId);
// The sale's lines in the order they were stored, each followed by its product's units as the
// product names them now (base_unit, sale_unit, sale_factor, purchase_unit, purchase_factor; null
// for a product deleted since), so that a line in another unit than the sale unit can be named.
std::vector<Row> saleItemsWithUnits(Db& db, long long saleId);

// The number a sale or purchase is known by on this computer, on every screen and paper: its
// invoice_no, with the suffix it carries here when two tills numbered alike ("7-0696"). Row ids
// differ from one computer to another and are never shown. A row without invoice_no gives its id.
QString documentNumber(const Row& document);
// The number as it stands among Arabic words: one holding anything but digits (a suffix, of
// digits or taken from a sync id: "7-8871", "7-a3f0") is isolated left to right, so it reads as it
// is typed rather than as "8871-7".
QString documentNumberInText(const Row& document);
// The same for a number given as text.
QString numberInText(const QString& number);
// A number as papers printed before its isolation showed it among Arabic words: its parts between
// hyphens in the other order ("8871-7" for "7-8871"); none for a text without a hyphen.
std::optional<std::string> numberAsPrintedBefore(const std::string& text);

struct PurchasesArgs {
    std::string query{};  // trimmed, then matched in supplier_name, invoice_no and created_at
    std::optional<long long> offset{};
    bool markReturns = false;  // each row says whether the purchase has returns here (has_returns)
};
// Purchases of every status, newest first, each with outstanding (queries/query_parts.h).
std::vector<Row> purchases(Db& db, long long limit, const PurchasesArgs& args = {});
std::optional<Row> purchaseById(Db& db, long long purchaseId);
std::vector<Row> purchaseItems(Db& db, long long purchaseId);
// The purchase's lines by id, each with returned_quantity and returnable_quantity.
std::vector<Row> purchaseReturnableItems(Db& db, long long purchaseId);

struct PartyListArgs {
    std::string query{};       // matched as given in name and phone; spaces only: no filter
    std::string sort = "name"; // "balance_desc", "newest"; anything else: name without case
    std::optional<long long> limit{};
    std::optional<long long> offset{};
};
// Active customers or suppliers.
std::vector<Row> customers(Db& db, const PartyListArgs& args = {});
// The active customers among these ids, as customers() answers their rows.
std::vector<Row> customersAmong(Db& db, const std::vector<long long>& ids);
// The order of the party lists by name: SQLite's NOCASE (ASCII letters folded, then bytes), then id.
bool partyBefore(const Row& a, const Row& b);
std::vector<Row> suppliers(Db& db, const PartyListArgs& args = {});

// Active expenses by expense_date, newest first, 80 from the offset.
std::vector<Row> expenses(Db& db, long long offset);
// Active expenses recorded (created_at) between the days of from and to, newest 300.
std::vector<Row> expensesBetween(Db& db, TimePoint from, TimePoint to);
// {today, yesterday, month, range, all}: active expenses summed by the day they were recorded.
Json expenseTotals(Db& db, TimePoint from, TimePoint to);

std::vector<Row> cashClosings(Db& db);
// Cash entries, newest first, 80 from the offset, each with the party_name of its reference in the
// ledger of its category's kind (customers for sales, their returns, payments and movements;
// suppliers for purchases, their returns and payments); none for any other category.
std::vector<Row> cashEntries(Db& db, long long offset);
// The newest 1000 audit rows, each with user_name ("النظام" when no user is known).
std::vector<Row> auditLogs(Db& db);

}  // namespace tpos
