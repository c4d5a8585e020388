/*
 * Text recording plugin for Velorin: imports and exports recordings as plain text, so that a
 * recording can be read and edited in any text editor and brought back.
 *
 * One record per line: the time in seconds with six decimals, then the data bytes as two-digit
 * hex numbers separated by spaces. A line with only a time is an empty record; lines starting
 * with "#" and blank lines are skipped.
 *
 *     # Velorin text recording
 *     0.000000 48 65 6C 6C 6F
 *     0.250000 0D 0A
 *     1.500000
 *
 * Through its richer interface (GetSerialPluginEx) a record also carries a channel, a kind and
 * a payload of any length, and its time in nanoseconds. They are written only where they say
 * something, so a recording of plain data reads as above:
 *
 *     0.000000100 @1 41 42      nine decimals when the time is finer than a microsecond, channel 1
 *     1.500000 break            an event: its kind's name, then its payload in hex, if any
 *     2.000000 @1 marker 41
 *
 * The kinds are data (the default), line-state, break, framing-error, parity-error, overrun,
 * settings and marker, or kind-N for a kind this plugin has no name for. Through the five
 * functions such a file reads as before, with every channel's data merged and the events left out.
 *
 * Plain C and stdio only. Numbers are formatted and parsed by hand because the host is a Qt
 * program, which sets the C locale from the environment: printf("%f") would write "0,25" in
 * some languages.
 *
 * A file with a line that cannot be read is refused as a whole when it is opened, so a bad line
 * is never skipped and a half-imported recording never looks like a complete one. So is a file
 * whose times go backwards, which no recording has. The reason, with the line number, is kept for
 * GetSerialPluginError, which the host shows; the plugin prints nothing itself.
 *
 * Only regular files are read: a named pipe or a device given a .txt name would block or never
 * end. A line longer than MAX_LINE cannot hold a record (the longest is under 800 bytes) and
 * refuses the file at once, without reading the rest of the line.
 */
/* strdup is POSIX, not ISO C: without this a -std=c99 build warns about its declaration. */
#define _POSIX_C_SOURCE 200809L

#include <velorin/serialplugin.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MAX_LINE = 4096, MAX_INTEGER_DIGITS = 15, MAX_RECORD_BYTES = 255, MAX_CHANNEL = 65535 };
/* Through the richer interface a record has any length, but a line is still bounded, so that a
 * file that is no recording is refused without reading all of it. */
static const size_t MAX_RICH_LINE = (size_t)16 * 1024 * 1024;
/* Times from here on would need more than MAX_INTEGER_DIGITS digits when written. */
static const double MAX_TIME = 1.0e15;
/* The most whole seconds whose nanoseconds a 64-bit time holds. */
static const long long MAX_NS_SECONDS = 9223372035LL;

static const char* const KIND_NAMES[]
    = { "data", "line-state", "break", "framing-error", "parity-error", "overrun", "settings", "marker" };
enum { NAMED_KINDS = sizeof KIND_NAMES / sizeof KIND_NAMES[0] };

/* One line's record. */
typedef struct TextRecord {
    double time; /* seconds */
    long long ns; /* the same in nanoseconds; valid when hasNs */
    int hasNs;
    unsigned channel;
    unsigned kind;
    unsigned char* data;
    size_t count;
    size_t capacity;
} TextRecord;

/* The last time read on one channel: times go forward within a channel. */
typedef struct ChannelTime {
    unsigned channel;
    double time;
} ChannelTime;

typedef struct TextFile {
    SerialFileOps ops; /* first member: the table's address is the object's address */
    SerialFileOpsEx rich; /* the richer table, for an object made through GetSerialPluginEx */
    int isRich;
    FILE* fp;
    int reading;
    int failed; /* a write failed; reported once at close */
    int writeErrno; /* why the first write failed */
    unsigned long line;
    char* text; /* the line being read */
    size_t textCapacity;
    TextRecord record;
    ChannelTime* times;
    size_t channels;
    size_t timesCapacity;
    char* path;
} TextFile;

typedef enum { LINE_RECORD, LINE_SKIP, LINE_BAD } LineKind;

static char g_error[640];

