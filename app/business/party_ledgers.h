#pragma once
// Customer and supplier accounts. A customer's balance is debit minus credit over its ledger
// (what it owes the shop); a supplier's is credit minus debit (what the shop owes it). Each
// ledger row keeps the running balance after it; the party row keeps the current balance.
//
// Each helper runs inside the calling operation's transaction and checks nothing itself: a
// party without a row is refused by the ledger's foreign key.
#include <string>

#include "business/business_frame.h"
#include "business/business_messages.h"

namespace tpos {

// Appends a customer_ledger row and sets the customer's balance (and updated_at) to the
// running balance; returns the new ledger row's id (the supplier's the same). A balance that overflows refuses the
// operation with the given message.
long long _customerEntry(Db& db, long long customerId, const std::string& entryType, long long referenceId,
                         const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                         const OptionalText& note = std::nullopt, const char* overflowMessage = msg::badAmount);
long long _supplierEntry(Db& db, long long supplierId, const std::string& entryType, long long referenceId,
                         const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                         const OptionalText& note = std::nullopt, const char* overflowMessage = msg::badAmount);

// The party's balance from the whole ledger; updated_at is left alone. A sum that overflows
// refuses the operation with "المبلغ غير صالح".
void _recalculateCustomer(Db& db, long long customerId);
void _recalculateSupplier(Db& db, long long supplierId);

}  // namespace tpos
