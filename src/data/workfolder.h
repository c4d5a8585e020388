#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The private folder that holds every working file of one running program: made with mkdtemp
// (mode 0700) under $TMPDIR when it is set, else under the user's cache folder
// ($XDG_CACHE_HOME/velorin, else ~/.cache/velorin), else /tmp, and locked (flock) for as long as
// the program runs, so that a later start can tell the folder of a program that has ended from
// one still in use. A recording may grow to any size, so it never goes to the runtime folder
// (a small RAM disk that goes at logout). The folder names the program that made it (a file
// "owner"). Nothing is ever created in a shared folder itself, and there is no fallback into
// the current folder: where no private folder can be made, the caller refuses.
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
    // Where a new folder goes, as the environment says now.
    static std::string BaseFromEnvironment();
    // Every folder where this user's working folders may lie, also those earlier versions used.
    static std::vector<std::string> LeftoverBases();

    // Makes the folder unless it exists; false with the reason kept when it cannot be made.
    bool Ensure();
    bool Exists() const { return m_fd >= 0; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetBase() const { return m_base; }
    int GetError() const { return m_error; }
    // "Cannot create a working folder in <base>: <reason>", or, when the folder was made but no
    // file could be made in it, "Cannot create a working file in <folder>: <reason>".
    std::string DescribeFailure() const;

    // Makes the folder if needed and creates a new empty file in it named like
    // velorin-XXXXXX.dat (O_EXCL, mode 0600); empty when that failed (GetError tells why).
    std::string NewFileName();

    // Marks whether the program holds data that has not been saved, so that the data of a
    // program that ended without a word (power loss, kill -9) can be offered at the next start.
    void SetUnsaved(bool unsaved);

    // Lets go of the folder without deleting it, marked as holding unsaved data: for data that
    // could not be kept anywhere else. Its lock goes when the program ends, and the next start
    // of the window program or `velorin-cli recover` finds it.
    void Keep();

    // Deletes the folder and everything in it; the object can make a new one afterwards (where
    // the environment says then, unless it was given a base). A forked child only lets go of it.
    void Remove();

    // A folder left behind by a program of this user that is no longer running.
    struct Leftover {
        std::string path;
        std::string dataFile; // its working file holding the document, empty when none
        bool unsaved = false; // the program had unsaved data
        bool running = false; // its program still runs (only listed when asked for)
        std::string program; // the program that made it; empty when it did not say
        long pid = 0;
        int64_t dataSize = 0; // bytes of the data file
        int64_t modified = 0; // seconds since 1970: last change of the data (else the folder)
        // Holds records that may exist nowhere else: marked unsaved, or made by a program that
        // did not say whether it had saved them.
        bool MayHoldUnsavedData() const { return !dataFile.empty() && (unsaved || program.empty()); }
    };
    // The leftovers in `base`; folders of other users are never listed, folders of running
    // programs (locked) only with `withRunning`.
    static std::vector<Leftover> FindLeftovers(const std::string& base, bool withRunning = false);
    // Deletes a leftover folder, unless its program runs after all; false when it was kept.
    // Only what a working folder holds is deleted: a folder holding anything else stays.
    static bool RemoveLeftover(const std::string& path);

private:
    std::string m_base;
    bool m_baseFromEnvironment;
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    // The folder was made, but no working file could be made in it.
    bool m_fileFailed = false;
    // A child forked from this process (and ending through exit) must not delete the folder.
    int m_owner = 0;
};
