#pragma once

#include <string>
#include <vector>

// The private folder that holds every working file of one running program: made with mkdtemp
// (mode 0700) under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, and locked (flock) for as long as
// the program runs, so that a later start can tell the folder of a program that has ended from
// one still in use. Nothing is ever created in the shared folder itself, and there is no
// fallback into the current folder: where no private folder can be made, the caller refuses.
class CWorkFolder {
public:
    // `base` is where the folder goes; empty means the environment decides (BaseFromEnvironment).
    explicit CWorkFolder(std::string base = std::string());
    // Deletes the folder with everything in it.
    ~CWorkFolder();
    CWorkFolder(const CWorkFolder&) = delete;
    CWorkFolder& operator=(const CWorkFolder&) = delete;

    // The running program's folder, made at its first Ensure and deleted at exit.
    static CWorkFolder& ForProcess();
    static std::string BaseFromEnvironment();

    // Makes the folder unless it exists; false with the reason kept when it cannot be made.
    bool Ensure();
    bool Exists() const { return m_fd >= 0; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetBase() const { return m_base; }
    int GetError() const { return m_error; }
    // "Cannot create a working folder in <base>: <reason>".
    std::string DescribeFailure() const;

    // Makes the folder if needed and creates a new empty file in it named like
    // velorin-XXXXXX.dat (O_EXCL, mode 0600); empty when that failed (GetError tells why).
    std::string NewFileName();

    // Marks whether the program holds data that has not been saved, so that the data of a
    // program that ended without a word (power loss, kill -9) can be offered at the next start.
    void SetUnsaved(bool unsaved);

    // Deletes the folder and everything in it; the object can make a new one afterwards (where
    // the environment says then, unless it was given a base). A forked child only lets go of it.
    void Remove();

    // A folder left behind by a program of this user that is no longer running.
    struct Leftover {
        std::string path;
        std::string dataFile; // its working file holding the document, empty when none
        bool unsaved = false; // the program had unsaved data
    };
    // The leftovers in `base`; folders of running programs (locked) and of other users are not
    // listed.
    static std::vector<Leftover> FindLeftovers(const std::string& base);
    // Deletes a leftover folder, unless its program runs after all; false when it was kept.
    static bool RemoveLeftover(const std::string& path);

private:
    std::string m_base;
    bool m_baseFromEnvironment;
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    // A child forked from this process (and ending through exit) must not delete the folder.
    int m_owner = 0;
};