static void ReportError(const TextFile* file, unsigned long line, const char* reason)
{
    if (line > 0)
        snprintf(g_error, sizeof g_error, "%s, line %lu: %s", file->path, line, reason);
    else
        snprintf(g_error, sizeof g_error, "%s: %s", file->path, reason);
}

static int HexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

/* Reads one line without its newline into file->text. Returns the length, -1 at the end of the
 * file, or -2 when the line reaches `limit` bytes: the rest of it is left unread, since such a
 * line refuses the whole file. -3 when there is no memory for it. */
static long ReadLine(TextFile* file, size_t limit)
{
    size_t length = 0;
    int c = getc(file->fp);
    if (c == EOF)
        return -1;
    while (c != EOF && c != '\n') {
        if (length == limit)
            return -2;
        if (length == file->textCapacity) {
            size_t grown = file->textCapacity < 4096 ? 4096 : file->textCapacity * 2;
            char* bigger;
            if (grown > limit)
                grown = limit;
            bigger = (char*)realloc(file->text, grown);
            if (bigger == NULL)
                return -3;
            file->text = bigger;
            file->textCapacity = grown;
        }
        file->text[length++] = (char)c;
        c = getc(file->fp);
    }
    return length >= limit ? -2 : (long)length;
}

/* Parses "[-]digits[.digits]" or "[-].digits". */
static const char* ParseTime(const char* p, const char* end, TextRecord* record, const char** reason)
{
    int negative = 0;
    int integerDigits = 0;
    int fractionDigits = 0;
    double integer = 0.0;
    double fraction = 0.0;
    double scale = 1.0;
    double value;
    long long seconds = 0;
    long long nanoseconds = 0;

    if (p < end && *p == '-') {
        negative = 1;
        ++p;
    }
    while (p < end && *p >= '0' && *p <= '9') {
        integer = integer * 10.0 + (*p - '0');
        if (seconds <= MAX_NS_SECONDS)
            seconds = seconds * 10 + (*p - '0');
        ++integerDigits;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            /* Digits past the ninth are below a nanosecond and only add rounding noise. */
            if (fractionDigits < 9) {
                fraction = fraction * 10.0 + (*p - '0');
                nanoseconds = nanoseconds * 10 + (*p - '0');
                scale *= 10.0;
            }
            ++fractionDigits;
            ++p;
        }
    }
    if (integerDigits == 0 && fractionDigits == 0) {
        *reason = "expected a time in seconds at the start of the line";
        return NULL;
    }
    value = integer + fraction / scale;
    /* The value counts too: 999999999999999.99 is 1e15 as a double, which exports as sixteen
     * digits. */
    if (integerDigits > MAX_INTEGER_DIGITS || value >= MAX_TIME) {
        *reason = "the time is too large";
        return NULL;
    }
    if (p < end && !IsBlank((unsigned char)*p)) {
        *reason = "the time is not a plain number of seconds";
        return NULL;
    }
    record->time = negative ? -value : value;
    for (; fractionDigits < 9; ++fractionDigits)
        nanoseconds *= 10;
    record->hasNs = seconds <= MAX_NS_SECONDS;
    record->ns = record->hasNs ? seconds * 1000000000LL + nanoseconds : 0;
    if (negative)
        record->ns = -record->ns;
    return p;
}

/* The kind a word names ("break", "kind-9"); -1 when it names none. */
static int KindOf(const char* word, size_t length)
{
    unsigned i;
    for (i = 0; i < NAMED_KINDS; ++i) {
        if (strlen(KIND_NAMES[i]) == length && memcmp(word, KIND_NAMES[i], length) == 0)
            return (int)i;
    }
    if (length > 5 && length <= 8 && memcmp(word, "kind-", 5) == 0) {
        unsigned value = 0;
        for (i = 5; i < length; ++i) {
            if (word[i] < '0' || word[i] > '9')
                return -1;
            value = value * 10 + (unsigned)(word[i] - '0');
        }
        return value <= 255 ? (int)value : -1;
    }
    return -1;
}

static int Reserve(TextRecord* record, size_t count)
{
    unsigned char* bigger;
    size_t grown;
    if (count <= record->capacity)
        return 1;
    grown = record->capacity < 256 ? 256 : record->capacity;
    while (grown < count)
        grown *= 2;
    bigger = (unsigned char*)realloc(record->data, grown);
    if (bigger == NULL)
        return 0;
    record->data = bigger;
    record->capacity = grown;
    return 1;
}

