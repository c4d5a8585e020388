/*
 * Test fixture that gives each test a fresh folder under /tmp from mkdtemp, builds paths inside it
 * and reads and writes whole files as bytes; TearDown removes the folder with everything in it
 * through rm -rf.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

// A fresh folder per test, removed with everything in it afterwards.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velorin-test-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    static void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
    {
        // trunc replaces any earlier content; a failed open or write is not reported.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static std::vector<unsigned char> ReadBytes(const std::string& path)
    {
        // A missing or unreadable file gives an empty vector, which tests compare against like any
        // other content.
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(
            std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

    std::string m_dir;
};
