#pragma once
// The business operations' own texts: the Arabic messages of their errors, word for word, and
// the fixed words they store in cash entries. Screens show the messages as they are.
namespace tpos::msg {

// Frame
inline constexpr const char* badNumberingTable = "جدول ترقيم غير صالح";

// Sales
inline constexpr const char* emptySale = "لا يمكن حفظ فاتورة فارغة";
inline constexpr const char* badPaid = "المبلغ المدفوع غير صالح";
inline constexpr const char* editSaleWithReturns = "لا يمكن تعديل فاتورة بيع لها مرتجعات";
inline constexpr const char* invoiceNotFound = "الفاتورة غير موجودة";
inline constexpr const char* productMissingOrInactive = "أحد المنتجات غير موجود أو غير فعال";
inline constexpr const char* badSaleQuantity = "كمية البيع غير صالحة";
inline constexpr const char* quantityNotPositive = "الكمية يجب أن تكون أكبر من صفر";
inline constexpr const char* badSalePrice = "سعر صنف البيع غير صالح";
inline constexpr const char* badSaleFactor = "معامل وحدة البيع غير صالح";
inline constexpr const char* creditNeedsCustomer = "يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي";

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
inline constexpr const char* barcodeTakenBy = "الباركود مستخدم للمنتج ";  // followed by the product's name

// Customers and suppliers
inline constexpr const char* badParty = "بيانات الحساب غير صالحة";
inline constexpr const char* badPartyType = "نوع الحساب غير صالح";
inline constexpr const char* partyNotFound = "الحساب غير موجود";

// Cash entry words
inline constexpr const char* cashIn = "قبض";
inline constexpr const char* cashOut = "صرف";
inline constexpr const char* salesCategory = "مبيعات";
inline constexpr const char* saleReturnsCategory = "مرتجع مبيعات";
inline constexpr const char* saleInvoicePrefix = "فاتورة بيع ";  // followed by the invoice number
inline constexpr const char* returnPrefix = "مرتجع ";             // followed by the return number

}  // namespace tpos::msg
