#pragma once

// What the end-to-end tests give the real program they start: files written whole, the settings
// file it reads, and an environment of its own.

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// Writes `bytes` as the whole of the file at `path`; false when that failed.
inline bool WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The settings file the program reads with XDG_CONFIG_HOME set to `config`.
inline QString ProgramSettingsPath(const QString& config)
{
    return config + QStringLiteral("/Orvane/velorin.conf");
}

// The test's own environment with the program's settings under `config` and its scratch files in
// `temp`, and no display platform chosen: the test or the command line chooses it.
inline QProcessEnvironment ProgramEnvironment(const QString& config, const QString& temp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}
