/*
 * Turns platform codes and caught exceptions into what a screen needs: an Arabic sentence and an
 * AccountFailureKind. AccountException looks up its sentence once, while it is constructed, so
 * what() needs no later lookup. Both accountFailureKind overloads end in the same dynamic_cast,
 * one directly and one after rethrowing a stored exception.
 */
#include "account/account_errors.h"

#include <map>

namespace tpos {

// The base is initialised before error_, so the sentence is looked up while error still holds the
// code; the move comes after.
AccountException::AccountException(std::string error)
    : PlatformFailure(AccountFailureKind::Platform, accountErrorMessage(error)), error_(std::move(error)) {}

std::string accountErrorMessage(const std::string& error) {
    static const std::map<std::string, std::string> messages = {
        {"INVALID_CREDENTIALS", "رقم الهاتف أو كلمة السر غير صحيحة"},
        {"PHONE_ALREADY_REGISTERED", "هذا الرقم مسجّل من قبل. سجّل الدخول بدل إنشاء حساب."},
        {"PASSWORD_TOO_SHORT", "كلمة السر قصيرة — ٦ أحرف على الأقل"},
        {"INVALID_PHONE", "رقم الهاتف غير صحيح"},
        {"MEMBER_DISABLED", "هذا المستخدم موقوف. راجع صاحب المحل."},
        {"NAME_EXISTS", "هذا الاسم مستخدم في حسابك"},
        {"RATE_LIMITED", "محاولات كثيرة. انتظر قليلاً ثم أعد المحاولة."},
        {"SESSION_EXPIRED", "انتهت الجلسة. سجّل الدخول من جديد."},
        {"UNAUTHORIZED", "انتهت الجلسة. سجّل الدخول من جديد."},
        {"FORBIDDEN", "هذه العملية لصاحب المحل فقط"},
    };
    // Codes match exactly, including case.
    const auto it = messages.find(error);
    if (it != messages.end()) return it->second;
    return "تعذّر إتمام العملية (" + error + ")";
}

AccountFailureKind accountFailureKind(const std::exception& failure) {
    if (const auto* p = dynamic_cast<const PlatformFailure*>(&failure)) return p->kind();
    return AccountFailureKind::Other;
}

AccountFailureKind accountFailureKind(std::exception_ptr failure) {
    try {
        // The stored exception can only be inspected by throwing it again, so the pointer must not
        // be null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return accountFailureKind(e);
    } catch (...) {
        return AccountFailureKind::Other;
    }
}

}  // namespace tpos
