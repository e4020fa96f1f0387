#pragma once
// The fixed words of cash_entries rows, as the business operations store them and the reads
// select by them: the type of a movement in or out, the categories, the openings of descriptions.
namespace tpos::msg {

inline constexpr const char* cashIn = "قبض";
inline constexpr const char* cashOut = "صرف";
inline constexpr const char* salesCategory = "مبيعات";
inline constexpr const char* saleReturnsCategory = "مرتجع مبيعات";
inline constexpr const char* saleInvoicePrefix = "فاتورة بيع ";  // followed by the invoice number
inline constexpr const char* returnPrefix = "مرتجع ";             // followed by the return number
inline constexpr const char* purchasesCategory = "مشتريات";
inline constexpr const char* purchaseInvoicePrefix = "فاتورة شراء ";  // followed by the invoice number
inline constexpr const char* purchaseReturnsCategory = "مرتجع مشتريات";
inline constexpr const char* purchaseReturnPrefix = "مرتجع فاتورة ";  // followed by the purchase's number
inline constexpr const char* customerPaymentCategory = "دفعة عميل";
inline constexpr const char* customerPaymentDefault = "دفعة من عميل";
inline constexpr const char* supplierPaymentCategory = "دفعة مورد";
inline constexpr const char* supplierPaymentDefault = "دفعة إلى مورد";
inline constexpr const char* linkedInvoicesPrefix = "مرتبط بالفواتير: ";  // a payment note: sale ids, " • ", note
inline constexpr const char* customerMovementCategory = "حركة حساب عميل";
inline constexpr const char* onCustomerDefault = "مبلغ على العميل";
inline constexpr const char* toCustomerDefault = "مبلغ للعميل";
inline constexpr const char* expensesCategory = "مصروفات";
inline constexpr const char* depositCategory = "إيداع يدوي";
inline constexpr const char* withdrawalCategory = "سحب يدوي";
inline constexpr const char* cashCorrectionPrefix = "تصحيح تعديل سند صندوق #";  // followed by the cash entry id
inline constexpr const char* cashMethod = "نقدي";  // the payment method that moves cash

}  // namespace tpos::msg
