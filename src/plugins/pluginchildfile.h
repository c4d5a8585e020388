#pragma once

#include "velorinformat.h"

#include <velorin/serialplugin.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class COpenedFileProbe;
class CPluginFileObject;

// A plugin's file object driven in a child process, so that a plugin that crashes or hangs in
// open, read, write or close takes the child down and not the program, and the program says so.
//
// The plugin makes its file object in this process (its create-file function may read the
// options page, which lives here). Open forks: the child inherits a copy of the object and from
// then on is the only one to call the plugin's file functions: open, then read until 0 (import)
// or write for each record (export), then close and the destroy-file function. Records cross a
// socket pair in frames of about 32 KiB. The child touches nothing else of the program (no Qt, no
// handlers, no stdio buffers of the program): it resets the crash signals to their default,
// ignores the terminal's signals (the program decides when the child ends), and dies with the
// program. This process's copy of the object is never opened; the caller hands it to the
// destroy-file function as usual.
//
// Whenever this process waits for the child it gives it the timeout: a child that sends nothing
// for that long is killed. While an import's child is still moving through its file (the offset
// of the descriptor it opened on it grows), it counts as answering. A wait hook, when set, runs
// about every 50 ms of waiting, so that a window keeps painting.
//
// After close the plugin's GetSerialPluginError text is compared with the one it gave right after
// open: a new text means that reading, writing or closing failed, and the copy fails with it.
//
// The table GetOps() returns drives the child with the plain file functions, so existing copy
// loops run unchanged: open starts the child, read and write forward records, close ends it,
// rewind is not offered (returns 0).
//
// A plugin's richer file object (CPluginFileObject::IsRich) is driven with its own functions in
// the child, and its records cross whole: nanosecond time, channel, kind, any length. Either
// kind of object can be read and written with either kind of record: ReadRecord and WriteRecord
// keep everything a richer object gives or takes; Read and Write carry what a SerialRecord holds,
// so a richer object's events are left out (counted) and its long payloads come in pieces of at
// most 255 bytes at the same time; a five-function object gets the data records of every channel
// in such pieces.
class CPluginChildFile {
public:
    CPluginChildFile(const SerialPlugin* plugin, void* library, unsigned direction, SerialFileOps* file);
    CPluginChildFile(const SerialPlugin* plugin, void* library, const CPluginFileObject& file);
    ~CPluginChildFile();
    CPluginChildFile(const CPluginChildFile&) = delete;
    CPluginChildFile& operator=(const CPluginChildFile&) = delete;

    // The timeout of VELORIN_PLUGIN_TIMEOUT (seconds, fractions allowed) or 30 s.
    static int DefaultTimeoutMs();
    void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
    void SetWaitHook(std::function<void()> hook) { m_hook = std::move(hook); }

    // The first slot of the file table this direction needs and the object lacks ("read"); empty
    // when it has them all. Open refuses such an object without calling the plugin.
    std::string MissingFunction() const;

    bool Open(const std::string& path);
    bool Read(SerialRecord& record);
    // The next record whole; its data stays valid until the next read.
    bool ReadRecord(VelorinRecordView& record);
    // False once the plugin refused a record or the child stopped; the refusal may be noticed a
    // few records after the one refused, since records travel in frames.
    bool Write(const SerialRecord& record);
    bool WriteRecord(const VelorinRecordView& record);
    // The plugin's file object is the richer one.
    bool IsRich() const { return m_rich != nullptr; }
    // Records that Read or a five-function object's write left out because a SerialRecord cannot
    // hold them (events), and records that went in pieces.
    uint64_t GetSkippedEvents() const { return m_skippedEvents; }
    uint64_t GetSplitRecords() const { return m_splitRecords; }
    // Ends the child: the rest of an export is handed over and the plugin closes its file. True
    // when everything succeeded. An import closed before its end simply ends the child.
    bool Close();

    SerialFileOps* GetOps() { return &m_proxy.ops; }
    static CPluginChildFile* FromOps(SerialFileOps* ops);

    // Why the copy failed: the plugin's own words, "The plugin <name> stopped: ..." when the child
    // crashed or hung, or why the plugin cannot be used. Empty when nothing failed.
    const std::string& GetError() const { return m_error; }
    // True when the child crashed or hung (the error then starts with "The plugin").
    bool HasStopped() const { return m_stopped; }
    // True when the error is about the plugin itself, named in it: it stopped, or its file object
    // lacks a function. Otherwise the error is the plugin's own words about the file.
    bool NamesThePlugin() const { return m_stopped || m_unusable; }
    pid_t GetPid() const { return m_pid; }
    // How far an import's child has read its file, for a percentage: the file's length and the
    // offset of the child's descriptor on it; -1 when not known.
    int64_t GetLength() const;
    int64_t GetPosition() const;

private:
    struct Proxy {
        SerialFileOps ops; // first: the table's address is the proxy's
        CPluginChildFile* owner;
    };
    struct Frame {
        char kind = 0;
        std::string payload;
    };

    static int OpsOpen(SerialFileOps* self, const char* path);
    static void OpsClose(SerialFileOps* self);
    static int OpsRead(SerialFileOps* self, SerialRecord* record);
    static int OpsWrite(SerialFileOps* self, const SerialRecord* record);
    static int OpsRewind(SerialFileOps* self);

    [[noreturn]] void ChildMain(int socket, const std::string& path);

    bool Receive(Frame& frame);
    // The next frame of records for a read; false at the end (m_ended) or when the child stopped.
    bool NextRecordFrame();
    // The file object's own functions, in the child.
    int ChildOpen(const std::string& path);
    void ChildClose();
    void ChildDestroy();
    class ChildChannel;
    using FailedSince = std::function<bool(const std::string&)>;
    void ChildImport(ChildChannel& channel, const FailedSince& failedSince);
    void ChildExport(ChildChannel& channel, const FailedSince& failedSince);
    bool SendFrame(char kind, const std::string& payload);
    bool FlushRecords();
    // Waits until the socket is ready for `events` or the child gives up answering; false when it
    // stopped (m_error says how).
    bool WaitFor(short events, short& revents);
    bool Progressed();
    void Stop(const std::string& why);
    void Reap();
    std::string PluginErrorText() const;

    const SerialPlugin* m_plugin;
    unsigned m_direction;
    SerialFileOps* m_file;
    SerialFileOpsEx* m_rich = nullptr;
    const SerialPluginEx* m_ex = nullptr;
    GetSerialPluginErrorFunc m_getError = nullptr;
    std::string m_name;
    Proxy m_proxy;
    int m_timeoutMs;
    std::function<void()> m_hook;

    pid_t m_pid = -1;
    int m_socket = -1;
    std::string m_received; // bytes read from the socket, not yet taken as frames
    std::string m_records; // the record frame being read from (import) or filled (export)
    size_t m_recordAt = 0;
    // A record of a five-function object, read for ReadRecord; the rest of a long payload of a
    // richer one, still to go out through Read.
    SerialRecord m_plainRecord {};
    VelorinRecordView m_piece;
    uint64_t m_skippedEvents = 0;
    uint64_t m_splitRecords = 0;
    bool m_opened = false;
    bool m_ended = false; // the child said it is done (its end of an import, a refusal, a close)
    bool m_failed = false;
    bool m_stopped = false;
    bool m_unusable = false;
    std::string m_error;
    std::unique_ptr<COpenedFileProbe> m_probe;
    mutable bool m_probeFound = false;
    int64_t m_lastPosition = -1;
    int64_t m_framePosition = -1;
};
