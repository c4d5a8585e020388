/*
 * ScratchDir makes a unique folder from a mkdtemp pattern and removes the whole tree when it goes
 * away; its root stays empty when making the folder failed. ScratchDirTest owns one folder for
 * each test and fails SetUp on such a failure. The free functions read and write whole files in
 * binary, replacing what was there, and check whether a path exists.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

// A fresh folder under /tmp (or `base`), removed with everything in it when the object goes away.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/velorin-test-XXXXXX";
        // mkdtemp rewrites the six X's in place, so the pattern string itself becomes the folder
        // path; a base that does not exist leaves m_root empty.
        if (::mkdtemp(&pattern[0]) != nullptr)
            m_root = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool IsValid() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }

private:
    std::string m_root;
};

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector, just as an empty file does.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A test with a scratch folder of its own.
class ScratchDirTest : public ::testing::Test {
protected:
    explicit ScratchDirTest(const std::string& base = "/tmp")
        : m_scratch(base)
    {
    }
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body runs, so no test writes into a folder
        // that was never made.
        ASSERT_TRUE(m_scratch.IsValid()) << "cannot make a folder in " << m_scratch.Root();
    }

    const std::string& Dir() const { return m_scratch.Root(); }
    std::string Path(const std::string& name) const { return m_scratch.Path(name); }

private:
    ScratchDir m_scratch;
};
