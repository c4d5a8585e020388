#pragma once

#include "linesettings.h"

#include <cstdint>
#include <string>
#include <vector>

enum class CliCommand {
    HELP,
    VERSION,
    INFO,
    CAT,
    PLAY,
    RECORD,
    CONVERT,
    PORTS,
    FORMATS,
    RECOVER,
    TAP,
    DIFF,
    EMULATE,
    RUN,
};

// What one run of the companion program is asked to do, as read from its arguments.
struct CliOptions {
    CliCommand command = CliCommand::HELP;
    std::vector<std::string> files;

    std::string port; // --port: a path, or a name as the window program takes it (COM1, ttyUSB0)
    bool virtualPort = false;
    bool noWait = false;
    // --baud, --data, --parity, --stop; its port stays empty (the port is `port`).
    LineSettings line;
    bool lineGiven = false; // any of --baud, --data, --parity, --stop: they win over a recording's

    double speed = 1.0;
    bool loop = false;
    bool preciseTiming = true;

    std::string output;
    double duration = 0.0; // 0: until stopped
    std::string format; // convert: the output's format; --from: the input's
    std::string from;
    bool json = false;
    bool quiet = false;

    // --strict: a recording with damaged bytes, or a time that goes backwards or jumps ahead by
    // more than a day, is refused instead of read as well as it goes.
    bool strict = false;
    // play --force: plays even into the kernel's console.
    bool force = false;
    // --rate: bytes per second at which a file read in the raw format is played.
    int32_t rate = 960;
    bool list = false; // recover --list
    double openTimeout = 0.0; // --open-timeout: how long to wait for the other side; 0: no limit
    double idleTimeout = 0.0; // record --idle-timeout: stop after this long without data; 0: never
    bool failIfEmpty = false; // record --fail-if-empty
    double drainTimeout = 10.0; // play --drain-timeout: how long the other side may take to read

    // A conversation: tap's --port is the device's side, --host-port or --virtual the host's;
    // record with two --port or more is a monitor. --name names the channels in their order
    // (tap: the host's, then the device's; monitor: as the ports were given).
    std::vector<std::string> ports; // every --port, in order
    std::string hostPort;
    std::vector<std::string> names;
    // --channel: play, diff, emulate and run take one channel, by name or number
    std::string channel;
    double timeTolerance = -1.0; // diff --time-tolerance in ms; below 0: times are not compared
    std::string rules; // emulate --rules FILE
    std::string report; // emulate --report FILE
    std::string answer; // run --answer FILE: the program's side goes to a second virtual port
    double linger = 0.0; // run --linger S: how long to wait for late bytes
    bool emulate = false; // run --emulate
    std::string expect; // run --expect GOLDEN
    // How many file names came before "--" (run: the capture before the program's words).
    size_t filesBeforeDashes = SIZE_MAX;
};

// The result of reading the arguments: exitCode 0 with the options, or 2 with the reason.
struct CliParse {
    int exitCode = 0;
    std::string error;
    CliOptions options;
};

// The line printed under every argument error.
extern const char* const CLI_USAGE;
// The text of --help.
extern const char* const CLI_HELP;

// `args` are the arguments after the program's name. Options may come before or after the
// file names, as --name VALUE or --name=VALUE; "--" ends the options.
CliParse ParseCliArgs(const std::vector<std::string>& args);

// The checks of diff, emulate and run after their options were read: empty, or why the
// arguments are refused.
std::string CheckConversationArgs(const CliOptions& options);

// Every option name the parser takes, long and short, besides --help, -h, --version and "--"
// (which it reads before the table): what the help text and the manual page must list.
std::vector<std::string> CliOptionNames();
