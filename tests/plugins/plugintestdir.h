#pragma once

#include "scratchdir.h"

#include <velorin/serialplugin.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// A scratch folder per test into which tests copy the fixture plugin libraries under the names a
// case needs. It lies in the build tree: plugins are only loaded from folders that nobody else can
// write to, all the way up, and /tmp is not such a folder.
class PluginTestDir : public ScratchDirTest {
protected:
    PluginTestDir()
        : ScratchDirTest(VELORIN_PLUGIN_SCRATCH_BASE)
    {
    }

    static std::string Fixture(const std::string& name)
    {
        return std::string(VELORIN_FIXTURE_DIR) + "/" + name + ".so";
    }
    static std::string TextPlugin() { return std::string(VELORIN_PLUGIN_OUTPUT_DIR) + "/textplugin.so"; }

    // Copies a fixture library to a path below the test folder, making the folders on the way.
    void Install(const std::string& fixture, const std::string& relative) const
    {
        const std::filesystem::path target = Path(relative);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(Fixture(fixture), target);
        // Discovery skips what others can write to, whatever the umask left.
        const auto loose = std::filesystem::perms::group_write | std::filesystem::perms::others_write;
        for (std::filesystem::path p = target; p.string().size() > Dir().size(); p = p.parent_path())
            std::filesystem::permissions(p, loose, std::filesystem::perm_options::remove);
    }
};

inline SerialRecord Record(double time, const std::vector<unsigned char>& bytes)
{
    SerialRecord record {};
    record.time = time;
    record.count = static_cast<unsigned char>(bytes.size());
    if (!bytes.empty())
        std::memcpy(record.data, bytes.data(), bytes.size());
    return record;
}
