#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

// A fresh folder per test, removed afterwards, into which tests copy the fixture plugin libraries
// under the names a case needs.
class PluginTestDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velorin-plugins-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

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
    }

    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static std::vector<unsigned char> ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(
            std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};
