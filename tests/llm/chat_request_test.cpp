/*
 * Checks the JSON body that chat_completion_body builds, with no server involved. The first test
 * walks a table of models, temperatures and streaming flags and compares the top-level members;
 * the second looks at the messages array with and without a usable selection. The expected system
 * prompts come from build_system_prompt itself, so what is fixed here is which arguments reach it,
 * not the wording of the prompt.
 */
#include "llm/chat_request.hpp"
#include "llm/prompt.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace sayo::llm {
namespace {

using nlohmann::ordered_json;

PolishRequest transcript(std::string text)
{
    PolishRequest r;
    r.text = std::move(text);
    return r;
}

TEST(ChatCompletionBody, MembersFollowTheModelAndTheMode)
{
    struct Case {
        std::string model;
        double temperature;
        Streaming streaming;
        // Held as JSON rather than as a double because a temperature that is NaN or infinite has
        // no JSON number and is expected as null.
        ordered_json expected_temperature;
        bool glm_members;
    };
    // Models starting with "glm-" are expected to get temperature 1.0 whatever the config says, so
    // "glm-z" with NaN gives 1.0 while "gpt-4o" with NaN gives null. "zhipu/glm-4" shows that the
    // match counts only at the start of the name.
    Case const cases[] {
        {"google/gemini-2.5-flash", 0.3, Streaming::On, 0.3, false},
        {"glm-4.5", 0.3, Streaming::Off, 1.0, true},
        {"GLM-4.5", 0.3, Streaming::On, 0.3, false}, // the prefix is case-sensitive
        {"zhipu/glm-4", 0.3, Streaming::On, 0.3, false},
        {"gpt-4o", std::numeric_limits<double>::quiet_NaN(), Streaming::On, nullptr, false},
        {"gpt-4o", std::numeric_limits<double>::infinity(), Streaming::Off, nullptr, false},
        {"glm-z", std::numeric_limits<double>::quiet_NaN(), Streaming::On, 1.0, true},
    };
    for (auto const& c : cases) {
        LlmConfig config {.api_key = "k", .model = c.model, .base_url = "u", .temperature = c.temperature, .max_tokens = 4096};
        auto body = chat_completion_body(config, transcript("hi"), c.streaming);
        EXPECT_EQ(body["model"], c.model);
        EXPECT_EQ(body["max_tokens"], 4096);
        // The comparison above would also hold for a signed or floating 4096, so the stored number
        // type is checked on its own.
        EXPECT_TRUE(body["max_tokens"].is_number_unsigned());
        EXPECT_EQ(body["temperature"], c.expected_temperature) << c.model;
        EXPECT_EQ(body["stream"], c.streaming == Streaming::On);
        EXPECT_EQ(body.contains("thinking"), c.glm_members) << c.model;
        EXPECT_EQ(body.contains("top_p"), c.glm_members) << c.model;
        if (c.glm_members) {
            EXPECT_EQ(body["thinking"], (ordered_json {{"type", "enabled"}}));
            EXPECT_EQ(body["top_p"], 0.95);
        }
        // Five members are common to both kinds: model, messages, max_tokens, temperature and
        // stream. thinking and top_p make it seven, and an unexpected extra member fails here.
        EXPECT_EQ(body.size(), c.glm_members ? 7u : 5u);
    }
}

TEST(ChatCompletionBody, MessagesCarryThePromptTheSelectionAndTheTranscript)
{
    LlmConfig config {.api_key = "k", .model = "m", .base_url = "u"};
    auto request = transcript("make it shorter");
    request.app_type = app_detector::AppType::Email;
    request.dictionary_words = {"Sayo"};

    // A selection of blanks only is no selection.
    request.selected_text = " \n\t ";
    auto without = chat_completion_body(config, request, Streaming::On)["messages"];
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0], (ordered_json {{"role", "system"},
                              {"content", build_system_prompt(app_detector::AppType::Email, request.dictionary_words,
                                              Translation::Off, "en", SelectedTextMode::Off)}}));
    EXPECT_EQ(without[1], (ordered_json {{"role", "user"}, {"content", "<transcription>\nmake it shorter\n</transcription>"}}));

    // A real selection is sent untrimmed and switches the prompt to selected-text mode.
    request.selected_text = "  Dear Bob,\nthe report is late.  ";
    // Until now translate was left at its default, and the prompt was expected with
    // Translation::Off and "en".
    request.translate = true;
    request.target_lang = "de";
    auto with = chat_completion_body(config, request, Streaming::On)["messages"];
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with[0]["content"], build_system_prompt(app_detector::AppType::Email, request.dictionary_words,
                                      Translation::On, "de", SelectedTextMode::On));
    EXPECT_EQ(with[1], (ordered_json {{"role", "user"},
                           {"content", "<selected_text>\n  Dear Bob,\nthe report is late.  \n</selected_text>"}}));
    EXPECT_EQ(with[2]["content"], "<transcription>\nmake it shorter\n</transcription>");
}

}
}
