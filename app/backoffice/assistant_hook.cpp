/*
 * Picks the scripted sheet when a function is set and the real dialog otherwise, afresh at each
 * opening; the setter and the opener share one static holder.
 */
#include "backoffice/assistant_hook.h"

#include "ui/navigation.h"
#include "ui/page_names.h"

namespace tpos {
namespace {

ScriptedAssistantSheet& scripted() {
    static ScriptedAssistantSheet sheet;
    return sheet;
}

}  // namespace

QCoro::Task<bool> openAssistantSheet(QWidget* context, AssistantModule module) {
    auto task = scripted() ? scripted()(context, module) : askSheet<bool>(context, pages::assistantSheet, module);
    co_return co_await std::move(task);
}

void setAssistantSheetForTesting(ScriptedAssistantSheet sheet) { scripted() = std::move(sheet); }

}  // namespace tpos