/* `maxBytes`: the most data bytes a record may have on this interface. */
static LineKind ParseLine(const char* text, long length, size_t maxBytes, TextRecord* record,
    const char** reason, char* detail, size_t detailSize)
{
    const char* p = text;
    const char* end = text + length;
    size_t count = 0;

    while (p < end && IsBlank((unsigned char)*p))
        ++p;
    if (p == end || *p == '#')
        return LINE_SKIP;

    p = ParseTime(p, end, record, reason);
    if (p == NULL)
        return LINE_BAD;
    record->channel = 0;
    record->kind = 0;
    while (p < end && IsBlank((unsigned char)*p))
        ++p;
    if (p < end && *p == '@') {
        unsigned long channel = 0;
        const char* digits = ++p;
        while (p < end && *p >= '0' && *p <= '9' && channel <= MAX_CHANNEL)
            channel = channel * 10 + (unsigned long)(*p++ - '0');
        if (p == digits || channel > MAX_CHANNEL || (p < end && !IsBlank((unsigned char)*p))) {
            *reason = "the channel is not a number from 0 to 65535";
            return LINE_BAD;
        }
        record->channel = (unsigned)channel;
        while (p < end && IsBlank((unsigned char)*p))
            ++p;
    }
    {
        /* A word of more than two characters can only be a kind: a data byte has two. */
        const char* word = p;
        int kind;
        while (p < end && !IsBlank((unsigned char)*p))
            ++p;
        kind = p - word > 2 ? KindOf(word, (size_t)(p - word)) : -1;
        if (kind >= 0)
            record->kind = (unsigned)kind;
        else
            p = word;
    }

    for (;;) {
        int high, low;
        while (p < end && IsBlank((unsigned char)*p))
            ++p;
        if (p == end)
            break;
        high = HexValue((unsigned char)p[0]);
        low = end - p >= 2 ? HexValue((unsigned char)p[1]) : -1;
        if (high < 0 || low < 0 || (end - p > 2 && !IsBlank((unsigned char)p[2]))) {
            snprintf(detail, detailSize, "data byte %lu is not two hex digits", (unsigned long)count + 1);
            *reason = detail;
            return LINE_BAD;
        }
        if (count == maxBytes) {
            *reason = "more than 255 data bytes on one line";
            return LINE_BAD;
        }
        if (!Reserve(record, count + 1)) {
            *reason = "there is no memory for the line";
            return LINE_BAD;
        }
        record->data[count++] = (unsigned char)(high * 16 + low);
        p += 2;
    }
    record->count = count;
    return LINE_RECORD;
}

/* False when `time` goes back from the last record of its channel; it then becomes the last. */
static int MovesForward(TextFile* file, unsigned channel, double time)
{
    size_t i;
    for (i = 0; i < file->channels; ++i) {
        if (file->times[i].channel == channel) {
            if (time < file->times[i].time)
                return 0;
            file->times[i].time = time;
            return 1;
        }
    }
    if (file->channels == file->timesCapacity) {
        size_t grown = file->timesCapacity == 0 ? 4 : file->timesCapacity * 2;
        ChannelTime* bigger = (ChannelTime*)realloc(file->times, grown * sizeof *bigger);
        if (bigger == NULL)
            return 0;
        file->times = bigger;
        file->timesCapacity = grown;
    }
    file->times[file->channels].channel = channel;
    file->times[file->channels].time = time;
    ++file->channels;
    return 1;
}

/* Reads lines up to the next record into file->record. Returns 1 with a record, 0 at the end, -1
 * on a bad line. Through the five functions a line holds at most 255 bytes and events are passed
 * over. */
