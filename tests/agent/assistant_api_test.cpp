// Reading the platform's assistant replies.
#include <gtest/gtest.h>

#include "agent/assistant_api.h"

namespace tpos {
namespace {

// Missing and null content both give an empty turn, while content of any wrong shape tried below
// throws. A block that yields neither text nor a tool call still stays in the turn's content.
TEST(AssistantReplies, TurnReplies) {
    const Json use = Json{{"type", "tool_use"}, {"id", "t1"}, {"name", "get_stock"}, {"input", Json{{"product_id", 10}}}};
    const struct {
        const char* what;
        Json reply;
        // Counts all content blocks, not the understood ones: the last row has a null text, a
        // thinking block and a tool call, so 3 blocks but one tool name.
        size_t blocks;
        std::vector<std::string> tools;
        // Texts are joined by a newline and the ends of the result are trimmed: " a " and "b "
        // give "a \nb", so the space before the newline survives.
        std::string text;
    } cases[] = {
        {"empty object", Json::object(), 0, {}, ""},
        {"null content", Json{{"content", nullptr}}, 0, {}, ""},
        {"two texts", Json{{"content", Json::array({Json{{"type", "text"}, {"text", " a "}}, Json{{"type", "text"}, {"text", "b "}}})}},
         2, {}, "a \nb"},
        {"null text and other blocks", Json{{"content", Json::array({Json{{"type", "text"}, {"text", nullptr}}, Json{{"type", "thinking"}}, use})}},
         3, {"get_stock"}, ""},
    };
    for (const auto& c : cases) {
        const AssistantModelTurn turn = AssistantModelTurn::fromJson(c.reply);
        EXPECT_EQ(turn.content.size(), c.blocks) << c.what;
        std::vector<std::string> names;
        for (const AssistantToolUse& u : turn.toolUses) names.push_back(u.name);
        EXPECT_EQ(names, c.tools) << c.what;
        EXPECT_EQ(turn.text, c.text) << c.what;
    }

    const AssistantModelTurn full = AssistantModelTurn::fromJson(Json{{"content", Json::array({use})}});
    EXPECT_EQ(full.toolUses[0].id, "t1");
    EXPECT_EQ(full.toolUses[0].input, (Json{{"product_id", 10}}));
    EXPECT_EQ(full.content[0], use);  // as received, member order kept
    const AssistantModelTurn bare =
        AssistantModelTurn::fromJson(Json{{"content", Json::array({Json{{"type", "tool_use"}, {"name", "get_stock"}}})}});
    // A tool call without id or input is still accepted, with an empty id and an empty object, so
    // callers can read the input's members without a null check.
    EXPECT_EQ(bare.toolUses[0].id, "");
    EXPECT_EQ(bare.toolUses[0].input, Json::object());
    const AssistantModelTurn numbered =
        AssistantModelTurn::fromJson(Json{{"content", Json::array({Json{{"type", "tool_use"}, {"id", 7}, {"input", nullptr}}})}});
    // A numeric id becomes text, 7 giving "7", and a null input is no error.
    EXPECT_EQ(numbered.toolUses[0].id, "7");
    EXPECT_EQ(numbered.toolUses[0].name, "");

    // A string, an array holding a non-object and a plain object each throw, unlike null, which
    // counts as no content.
    for (const Json& wrong : {Json{{"content", "text"}}, Json{{"content", Json::array({"a"})}}, Json{{"content", Json::object()}}}) {
        EXPECT_THROW(AssistantModelTurn::fromJson(wrong), AssistantTypeError) << wrong.dump();
    }
}

TEST(AssistantReplies, SettingsAndInterpretations) {
    // Settings are read leniently: the string "true" is not a boolean and gives false, 50.9 is cut
    // to 50 rather than rounded to 51, and an unknown member is ignored.
    const AssistantSettings s = AssistantSettings::fromJson(
        Json{{"enabled", "true"}, {"configured", true}, {"monthlyLimit", 50.9}, {"usedThisPeriod", 3}, {"other", 1}});
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.monthlyLimit, 50);
    EXPECT_EQ(s.usedThisPeriod, 3);
    EXPECT_EQ(s.shopProfile, "");
    // A number is accepted where text is expected, but not the reverse: 12 becomes "12", while the
    // limit "9" falls back to 0.
    EXPECT_EQ(AssistantSettings::fromJson(Json{{"shopProfile", 12}, {"monthlyLimit", "9"}}).shopProfile, "12");
    EXPECT_EQ(AssistantSettings::fromJson(Json{{"monthlyLimit", "9"}}).monthlyLimit, 0);

    const AssistantRemoteResult none = AssistantRemoteResult::fromJson(Json::object());
    EXPECT_FALSE(none.command);
    EXPECT_FALSE(none.clarification);
    // An empty string is a present value, distinct from the absent member above, and both members
    // may be set at once.
    const AssistantRemoteResult both = AssistantRemoteResult::fromJson(Json{{"command", "كم الربح"}, {"clarification", ""}});
    EXPECT_EQ(both.command, "كم الربح");
    EXPECT_EQ(both.clarification, "");
    // Here a wrong type throws, where the settings would convert it or use a default.
    EXPECT_THROW(AssistantRemoteResult::fromJson(Json{{"command", 5}}), AssistantTypeError);
    EXPECT_THROW(AssistantRemoteResult::fromJson(Json{{"clarification", Json::array()}}), AssistantTypeError);
}

}  // namespace
}  // namespace tpos
