/*
 * Checks a playback before it starts. It refuses a real, non-network port that is the kernel's
 * console unless --force is given, and on the error stream warns of a playback, or each loop
 * round, that would last more than a day.
 */
#include "cli.h"

#include "cliargs.h"
#include "kernelconsole.h"
#include "serialdevice.h"

#include <cmath>

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

// "497 days 2 h 27 min": the whole days, hours and minutes of a long time.
std::string LongDurationText(double seconds)
{
    // Whole minutes, rounded down. For example, 90061 s gives 1501 minutes: 1501 / 1440 = 1 day,
    // 1501 / 60 % 24 = 1 h, and 1501 % 60 = 1 min.
    const auto minutes = static_cast<long long>(std::floor(seconds / 60.0));
    const long long days = minutes / (24 * 60);
    const long long hours = minutes / 60 % 24;
    std::string text = std::to_string(days) + (days == 1 ? " day" : " days");
    if (hours > 0)
        text += " " + std::to_string(hours) + " h";
    if (minutes % 60 > 0)
        text += " " + std::to_string(minutes % 60) + " min";
    return text;
}

} // namespace

int CheckPlayback(const CliOptions& options, double length, std::FILE* err)
{
    if (!options.virtualPort && !options.force && !IsNetworkPortName(options.port)) {
        const std::string path = PortPath(options.port);
        if (IsKernelConsole(path, KernelConsoles())) {
            return Failure(err,
                path
                    + " is the kernel's console: what is played there goes to the system console (give "
                      "--force "
                      "to play into it all the same)");
        }
    }
    // A damaged time can make a few bytes last for months: nobody should wait on that unawares.
    const double seconds = length / options.speed;
    // The recording's length is divided by the speed first, so 100000 s at speed 2 takes 50000 s
    // and passes without a warning.
    if (seconds > SECONDS_PER_DAY) {
        char figures[96];
        std::snprintf(figures, sizeof figures, "%.2f s of recording at speed %g", length, options.speed);
        std::fprintf(err, "velorin-cli: %s %s (%s); Ctrl+C stops it\n",
            options.loop ? "each round of this playback takes" : "this playback takes",
            LongDurationText(seconds).c_str(), figures);
        std::fflush(err);
    }
    return 0;
}
