#include "backoffice/assistant_hook.h"

#include "assistant/assistant_sheet.h"

namespace tpos {
namespace {

ScriptedAssistantSheet& scripted() {
    static ScriptedAssistantSheet sheet;
    return sheet;
}

}  // namespace

QCoro::Task<bool> openAssistantSheet(QWidget* context, AssistantModule module) {
    auto task = scripted() ? scripted()(context, module) : showAssistantSheet(context, module);
    co_return co_await std::move(task);
}

void setAssistantSheetForTesting(ScriptedAssistantSheet sheet) { scripted() = std::move(sheet); }

}  // namespace tpos
