#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, a service manager, Ctrl+C, `timeout`) into a Qt
// signal on the GUI thread. The handler itself only writes the signal's number into a pipe
// (nothing else is safe there); the event loop reads it and emits Received. While the object
// lives these signals no longer end the program on their own; its destructor puts the default
// handling back. One object at a time.
class CSignalWatch : public QObject {
    Q_OBJECT

public:
    explicit CSignalWatch(QObject* parent = nullptr);
    ~CSignalWatch() override;
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // False when the pipe could not be made; the signals then keep their default handling.
    bool IsActive() const { return m_notifier != nullptr; }

signals:
    void Received(int signalNumber);

private:
    void ReadPipe();

    int m_pipe[2] = { -1, -1 };
    QSocketNotifier* m_notifier = nullptr;
};
