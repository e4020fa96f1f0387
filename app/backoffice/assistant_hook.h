#pragma once
// The assistant sheet as the expenses and reports pages open it: showAssistantSheet, or in tests
// a scripted sheet that answers at once.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

#include "agent/assistant_orchestrator.h"

namespace tpos {

// True only when the sheet closed after a confirmed draft.
QCoro::Task<bool> openAssistantSheet(QWidget* context, AssistantModule module);

using ScriptedAssistantSheet = std::function<QCoro::Task<bool>(QWidget* context, AssistantModule module)>;
// Replaces the sheet; an empty function brings the real one back.
void setAssistantSheetForTesting(ScriptedAssistantSheet sheet);

}  // namespace tpos
