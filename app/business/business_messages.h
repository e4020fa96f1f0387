/*
 * Supplies the fixed Arabic texts that the operations attach to their refusals. In cash_box.cpp
 * they travel inside InvalidArgument when the input is unacceptable, and inside BadState when the
 * stored row rules the operation out. Some constants are only fragments, joined at run time to a
 * product name or a document number, so a space at their edge is part of the text. As inline
 * constexpr pointers to literals they last for the whole run and can be included from several
 * sources without duplicate definitions.
 */
#pragma once
// The business operations' own texts: the Arabic messages of their errors, word for word, and
// the fixed words they store in cash entries (database/cash_entry_words.h). Screens show the
// messages as they are.
#include "database/cash_entry_words.h"

namespace tpos::msg {

// Frame
inline constexpr const char* badNumberingTable = "جدول ترقيم غير صالح";
// Speaks of the upper bound only. addExpense tests for zero, negative and non-finite amounts first
// and answers those with badAmount.
inline constexpr const char* amountTooLarge = "المبلغ أكبر من المسموح";
// Says that the record has reached its maximum number of edits, so the obstacle is the record's
// history and not the values just entered.
inline constexpr const char* versionLimitReached = "لا يمكن تعديل هذا السجل: بلغ عدد تعديلاته الحد الأقصى";

// Sales
inline constexpr const char* emptySale = "لا يمكن حفظ فاتورة فارغة";
inline constexpr const char* badPaid = "المبلغ المدفوع غير صالح";
inline constexpr const char* editSaleWithReturns = "لا يمكن تعديل فاتورة بيع لها مرتجعات";
// Worded without the kind of invoice; saleNotFound and purchaseNotFound name the kind.
inline constexpr const char* invoiceNotFound = "الفاتورة غير موجودة";
// One text for two cases, a missing product and an inactive one, and it does not say which product
// is meant.
inline constexpr const char* productMissingOrInactive = "أحد المنتجات غير موجود أو غير فعال";
inline constexpr const char* badSaleQuantity = "كمية البيع غير صالحة";
inline constexpr const char* quantityNotPositive = "الكمية يجب أن تكون أكبر من صفر";
inline constexpr const char* badSalePrice = "سعر صنف البيع غير صالح";
inline constexpr const char* badSaleFactor = "معامل وحدة البيع غير صالح";
// Covers partial payment as well as full credit: a bill of 100 with 60 paid leaves 40 that needs a
// customer to owe it.
inline constexpr const char* creditNeedsCustomer = "يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي";
// Tells the user to look over the invoice and save it again, so it suits a refusal that leaves the
// invoice unsaved.
inline constexpr const char* pricesChanged = "تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد";

// Sale deletion and returns
inline constexpr const char* saleNotFound = "فاتورة البيع غير موجودة";
inline constexpr const char* deleteSaleWithReturns = "لا يمكن حذف فاتورة بيع لها مرتجعات";
inline constexpr const char* noReturnItems = "حدد أصناف المرتجع";
inline constexpr const char* returnLineNotInSale = "صنف المرتجع غير موجود في الفاتورة";
inline constexpr const char* returnAboveAvailable = "كمية المرتجع أكبر من الكمية المتاحة";
inline constexpr const char* badRefund = "قيمة الرد النقدي غير صالحة";

// Products
inline constexpr const char* badProduct = "بيانات المنتج غير صالحة";
inline constexpr const char* productNotFound = "المنتج غير موجود";
// The trailing space keeps the name from running into the last word; stockShortForReturn ends in
// one for the same reason.
inline constexpr const char* barcodeTakenBy = "الباركود مستخدم للمنتج ";  // followed by the product's name

// Customers and suppliers
inline constexpr const char* badParty = "بيانات الحساب غير صالحة";
inline constexpr const char* badPartyType = "نوع الحساب غير صالح";
inline constexpr const char* partyNotFound = "الحساب غير موجود";

// Purchases
inline constexpr const char* emptyPurchase = "فاتورة الشراء فارغة";
inline constexpr const char* editPurchaseWithReturns = "لا يمكن تعديل فاتورة شراء لها مرتجعات";
inline constexpr const char* deletePurchaseWithReturns = "لا يمكن حذف فاتورة شراء لها مرتجعات";
inline constexpr const char* purchaseNotFound = "فاتورة الشراء غير موجودة";
inline constexpr const char* purchaseProductMissing = "منتج من فاتورة الشراء غير موجود";
inline constexpr const char* supplierNotFound = "المورد غير موجود";
inline constexpr const char* badPurchaseLine = "بيانات صنف الشراء غير صالحة";
inline constexpr const char* badPurchaseFactor = "معامل وحدة الشراء غير صالح";
// Undoing a purchase whose goods were partly sold: before + product name + after.
inline constexpr const char* soldPartBefore = "لا يمكن تعديل الفاتورة لأن جزءاً من ";
// Begins with a space because the product name comes directly before it. The advice to use a
// purchase return is part of the message: that route keeps what was sold as it happened.
inline constexpr const char* soldPartAfter =
    " تم بيعه. استعمل مرتجع شراء لتصحيح الكمية أو السعر، فهو يحفظ ما بيع كما حصل.";
// Undoing a purchase when the stock is below what it brought in: before + product name + after.
inline constexpr const char* stockBelowPurchaseBefore = "لا يمكن تعديل الفاتورة لأن المخزون الحالي من ";
// For example, a purchase brought in 10 and only 7 are left: taking the 10 back out would leave
// the stock at -3.
inline constexpr const char* stockBelowPurchaseAfter = " أقل مما اشتريته في هذه الفاتورة. استعمل مرتجع شراء بدل التعديل.";

// Purchase returns
inline constexpr const char* noPurchaseReturnItems = "حدد أصناف مرتجع المشتريات";
inline constexpr const char* purchaseWithoutSupplier = "الفاتورة غير مرتبطة بمورد";
inline constexpr const char* purchaseLineNotFound = "صنف الشراء غير موجود";
inline constexpr const char* purchaseReturnAboveAvailable = "كمية المرتجع تتجاوز الكمية المتاحة";
// About the stock on hand now, while purchaseReturnAboveAvailable is about the quantity that may
// still be returned.
inline constexpr const char* stockShortForReturn = "المخزون الحالي لا يكفي لإرجاع ";  // followed by the product's name
inline constexpr const char* badSupplierRefund = "المبلغ المسترد من المورد غير صالح";

// Stocktake
inline constexpr const char* emptyStocktake = "الجرد فارغ";
inline constexpr const char* badCount = "الكمية الفعلية غير صالحة";
inline constexpr const char* stocktakeProductNotFound = "منتج الجرد غير موجود";

// Payments and manual account movements
inline constexpr const char* badAmount = "المبلغ غير صالح";
inline constexpr const char* customerPaymentNotFound = "دفعة العميل غير موجودة";
inline constexpr const char* supplierPaymentNotFound = "دفعة المورد غير موجودة";
inline constexpr const char* badMovementAmount = "أدخل مبلغاً صحيحاً";
inline constexpr const char* badLedgerTable = "جدول غير صالح";
inline constexpr const char* onlyManualMovements = "يمكن حذف الحركات اليدوية فقط";

// Expenses and the cash box
inline constexpr const char* badExpense = "بيانات المصروف غير صالحة";
// editExpense and deleteExpense look only among active expenses, so this also answers a second
// deletion of the same expense.
inline constexpr const char* expenseNotFound = "المصروف غير موجود";
// Answers both an unknown movement type and an amount that is not a positive finite number.
inline constexpr const char* badCashAdjustment = "بيانات حركة الصندوق غير صالحة";
// Also what the user sees when the entry does not exist at all, since editCashAdjustment searches
// by id and manual category together.
inline constexpr const char* onlyManualCashEntries = "يمكن تعديل الإيداع أو السحب اليدوي فقط";
// A count of zero is accepted, because a box can be empty; negative and non-finite counts are
// refused.
inline constexpr const char* badCounted = "المبلغ المعدود غير صالح";

// Events from the shop's other devices
inline constexpr const char* badSaleEvent = "حدث فاتورة البيع غير صالح";
inline constexpr const char* remoteSaleWithoutItems = "فاتورة سحابية بلا أصناف";
// The texts with "not arrived yet" describe a matter of order: the event points to a row this
// device does not have so far. Those with "not valid" or "not supported" are about the event
// itself.
inline constexpr const char* saleProductNotArrived = "منتج الفاتورة لم يصل إلى الجهاز بعد";
inline constexpr const char* saleCustomerNotArrived = "عميل الفاتورة لم يصل إلى الجهاز بعد";
inline constexpr const char* badSaleReturnEvent = "حدث مرتجع البيع غير صالح";
inline constexpr const char* returnedSaleNotArrived = "فاتورة المرتجع لم تصل بعد";
inline constexpr const char* returnedLineNotArrived = "سطر فاتورة المرتجع لم يصل بعد";
inline constexpr const char* badPurchaseEvent = "حدث فاتورة الشراء غير صالح";
inline constexpr const char* remotePurchaseWithoutItems = "فاتورة شراء سحابية بلا أصناف";
inline constexpr const char* purchaseSupplierNotArrived = "مورد الفاتورة لم يصل إلى الجهاز بعد";
inline constexpr const char* purchaseProductNotArrived = "منتج فاتورة الشراء لم يصل بعد";
inline constexpr const char* badPurchaseReturnEvent = "حدث مرتجع الشراء غير صالح";
inline constexpr const char* returnedPurchaseNotArrived = "فاتورة مرتجع الشراء لم تصل بعد";
inline constexpr const char* returnSupplierMissing = "مورد المرتجع مفقود";
inline constexpr const char* purchaseLineNotArrived = "سطر فاتورة الشراء لم يصل بعد";
// What the sync status says once of a document, after its number here
inline constexpr const char* saleNoted = "فاتورة البيع رقم ";
// Ends in a space for the number that follows. The phrases below have no leading space, so
// whatever joins them to the number must add the separator. Their verbs are feminine to agree with
// the Arabic word for invoice.
inline constexpr const char* purchaseNoted = "فاتورة الشراء رقم ";
inline constexpr const char* tookOtherEdit =
    "أخذت التعديل الذي أُجري عليها على كمبيوتر آخر في الوقت نفسه بدل تعديل هذا الكمبيوتر";
// For example, 3 pieces of a line were returned and an edit unaware of that cut the line to 2: the
// line stays at 3.
inline constexpr const char* keptReturnedQuantity =
    "بقي فيها صنف بالكمية التي أُرجعت منه، وقد أنقصه عنها تعديل لم يعلم بالمرتجع";
// The return was recorded on another computer before the deletion reached it, and a return needs
// its invoice, so the invoice is back.
inline constexpr const char* cameBackForReturn =
    "عادت بعد حذفها على هذا الكمبيوتر، فلها مرتجع سُجّل على كمبيوتر آخر قبل أن يصله الحذف";
// States the rule between the two conflicting changes: a deletion wins over an edit.
inline constexpr const char* deletedOverOwnEdit =
    "حُذفت على كمبيوتر آخر لم يصله تعديل هذا الكمبيوتر لها، والحذف يغلب التعديل";
inline constexpr const char* unsupportedStockMovement = "حركة المخزون السحابية غير مدعومة";
inline constexpr const char* badStocktakeId = "معرف الجرد غير صالح";
inline constexpr const char* stocktakeProductNotArrived = "منتج الجرد لم يصل بعد";
inline constexpr const char* badStockAdjustment = "حركة المخزون السحابية غير صالحة";
inline constexpr const char* adjustedProductNotArrived = "منتج حركة المخزون لم يصل بعد";
inline constexpr const char* badMoneyEvent = "الحركة المالية السحابية غير صالحة";
inline constexpr const char* badCashAdjustmentType = "نوع حركة الصندوق غير صالح";
inline constexpr const char* paymentCustomerNotArrived = "عميل الدفعة لم يصل بعد";
inline constexpr const char* paymentSupplierNotArrived = "مورد الدفعة لم يصل بعد";
inline constexpr const char* adjustmentCustomerNotArrived = "عميل التسوية لم يصل بعد";
inline constexpr const char* adjustmentSupplierNotArrived = "مورد التسوية لم يصل بعد";
inline constexpr const char* correctedPartyNotArrived = "صاحب الحساب المصحح لم يصل بعد";
inline constexpr const char* correctedPaymentNotArrived = "الدفعة المعدلة لم تصل بعد";
inline constexpr const char* correctedMovementNotArrived = "التسوية المحذوفة لم تصل بعد";
inline constexpr const char* deletedExpenseNotArrived = "المصروف المحذوف لم يصل بعد";
inline constexpr const char* unsupportedMoneyEvent = "نوع الحركة المالية غير مدعوم";
inline constexpr const char* badExpenseEvent = "حدث المصروف غير صالح";
inline constexpr const char* badCashClosing = "إقفال الصندوق غير صالح";
// This and the next constant are plain labels, "cash customer" and "other", and not refusals.
inline constexpr const char* walkInCustomer = "عميل نقدي";
inline constexpr const char* otherExpenseCategory = "أخرى";

}  // namespace tpos::msg
