#include "cli.h"

#include "cliargs.h"
#include "filenames.h"
#include "recordingdiff.h"
#include "recordinput.h"

#include <cmath>

namespace {

// diff's status for anything that kept it from comparing, as diff(1) has it.
constexpr int DIFF_TROUBLE = 2;

bool PickChannel(const CRecordInput& input, const std::string& name, uint16_t& channel, std::FILE* err)
{
    if (FindChannel(input.Header(), name, channel))
        return true;
    std::string names;
    for (const auto& [number, channelName] : input.Header().channelNames)
        names += (names.empty() ? "" : ", ") + channelName;
    Failure(err,
        input.Path() + " has no channel " + name
            + (names.empty() ? std::string(" (it names none; give a number)") : " (it has " + names + ")"));
    return false;
}

} // namespace

namespace {

// The comparison of diff and of run --expect: `channelA` and `channelB` name the channel compared
// in each (both empty: every channel).
int Compare(const std::string& pathA, const std::string& channelA, const std::string& pathB,
    const std::string& channelB, const CliOptions& options, std::FILE* out, std::FILE* err)
{
    if (pathA == "-" && pathB == "-") {
        Failure(err, "standard input can be only one of the two recordings");
        return DIFF_TROUBLE;
    }
    CRecordInput a;
    CRecordInput b;
    if (a.Open(pathA, options, err) != 0 || b.Open(pathB, options, err) != 0)
        return DIFF_TROUBLE;
    CRecordingDiff::Options compare;
    if (options.timeTolerance >= 0) {
        compare.compareTimes = true;
        compare.toleranceNs = static_cast<int64_t>(std::llround(options.timeTolerance * 1e6));
    }
    if (!channelA.empty() || !channelB.empty()) {
        compare.oneChannel = true;
        if ((!channelA.empty() && !PickChannel(a, channelA, compare.channelA, err))
            || (!channelB.empty() && !PickChannel(b, channelB, compare.channelB, err)))
            return DIFF_TROUBLE;
    }
    CRecordingDiff diff(a, b, compare);
    const bool same = diff.Run();
    // A recording that could not be read to its end compares as nothing: that is trouble, not a
    // difference.
    if (a.Close(err) != 0 || b.Close(err) != 0)
        return DIFF_TROUBLE;
    if (same)
        return FinishOutput(out, err) == 0 ? 0 : DIFF_TROUBLE;
    std::fprintf(out, "--- A %s\n+++ B %s\n", PrintableName(pathA).c_str(), PrintableName(pathB).c_str());
    for (const CRecordingDiff::Difference& difference : diff.Differences())
        std::fputs(diff.Describe(difference).c_str(), out);
    std::fprintf(out, "%zu difference(s)%s after %llu equal bytes\n", diff.Differences().size(),
        diff.StoppedEarly() ? " shown, more not compared," : "",
        static_cast<unsigned long long>(diff.ComparedBytes()));
    return FinishOutput(out, err) == 0 ? 1 : DIFF_TROUBLE;
}

} // namespace

int RunDiff(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    return Compare(options.files[0], options.channel, options.files[1], options.channel, options, out, err);
}

int CompareAnswer(
    const std::string& golden, const std::string& answer, double toleranceMs, std::FILE* out, std::FILE* err)
{
    CliOptions options;
    options.timeTolerance = toleranceMs;
    // A conversation's golden answer is its host's channel; a plain recording is all answer.
    CRecordInput probe;
    if (probe.Open(golden, options, err) != 0)
        return DIFF_TROUBLE;
    uint16_t host = 0;
    const bool named = FindChannel(probe.Header(), "Host", host);
    return Compare(golden, named ? "Host" : "", answer, "", options, out, err);
}
