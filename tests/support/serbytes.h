#pragma once

#include <QByteArray>

#include <string>

// A .ser record as the file stores it, built here byte by byte so tests check the format from the
// outside: marker, time in hundredths (little-endian), count, data, newline.
inline QByteArray SerRecord(unsigned hundredths, const std::string& data)
{
    QByteArray bytes("\x53\x01", 2);
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((hundredths >> (8 * i)) & 0xff));
    bytes.append(static_cast<char>(data.size()));
    bytes.append(data.data(), static_cast<int>(data.size()));
    bytes.append('\x0a');
    return bytes;
}
