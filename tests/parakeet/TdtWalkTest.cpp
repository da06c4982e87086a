// The greedy TDT step rules on scripted joint answers.
#include "asr/parakeet/ParakeetModel.h"

#include <gtest/gtest.h>
#include <vector>

namespace parakeet {
namespace {

// Blank id handed to the walk; the scripted tokens all use small ids, so none of them is taken for
// blank.
constexpr int kBlank = 100;

struct WalkCase {
    const char* name;
    int frames;
    std::vector<TdtStep> answers; // what the joint says at each successive step
    std::vector<int> askedFrames; // the frames the walk asks about, in order
    std::vector<std::vector<int>> emitted; // {token, frame, duration}
};

class TdtWalk : public ::testing::TestWithParam<WalkCase> { };

TEST_P(TdtWalk, FollowsTheStepRules)
{
    const WalkCase& c = GetParam();
    std::vector<int> asked;
    std::vector<std::vector<int>> emitted;
    std::size_t next = 0;
    // The third argument, 10, is the per-frame symbol limit that the two ten-symbol cases
    // exercise; the first callback records each frame asked about, the second each emitted token.
    greedyTdtWalk(
        c.frames, kBlank, 10,
        [&](int frame) {
            asked.push_back(frame);
            // Past the script the joint says blank, one frame on.
            return next < c.answers.size() ? c.answers[next++] : TdtStep{kBlank, 1};
        },
        [&](const TdtToken& t) {
            emitted.push_back({t.token, t.frame, t.duration});
        });
    EXPECT_EQ(asked, c.askedFrames);
    EXPECT_EQ(emitted, c.emitted);
}

std::vector<TdtStep> repeated(TdtStep step, int count)
{
    return std::vector<TdtStep>(std::size_t(count), step);
}

// Nine symbols of token 7 that stay on frame 0, then last as the tenth, which reaches the limit.
std::vector<TdtStep> nineStaysThen(TdtStep last)
{
    std::vector<TdtStep> steps = repeated({7, 0}, 9);
    steps.push_back(last);
    return steps;
}

// Ten questions about frame 0, then the given frames.
std::vector<int> framesThen(std::vector<int> later)
{
    std::vector<int> frames(10, 0);
    frames.insert(frames.end(), later.begin(), later.end());
    return frames;
}

// count tokens 7 on frame 0 with duration 0, the last one given lastDuration: emittedOnFrame0(10,
// 2) is nine {7,0,0} followed by {7,0,2}.
std::vector<std::vector<int>> emittedOnFrame0(int count, int lastDuration)
{
    std::vector<std::vector<int>> out(std::size_t(count), {7, 0, 0});
    out.back()[2] = lastDuration;
    return out;
}

std::string caseName(const ::testing::TestParamInfo<WalkCase>& which)
{
    return which.param.name;
}

// Traces: blanks of 2, 3 and 1 move frame 0 to 2, 5 and then 6, the end; in the tenth-symbol case
// the token's duration 2 plus the forced step move frame 0 to 3, then unscripted blanks go to 4
// and 5; a token of duration 4 on 3 frames jumps past the end after a single question.
INSTANTIATE_TEST_SUITE_P(Rules, TdtWalk,
    ::testing::Values(
        WalkCase{"BlanksAdvanceByTheirDuration", 6, {{kBlank, 2}, {kBlank, 3}, {kBlank, 1}}, {0, 2, 5}, {}},
        WalkCase{"TokenWithDurationZeroStaysOnTheFrame", 3, {{5, 0}, {6, 2}, {kBlank, 1}}, {0, 0, 2},
            {{5, 0, 0}, {6, 0, 2}}},
        WalkCase{"BlankWithDurationZeroMovesOneFrame", 2, {{kBlank, 0}, {4, 1}}, {0, 1}, {{4, 1, 1}}},
        WalkCase{"TenSymbolsOnOneFrameForceTheNextFrame", 2, repeated({7, 0}, 10), framesThen({1}),
            emittedOnFrame0(10, 0)},
        WalkCase{"TenthSymbolThatMovesStillGetsTheForcedStep", 5, nineStaysThen({7, 2}), framesThen({3, 4}),
            emittedOnFrame0(10, 2)},
        WalkCase{"DurationPastTheEndStops", 3, {{9, 4}}, {0}, {{9, 0, 4}}},
        WalkCase{"NoFramesAsksNothing", 0, {}, {}, {}}),
    caseName);

} // namespace
} // namespace parakeet