static int NextRecord(TextFile* file)
{
    TextRecord* record = &file->record;
    const size_t limit = file->isRich ? MAX_RICH_LINE : MAX_LINE;
    unsigned channel;
    char detail[96];
    const char* reason = NULL;
    long length;

    while ((length = ReadLine(file, limit)) != -1) {
        /* An empty first line leaves the buffer unmade. */
        const char* text = file->text != NULL ? file->text : "";
        ++file->line;
        if (length == -2) {
            ReportError(file, file->line, "the line is too long");
            return -1;
        }
        if (length == -3) {
            ReportError(file, file->line, "there is no memory for the line");
            return -1;
        }
        /* Some editors start a UTF-8 file with a byte order mark. */
        if (file->line == 1 && length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
        switch (ParseLine(text, length, file->isRich ? (size_t)-1 : MAX_RECORD_BYTES, record, &reason, detail,
            sizeof detail)) {
        case LINE_RECORD:
            /* A recording runs forwards from 0; a host would take a time before 0 or before the
             * one above for one a whole clock cycle later. */
            if (record->time < 0.0) {
                ReportError(file, file->line, "the time is before the start of the recording");
                return -1;
            }
            if (file->isRich && !record->hasNs) {
                ReportError(file, file->line, "the time is too large");
                return -1;
            }
            /* Through the five functions every channel's data is one run of records. */
            channel = file->isRich ? record->channel : 0;
            if (!MovesForward(file, channel, record->time)) {
                if (channel == 0)
                    snprintf(detail, sizeof detail, "the time goes back from the line before");
                else
                    snprintf(detail, sizeof detail, "the time goes back from the line before on channel %u",
                        record->channel);
                ReportError(file, file->line, detail);
                return -1;
            }
            if (!file->isRich && record->kind != 0)
                break;
            return 1;
        case LINE_SKIP:
            break;
        case LINE_BAD:
            ReportError(file, file->line, reason);
            return -1;
        }
    }
    if (ferror(file->fp)) {
        ReportError(file, 0, "the file could not be read to its end");
        return -1;
    }
    return 0;
}

static void ReportSystemError(const TextFile* file, const char* what, int error)
{
    char reason[192];
    snprintf(reason, sizeof reason, "%s: %s", what, strerror(error));
    ReportError(file, 0, reason);
}

/* Opens without blocking, so that a named pipe with nobody at the other end cannot hold the
 * program up; a file to read must then be a regular file. Writing may go to a pipe or a device
 * that is there to take it. */
static FILE* OpenStream(TextFile* file)
{
    struct stat info;
    int fd;
    int flags;
    FILE* fp;

    if (file->reading)
        fd = open(file->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    else
        fd = open(file->path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        ReportSystemError(
            file, file->reading ? "the file cannot be opened" : "the file cannot be created", errno);
        return NULL;
    }
    if (fstat(fd, &info) != 0) {
        ReportSystemError(file, "the file cannot be opened", errno);
        close(fd);
        return NULL;
    }
    if (file->reading && !S_ISREG(info.st_mode)) {
        ReportError(file, 0, "not a regular file");
        close(fd);
        return NULL;
    }
    flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ReportSystemError(file, "the file cannot be opened", errno);
        close(fd);
        return NULL;
    }
    fp = fdopen(fd, file->reading ? "rb" : "wb");
    if (fp == NULL) {
        ReportSystemError(file, "the file cannot be opened", errno);
        close(fd);
    }
    return fp;
}

static void NoteWriteFailure(TextFile* file)
{
    if (!file->failed)
        file->writeErrno = errno;
    file->failed = 1;
}

static void Restart(TextFile* file)
{
    file->line = 0;
    file->channels = 0;
}

/* The same for both interfaces, so that a recording of plain data is the same file either way. */
static const char* const HEADER_LINE
    = "# Velorin text recording: time in seconds, then the data bytes in hex\n";

static int OpenFile(TextFile* file, const char* path)
{
    int result;

    g_error[0] = '\0';
    free(file->path);
    file->path = strdup(path != NULL ? path : "");
    if (file->path == NULL)
        return 0;
    if (file->fp != NULL)
        fclose(file->fp);
    Restart(file);
    file->failed = 0;
    file->writeErrno = 0;
    file->fp = OpenStream(file);
    if (file->fp == NULL)
        return 0;
    if (!file->reading) {
        fputs(HEADER_LINE, file->fp);
        return 1;
    }

    /* Check every line first; the reads that follow then deliver the whole file. */
    while ((result = NextRecord(file)) > 0) { }
    if (result < 0) {
        fclose(file->fp);
        file->fp = NULL;
        return 0;
    }
    rewind(file->fp);
    Restart(file);
    return 1;
}

static void CloseFile(TextFile* file)
{
    if (file->fp == NULL)
        return;
    if (!file->reading && ferror(file->fp) && !file->failed) {
        file->failed = 1;
        file->writeErrno = EIO;
    }
    /* The last buffered lines reach the file only here: a full disk often shows first now. */
    if (fclose(file->fp) != 0 && !file->reading)
        NoteWriteFailure(file);
    file->fp = NULL;
    if (file->failed)
        ReportSystemError(
            file, "not every record could be written", file->writeErrno != 0 ? file->writeErrno : EIO);
}

/* Writes a time in seconds, with six decimals, or nine when `ns` is finer than a microsecond. */
static void WriteTime(TextFile* file, double seconds, long long ns, int hasNs)
{
    seconds = isfinite(seconds) ? seconds : 0.0;
    if (hasNs) {
        const unsigned long long magnitude = ns < 0 ? 0ULL - (unsigned long long)ns : (unsigned long long)ns;
        const unsigned long long fraction = magnitude % 1000000000ULL;
        const char* sign = ns < 0 ? "-" : "";
        int written;
        if (fraction % 1000 == 0)
            written = fprintf(file->fp, "%s%llu.%06llu", sign, magnitude / 1000000000ULL, fraction / 1000);
        else
            written = fprintf(file->fp, "%s%llu.%09llu", sign, magnitude / 1000000000ULL, fraction);
        if (written < 0)
            NoteWriteFailure(file);
    } else if (fabs(seconds) < 9.0e12) {
        long long micro = llround(fabs(seconds) * 1.0e6);
        if (fprintf(file->fp, "%s%lld.%06lld", seconds < 0 && micro != 0 ? "-" : "", micro / 1000000,
                micro % 1000000)
            < 0)
            NoteWriteFailure(file);
    } else if (fprintf(file->fp, "%.0f", trunc(seconds)) < 0) {
        /* Cut, not rounded: 999999999999999.5 read from 15 digits must not come back as 16, which
         * the reader refuses. */
        NoteWriteFailure(file);
    }
}

static void WriteBytes(TextFile* file, const unsigned char* data, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t i;
    for (i = 0; i < count; ++i) {
        const char text[3] = { ' ', digits[data[i] >> 4], digits[data[i] & 15] };
        if (fwrite(text, 1, sizeof text, file->fp) != sizeof text)
            NoteWriteFailure(file);
    }
    if (putc('\n', file->fp) == EOF)
        NoteWriteFailure(file);
}

static int TextOpen(SerialFileOps* self, const char* path)
{
    return OpenFile((TextFile*)self, path);
}

static void TextClose(SerialFileOps* self)
{
    CloseFile((TextFile*)self);
}

static int TextRead(SerialFileOps* self, SerialRecord* record)
{
    TextFile* file = (TextFile*)self;
    if (file->fp == NULL || !file->reading || record == NULL || NextRecord(file) <= 0)
        return 0;
    record->time = file->record.time;
    record->count = (unsigned char)file->record.count;
    if (file->record.count > 0)
        memcpy(record->data, file->record.data, file->record.count);
    return 1;
}

static int TextWrite(SerialFileOps* self, const SerialRecord* record)
{
    TextFile* file = (TextFile*)self;

    if (file->fp == NULL || file->reading || record == NULL)
        return 0;
    WriteTime(file, record->time, 0, 0);
    WriteBytes(file, record->data, record->count);
    return file->failed ? 0 : 1;
}

static int TextRewind(SerialFileOps* self)
{
    TextFile* file = (TextFile*)self;
    if (file->fp == NULL)
        return 0;
    rewind(file->fp);
    Restart(file);
    return 1;
}

static TextFile* FromRich(SerialFileOpsEx* self)
{
    return (TextFile*)((char*)self - offsetof(TextFile, rich));
}

static int TextOpenEx(SerialFileOpsEx* self, const char* path)
{
    return OpenFile(FromRich(self), path);
}

static void TextCloseEx(SerialFileOpsEx* self)
{
    CloseFile(FromRich(self));
}

static int TextReadEx(SerialFileOpsEx* self, SerialRecordEx* record)
{
    TextFile* file = FromRich(self);
    /* Every field this plugin fills is in the first version of the record. */
    if (file->fp == NULL || !file->reading || record == NULL || record->size < sizeof(SerialRecordEx)
        || NextRecord(file) <= 0)
        return 0;
    record->time = file->record.ns;
    record->channel = (uint16_t)file->record.channel;
    record->kind = (uint8_t)file->record.kind;
    record->flags = 0;
    record->data = file->record.data;
    record->length = file->record.count;
    return 1;
}

static int TextWriteEx(SerialFileOpsEx* self, const SerialRecordEx* record)
{
    TextFile* file = FromRich(self);

    if (file->fp == NULL || file->reading || record == NULL || record->size < sizeof(SerialRecordEx))
        return 0;
    WriteTime(file, (double)record->time / 1e9, record->time, 1);
    if (record->channel != 0 && fprintf(file->fp, " @%u", (unsigned)record->channel) < 0)
        NoteWriteFailure(file);
    if (record->kind >= NAMED_KINDS && fprintf(file->fp, " kind-%u", (unsigned)record->kind) < 0)
        NoteWriteFailure(file);
    else if (record->kind != 0 && record->kind < NAMED_KINDS
        && fprintf(file->fp, " %s", KIND_NAMES[record->kind]) < 0)
        NoteWriteFailure(file);
    WriteBytes(file, record->data, record->data != NULL ? (size_t)record->length : 0);
    return file->failed ? 0 : 1;
}

static TextFile* NewTextFile(int reading, int isRich)
{
    TextFile* file = (TextFile*)calloc(1, sizeof *file);
    if (file == NULL)
        return NULL;
    file->ops.open = TextOpen;
    file->ops.close = TextClose;
    file->ops.read = TextRead;
    file->ops.write = TextWrite;
    file->ops.rewind = TextRewind;
    file->rich.size = sizeof file->rich;
    file->rich.open = TextOpenEx;
    file->rich.close = TextCloseEx;
    file->rich.read = TextReadEx;
    file->rich.write = TextWriteEx;
    file->reading = reading;
    file->isRich = isRich;
    return file;
}

static SerialFileOps* CreateImportFile(PluginWindow page)
{
    TextFile* file = NewTextFile(1, 0);
    (void)page;
    return file != NULL ? &file->ops : NULL;
}

static SerialFileOps* CreateExportFile(PluginWindow page)
{
    TextFile* file = NewTextFile(0, 0);
    (void)page;
    return file != NULL ? &file->ops : NULL;
}

static void FreeTextFile(TextFile* file)
{
    if (file->fp != NULL)
        fclose(file->fp);
    free(file->path);
    free(file->text);
    free(file->record.data);
    free(file->times);
    free(file);
}

static void DestroyFile(SerialFileOps* self)
{
    if (self != NULL)
        FreeTextFile((TextFile*)self);
}

static SerialFileOpsEx* CreateImportFileEx(PluginWindow page)
{
    TextFile* file = NewTextFile(1, 1);
    (void)page;
    return file != NULL ? &file->rich : NULL;
}

static SerialFileOpsEx* CreateExportFileEx(PluginWindow page)
{
    TextFile* file = NewTextFile(0, 1);
    (void)page;
    return file != NULL ? &file->rich : NULL;
}

static void DestroyFileEx(SerialFileOpsEx* self)
{
    if (self != NULL)
        FreeTextFile(FromRich(self));
}

static SerialPlugin g_plugin = {
    1,
    "Text File",
    "Recording as text: one record per line, the time in seconds then the data bytes in hex",
    0,
    PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT,
    NULL,
    NULL,
    CreateImportFile,
    DestroyFile,
    NULL,
    NULL,
    CreateExportFile,
    DestroyFile,
};

VELORIN_PLUGIN_EXPORT SerialPlugin* GetSerialPlugin(void)
{
    return &g_plugin;
}

static const SerialPluginEx g_pluginEx = {
    sizeof(SerialPluginEx),
    SERIAL_PLUGIN_EX_VERSION,
    CreateImportFileEx,
    DestroyFileEx,
    CreateExportFileEx,
    DestroyFileEx,
};

VELORIN_PLUGIN_EXPORT const SerialPluginEx* GetSerialPluginEx(void)
{
    return &g_pluginEx;
}

VELORIN_PLUGIN_EXPORT const char* GetSerialPluginError(void)
{
    return g_error;
}
