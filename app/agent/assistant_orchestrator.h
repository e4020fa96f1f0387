#pragma once
// The model tool loop: one spoken or typed Arabic request (perhaps with a photo) goes to the
// language model behind the platform with the module's Arabic system prompt and tools; every tool
// the model asks for runs through the tool set and its envelope goes back; the loop ends when the
// module's draft tool succeeds, the model stops asking for tools, or after twelve turns. It never
// writes business data itself: a draft is posted only by confirm.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "agent/assistant_api.h"
#include "agent/assistant_input.h"
#include "common/json.h"

namespace tpos {

class TolvaneMcpTools;

enum class AssistantModule { productOnboarding, purchases, sales, expenses, reports };

// "AssistantModule.sales"
std::string toString(AssistantModule module);
// The tool whose success ends a run; none for reports (the model's text is the answer).
std::optional<std::string> draftTool(AssistantModule module);
// What is added to the system prompt when the run has a photo (it begins with a line feed);
// none where photos are not taken.
std::optional<std::string> imageGuidance(AssistantModule module);
// The module's system prompt.
std::string systemPrompt(AssistantModule module);
// The tools the module may run, in the order they are offered.
const std::vector<std::string>& allowedTools(AssistantModule module);

struct AssistantRunResult {
    bool ok = false;
    std::optional<std::string> draftId;
    std::optional<Json> preview;
    std::optional<std::string> message;
    std::optional<std::string> code;
};

struct AssistantRunOptions {
    std::vector<AssistantImage> images;
};

using AssistantTurn = std::function<QCoro::Task<AssistantModelTurn>(AssistantTurnRequest)>;

class AssistantOrchestrator {
public:
    // Over a new tool set, with turn bound to AssistantApi::instance().
    AssistantOrchestrator();
    AssistantOrchestrator(std::shared_ptr<TolvaneMcpTools> tools, AssistantTurn turn);

    std::shared_ptr<TolvaneMcpTools> tools;
    AssistantTurn turn;

    // Platform and network failures become results, never exceptions.
    QCoro::Task<AssistantRunResult> run(AssistantModule module, std::string text, AssistantRunOptions options = {});
    // Posts the draft through the module's confirming tool and answers its envelope unchanged;
    // a module that confirms nothing answers "not_confirmable" at once.
    QCoro::Task<Json> confirm(std::string draftId, AssistantModule module = AssistantModule::productOnboarding);
    // {name, description, input_schema} of the module's tools, in catalogue order.
    Json toolsFor(AssistantModule module) const;

private:
    static std::string friendlyError(const std::string& code);
    static AssistantRunResult failure(std::exception_ptr error);
};

}  // namespace tpos
