/*
 * Writes a pcapng capture of serial traffic to a descriptor. Begin writes a section header block
 * and one interface description block per interface; WritePacket, WriteData and WriteEvent then
 * append enhanced packet blocks. Every block is built in m_buffer in little-endian order and
 * reaches the descriptor only through Flush, which Begin calls and WritePacket calls once 64 KiB
 * has gathered. The first write error or bad interface number is kept in m_error, and every later
 * call returns it without writing.
 */
#include "pcapngwriter.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr uint32_t BLOCK_SECTION_HEADER = 0x0A0D0D0A;
constexpr uint32_t BLOCK_INTERFACE = 0x00000001;
constexpr uint32_t BLOCK_ENHANCED_PACKET = 0x00000006;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_SHB_USERAPPL = 4;
constexpr uint16_t OPT_IF_NAME = 2;
constexpr uint16_t OPT_IF_DESCRIPTION = 3;
constexpr uint16_t OPT_IF_TSRESOL = 9;
constexpr uint16_t OPT_EPB_FLAGS = 2;
// Size of the serial header placed before each packet's data.
constexpr size_t SERIAL_HEADER = 12;
// Buffered packets are written once this much has gathered.
constexpr size_t FLUSH_AT = 1 << 16;

// Where the current block began, so its length can be filled in once it is complete.
size_t BeginBlock(std::vector<uint8_t>& buffer)
{
    return buffer.size();
}

void StoreLittle32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void StoreBig32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

} // namespace

CPcapngWriter::CPcapngWriter(int fd)
    : m_fd(fd)
{
}

CPcapngWriter::~CPcapngWriter() = default;

void CPcapngWriter::Put16(uint16_t value)
{
    m_buffer.push_back(static_cast<uint8_t>(value));
    m_buffer.push_back(static_cast<uint8_t>(value >> 8));
}

void CPcapngWriter::Put32(uint32_t value)
{
    uint8_t bytes[4];
    StoreLittle32(bytes, value);
    m_buffer.insert(m_buffer.end(), bytes, bytes + 4);
}

void CPcapngWriter::PutBytes(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + length);
}

void CPcapngWriter::PadTo4()
{
    // Pads against the whole buffer's length; this lines up with the block because every block
    // ends on a multiple of 4 and Flush empties the buffer only between blocks.
    while (m_buffer.size() % 4 != 0)
        m_buffer.push_back(0);
}

void CPcapngWriter::PutOption(uint16_t code, const void* value, size_t length)
{
    Put16(code);
    // The option's length field holds the unpadded length; the padding that follows is not
    // counted.
    Put16(static_cast<uint16_t>(length));
    PutBytes(value, length);
    PadTo4();
}

namespace {

// Closes a block: the options end, and its total length goes at both ends.
void EndBlock(std::vector<uint8_t>& buffer, size_t start)
{
    // The total counts the trailing length word that is still to be appended. Example: a section
    // header without an application option is 28 bytes before the trailer, so 32 is stored at both
    // ends.
    const auto total = static_cast<uint32_t>(buffer.size() - start + 4);
    // start + 4 is the placeholder Put32(0) written right after the block type.
    StoreLittle32(buffer.data() + start + 4, total);
    uint8_t trailer[4];
    StoreLittle32(trailer, total);
    buffer.insert(buffer.end(), trailer, trailer + 4);
}

} // namespace

int CPcapngWriter::Begin(
    const std::vector<Interface>& interfaces, const std::string& application, int64_t startNs)
{
    if (m_error != 0)
        return m_error;
    m_startNs = startNs;
    // Packets may name only interfaces 0 to interfaces.size() - 1, in the order of this list.
    m_interfaces = interfaces.size();

    size_t start = BeginBlock(m_buffer);
    Put32(BLOCK_SECTION_HEADER);
    Put32(0);
    // Stored little-endian, the magic tells a reader the file's byte order; 1 and 0 are the
    // format's major and minor version.
    Put32(BYTE_ORDER_MAGIC);
    Put16(1);
    Put16(0);
    Put32(0xFFFFFFFFu); // section length not known: a live capture is written as it comes
    Put32(0xFFFFFFFFu);
    if (!application.empty())
        PutOption(OPT_SHB_USERAPPL, application.data(), application.size());
    Put32(OPT_END);
    EndBlock(m_buffer, start);

    for (const Interface& interface : interfaces) {
        start = BeginBlock(m_buffer);
        Put32(BLOCK_INTERFACE);
        Put32(0);
        Put16(LINKTYPE_RTAC_SERIAL);
        Put16(0);
        Put32(0); // no snapshot length limit
        if (!interface.name.empty())
            PutOption(OPT_IF_NAME, interface.name.data(), interface.name.size());
        if (!interface.description.empty())
            PutOption(OPT_IF_DESCRIPTION, interface.description.data(), interface.description.size());
        const uint8_t nanoseconds = 9;
        // A resolution of 9 makes timestamps count in nanoseconds, matching the stamps WritePacket
        // stores.
        PutOption(OPT_IF_TSRESOL, &nanoseconds, 1);
        Put32(OPT_END);
        EndBlock(m_buffer, start);
    }
    return Flush();
}

