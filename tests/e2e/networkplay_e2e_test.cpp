// The window program's play-and-quit into a port on the network: the real program, headless,
// through the real ser2net to a pseudo-terminal.

#include "programenv.h"
#include "ptypair.h"
#include "ser2netserver.h"
#include "serbytes.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(NetworkPlayAndQuit, PlaysAFileThroughRfc2217AndRawTcp)
{
    if (!Ser2NetServer::Available())
        GTEST_SKIP() << "ser2net is not installed";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    Ser2NetServer server;
    // The server is set up on the pty's slave end; Problem gives the reason when it cannot start.
    ASSERT_TRUE(server.Start(pty.SlavePath())) << server.Problem();
    // The length is given explicitly for five bytes that include 0xff, which the Telnet layer of
    // RFC 2217 treats specially, and CR LF, which both connections must pass unchanged.
    const std::string payload = std::string("A\xff\r\nB", 5);
    const QString serPath = root.path() + "/one.ser";
    ASSERT_TRUE(WriteWholeFile(serPath, SerRecord(0, payload) + SerRecord(20, "CD") + SerRecord(40, "")));

    // The same file is played once for each name the server offers: RFC 2217 and plain TCP.
    for (const std::string& name : { server.Rfc2217Name(), server.TcpName() }) {
        SCOPED_TRACE(name);
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(root.path() + "/config", root.path()));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(VELORIN_EXECUTABLE,
            { "-platform", "offscreen", serPath, "/p", "/q", "--port", QString::fromStdString(name) });
        ASSERT_TRUE(program.waitForStarted(10000));
        std::string received;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        // Reads until the payload plus the second record's two bytes have arrived or 20 s have
        // passed; the 100 ms poll keeps the deadline checked.
        while (received.size() < payload.size() + 2 && Clock::now() < deadline) {
            pollfd p { pty.Master(), POLLIN, 0 };
            char buf[64];
            const ssize_t n = ::poll(&p, 1, 100) > 0 ? ::read(pty.Master(), buf, sizeof buf) : 0;
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(received, payload + "CD");
        ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
        // Exit code 0 on both connections: ending the run closes the network port without an
        // error.
        EXPECT_EQ(program.exitCode(), 0);
        // ser2net lets the device go a moment after the client left.
        ::usleep(300000);
    }
}

} // namespace
