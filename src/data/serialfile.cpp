/*
 * Gives callers that hold a CSerialFile object the same open, close, read, write and rewind
 * functions that callers holding only its SerialFileOps table reach. Each method first checks for
 * a missing table or function, and then returns false or does nothing; a function's nonzero result
 * becomes true.
 */
#include "serialfile.h"

#include <cstring>

CSerialRecord::CSerialRecord(double time, const void* data, unsigned char count)
{
    record.time = time;
    record.count = count;
    if (count > 0)
        std::memcpy(record.data, data, count);
}

bool CSerialFile::Open(const std::string& path)
{
    // The name is kept even when no table is set or the open then fails.
    SetFileName(path);
    if (m_ops == nullptr || m_ops->open == nullptr)
        return false;
    return m_ops->open(m_ops, path.c_str()) != 0;
}

void CSerialFile::Close()
{
    if (m_ops != nullptr && m_ops->close != nullptr)
        m_ops->close(m_ops);
}

bool CSerialFile::Read(CSerialRecord* r)
{
    if (m_ops == nullptr || m_ops->read == nullptr)
        return false;
    // A null record is handed on as null for the table function to deal with.
    return m_ops->read(m_ops, r != nullptr ? &r->record : nullptr) != 0;
}

bool CSerialFile::Write(CSerialRecord* r)
{
    if (m_ops == nullptr || m_ops->write == nullptr)
        return false;
    return m_ops->write(m_ops, r != nullptr ? &r->record : nullptr) != 0;
}

void CSerialFile::Rewind()
{
    if (m_ops != nullptr && m_ops->rewind != nullptr)
        m_ops->rewind(m_ops);
}

bool CSerialFile::SetFileName(const std::string& name)
{
    m_fileName = name;
    return !m_fileName.empty();
}

bool CSerialFile::SetOps(SerialFileOps* ops)
{
    m_ops = ops;
    return m_ops != nullptr;
}