int CPcapngWriter::WritePacket(uint32_t interface, int64_t timeNs, Direction direction, Event event,
    uint8_t controlLines, const uint8_t* data, size_t length)
{
    if (m_error != 0)
        return m_error;
    if (interface >= m_interfaces)
        return m_error = EINVAL;
    // Times are nanoseconds since startNs, and a negative time is written as 0.
    const int64_t relative = timeNs < 0 ? 0 : timeNs;
    const auto stamp = static_cast<uint64_t>(m_startNs + relative);
    const auto captured = static_cast<uint32_t>(SERIAL_HEADER + length);

    const size_t start = BeginBlock(m_buffer);
    Put32(BLOCK_ENHANCED_PACKET);
    Put32(0);
    Put32(interface);
    // The 64-bit timestamp goes high word first, each word little-endian, as the enhanced packet
    // block lays it out.
    Put32(static_cast<uint32_t>(stamp >> 32));
    Put32(static_cast<uint32_t>(stamp));
    Put32(captured);
    Put32(captured);
    // The serial header: arrival time as seconds and microseconds (big-endian), event type,
    // control lines, and two bytes the format keeps as zero.
    uint8_t header[SERIAL_HEADER] = {};
    // Example: relative 1500000000 ns gives 1 second and 500000 microseconds.
    StoreBig32(header, static_cast<uint32_t>(relative / 1000000000));
    StoreBig32(header + 4, static_cast<uint32_t>(relative % 1000000000 / 1000));
    header[8] = static_cast<uint8_t>(event);
    header[9] = controlLines;
    PutBytes(header, sizeof header);
    PutBytes(data, length);
    PadTo4();
    if (direction != Direction::UNKNOWN) {
        // The flags option is written only for a known direction: 1 marks inbound and 2 outbound.
        const uint32_t flags = direction == Direction::INBOUND ? 1u : 2u;
        uint8_t value[4];
        StoreLittle32(value, flags);
        PutOption(OPT_EPB_FLAGS, value, sizeof value);
        Put32(OPT_END);
    }
    EndBlock(m_buffer, start);
    // Small packets stay buffered until 64 KiB has gathered; the result is 0 or the error from
    // Flush.
    return m_buffer.size() >= FLUSH_AT ? Flush() : 0;
}

int CPcapngWriter::WriteData(
    uint32_t interface, int64_t timeNs, Direction direction, const void* data, size_t length)
{
    const Event event = direction == Direction::OUTBOUND ? Event::DATA_TX : Event::DATA_RX;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The do-while writes one empty data packet even for zero-length data; longer data is split
    // into packets of at most MAX_PAYLOAD bytes, each with the same time.
    do {
        const size_t part = length < MAX_PAYLOAD ? length : MAX_PAYLOAD;
        if (WritePacket(interface, timeNs, direction, event, 0, bytes, part) != 0)
            return m_error;
        bytes += part;
        length -= part;
    } while (length > 0);
    return 0;
}

int CPcapngWriter::WriteEvent(uint32_t interface, int64_t timeNs, Event event, uint8_t controlLines)
{
    return WritePacket(interface, timeNs, Direction::UNKNOWN, event, controlLines, nullptr, 0);
}

int CPcapngWriter::Flush()
{
    size_t done = 0;
    // Writes until the buffer is used up or an error is kept; a write interrupted by a signal is
    // retried.
    while (m_error == 0 && done < m_buffer.size()) {
        const ssize_t written = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (written < 0) {
            if (errno != EINTR)
                m_error = errno;
            continue;
        }
        done += static_cast<size_t>(written);
    }
    // The buffer is emptied even after an error, so whatever was not written is dropped.
    m_buffer.clear();
    return m_error;
}
