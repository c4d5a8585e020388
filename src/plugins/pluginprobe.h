#pragma once

#include <string>

// What loading a plugin library in a short-lived child process showed.
enum class PluginProbeResult {
    Usable, // GetSerialPlugin returned a descriptor with a readable name
    NotAPlugin, // could not be loaded, no GetSerialPlugin, or no usable descriptor
    Crashed, // the child died while loading it or asking for its descriptor
    Hung, // the child did not answer within PLUGIN_PROBE_TIMEOUT_MS and was killed
    NotProbed, // no child process could be started; the library is loaded as before
};

constexpr int PLUGIN_PROBE_TIMEOUT_MS = 1000;

// Loads the library at `path` in a forked child (dlopen, GetSerialPlugin, a look at the
// descriptor) so that a library that crashes or hangs takes down the child and not the program.
// Results are kept for the life of the process by path, size and modification time, so a
// library is probed again only once it changed.
PluginProbeResult ProbePlugin(const std::string& path);

// True the first time it is asked for this version of the library: a failed library is
// reported once, not at every opening of a wizard.
bool TakeProbeReport(const std::string& path);
