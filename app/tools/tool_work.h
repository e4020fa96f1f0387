#pragma once
// The tools' synchronous work on the open connection. TolvaneMcpTools checks the rights on the
// caller's thread, then runs these on the database thread with the call's arguments and the
// user read when the call began.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "database/sql.h"
#include "language/packaging_ladder.h"
#include "tools/mcp_tools.h"

namespace tpos::tools {

bool userCan(const ToolUser& user, std::string_view permission);
std::optional<long long> userIdOf(const ToolUser& user);

[[noreturn]] void fail(const char* code, const std::string& message);

// Look-ups every tool shares. The product look-up gives the whole active row (not_found
// "المنتج غير موجود"); answers hide what the user may not see through productAnswer.
Row activeProduct(Db& db, long long productId);
Json productAnswer(Json product, bool viewCost);
enum class Party { customers, suppliers };
// {id, name, balance} of the active party (not_found "الحساب غير موجود").
Row activeParty(Db& db, Party party, long long id);
// The product's packaging rows when it has any, else its own unit columns.
PackagingLadder ladderFor(Db& db, const Row& product);
// Base units in one such unit for a sale (purchase false) or a purchase line: the product's own
// sale or purchase unit takes its own factor, other units the ladder's; none when unknown.
std::optional<double> unitFactor(const PackagingLadder& ladder, const Row& product, const std::string& unit,
                                 bool purchase);

// Read tools.
Json searchProducts(Db& db, const Json& args, const ToolUser& user);
Json getProduct(Db& db, const Json& args, const ToolUser& user);
Json getStock(Db& db, const Json& args, const ToolUser& user);
Json productMovements(Db& db, const Json& args, const ToolUser& user);
Json searchParties(Db& db, Party party, const Json& args);
Json partyBalance(Db& db, Party party, const Json& args);
Json partyStatement(Db& db, Party party, const Json& args);
Json cashboxBalance(Db& db, const Json& args, const ToolUser& user);
Json inventoryValue(Db& db, const Json& args, const ToolUser& user);
Json financialPosition(Db& db, const Json& args, const ToolUser& user);
Json salesInvoice(Db& db, const Json& args, const ToolUser& user);
Json purchaseInvoice(Db& db, const Json& args, const ToolUser& user);
Json searchSales(Db& db, const Json& args, const ToolUser& user);
Json searchPurchases(Db& db, const Json& args, const ToolUser& user);
enum class Summary { sales, purchases, profit };
Json summary(Db& db, Summary kind, const Json& args);
Json lowStock(Db& db, const Json& args, const ToolUser& user);
Json topDebtors(Db& db, const Json& args, const ToolUser& user);
Json reorderSuggestions(Db& db, const Json& args, const ToolUser& user);
Json slowProducts(Db& db, const Json& args, const ToolUser& user);
Json packagingRules(Db& db, const Json& args, const ToolUser& user);

// Plans and candidates (nothing written).
Json planCartLines(Db& db, const Json& args, const ToolUser& user);
Json productCandidates(Db& db, const Json& args, const ToolUser& user);

// Draft builders: they check everything and give what the draft row will hold. A draft updated
// passes the factors its stored lines were made with, one for each of the first items, in order:
// those lines keep their package whatever their unit's name now reads as. The items the caller
// gives have no factor of their own.
struct DraftContent {
    Json payload;
    Json preview;
};
DraftContent saleDraft(Db& db, const Json& args, const ToolUser& user, const std::vector<Json>& keptFactors = {});
DraftContent purchaseDraft(Db& db, const Json& args, const std::vector<Json>& keptFactors = {});
DraftContent paymentDraft(Db& db, const std::string& type, const Json& args);
DraftContent expenseDraft(const Json& args);
DraftContent onboardingDraft(Db& db, const Json& args);

// Inserts a pending draft row owned by the user; answers {draft_id, status, type, preview}.
Json saveDraft(Db& db, const std::string& type, const DraftContent& content, const ToolUser& user);
// {draft_id, status: "pending_confirmation", type, preview}
Json draftAnswer(const std::string& id, const std::string& type, const Json& preview);

// Today's year-month-day in local time.
std::string todayText();

}  // namespace tpos::tools
