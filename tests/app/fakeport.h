#pragma once

#include "transport.h"

#include <QString>

// A port that is never really opened: it counts open and close requests, takes every write and
// never has anything to read.
class FakePort : public ITransportPort {
public:
    bool RequestOpen(const QString&, int, int, int, int) override
    {
        ++opens;
        return true;
    }
    void RequestClose() override { ++closes; }
    size_t Write(const unsigned char*, size_t length) override { return length; }
    bool Read(unsigned char*, size_t, size_t& got) override
    {
        got = 0;
        return false;
    }
    QString GetErrorText() override { return QString(); }

    int opens = 0;
    int closes = 0;
};
