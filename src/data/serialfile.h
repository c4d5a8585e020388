#pragma once

#include <velorin/serialplugin.h>

#include <string>

// One record as an object. Only time, count and the first count data bytes are set; the rest of
// the record is left as it was, as for a plain SerialRecord.
class CSerialRecord {
public:
    CSerialRecord()
        : CSerialRecord(0.0, nullptr, 0)
    {
    }
    CSerialRecord(double time, const void* data, unsigned char count);
    virtual ~CSerialRecord() = default;

    SerialRecord record;
};

// Base of the program's record files: the file name and the object's own SerialFileOps table,
// through which every operation goes, exactly as callers holding only the table would go.
class CSerialFile {
public:
    CSerialFile() = default;
    virtual ~CSerialFile() = default;
    CSerialFile(const CSerialFile&) = delete;
    CSerialFile& operator=(const CSerialFile&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool Read(CSerialRecord* r);
    bool Write(CSerialRecord* r);
    void Rewind();

    std::string GetFileName() const { return m_fileName; }
    bool SetFileName(const std::string& name);
    bool SetOps(SerialFileOps* ops);
    SerialFileOps* GetOps() const { return m_ops; }

protected:
    std::string m_fileName;
    SerialFileOps* m_ops = nullptr;
};

// The table a file class embeds: the plugin-visible SerialFileOps first, then the owner, so a
// table function gets back to its object from the table address alone.
template <class Owner> struct SerialFileTable {
    SerialFileOps ops;
    Owner* owner;

    static Owner* From(SerialFileOps* self) { return reinterpret_cast<SerialFileTable*>(self)->owner; }

    // Fills the table with the owner's five table functions and points it back at the owner; the
    // owner names the table its friend, so the functions can stay private.
    void Bind(Owner* self)
    {
        ops.open = &Owner::OpsOpen;
        ops.close = &Owner::OpsClose;
        ops.read = &Owner::OpsRead;
        ops.write = &Owner::OpsWrite;
        ops.rewind = &Owner::OpsRewind;
        owner = self;
    }
};
