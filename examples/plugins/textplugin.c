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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MAX_LINE = 4096, MAX_INTEGER_DIGITS = 15, MAX_RECORD_BYTES = 255 };
/* Times from here on would need more than MAX_INTEGER_DIGITS digits when written. */
static const double MAX_TIME = 1.0e15;

typedef struct TextFile {
    SerialFileOps ops; /* first member: the table's address is the object's address */
    FILE* fp;
    int reading;
    int failed; /* a write failed; reported once at close */
    int writeErrno; /* why the first write failed */
    unsigned long line;
    int haveTime; /* a record was read since the start: lastTime holds its time */
    double lastTime;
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

/* Reads one line without its newline into buffer (MAX_LINE bytes). Returns the length, -1 at the
 * end of the file, or MAX_LINE when the line is longer than the buffer: the rest of it is left
 * unread, since such a line refuses the whole file. */
static int ReadLine(FILE* fp, char* buffer)
{
    size_t length = 0;
    int c = getc(fp);
    if (c == EOF)
        return -1;
    while (c != EOF && c != '\n') {
        if (length == MAX_LINE)
            return MAX_LINE;
        buffer[length++] = (char)c;
        c = getc(fp);
    }
    return (int)length;
}

/* Parses "[-]digits[.digits]" or "[-].digits". */
static const char* ParseTime(const char* p, const char* end, double* time, const char** reason)
{
    int negative = 0;
    int integerDigits = 0;
    int fractionDigits = 0;
    double integer = 0.0;
    double fraction = 0.0;
    double scale = 1.0;
    double value;

    if (p < end && *p == '-') {
        negative = 1;
        ++p;
    }
    while (p < end && *p >= '0' && *p <= '9') {
        integer = integer * 10.0 + (*p - '0');
        ++integerDigits;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            /* Digits past the ninth are below a nanosecond and only add rounding noise. */
            if (fractionDigits < 9) {
                fraction = fraction * 10.0 + (*p - '0');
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
    *time = negative ? -value : value;
    return p;
}

static LineKind ParseLine(
    const char* text, int length, SerialRecord* record, const char** reason, char* detail, size_t detailSize)
{
    const char* p = text;
    const char* end = text + length;
    double time;
    int count = 0;

    if (length >= MAX_LINE) {
        *reason = "the line is too long";
        return LINE_BAD;
    }
    while (p < end && IsBlank((unsigned char)*p))
        ++p;
    if (p == end || *p == '#')
        return LINE_SKIP;

    p = ParseTime(p, end, &time, reason);
    if (p == NULL)
        return LINE_BAD;

    for (;;) {
        int high, low;
        while (p < end && IsBlank((unsigned char)*p))
            ++p;
        if (p == end)
            break;
        high = HexValue((unsigned char)p[0]);
        low = end - p >= 2 ? HexValue((unsigned char)p[1]) : -1;
        if (high < 0 || low < 0 || (end - p > 2 && !IsBlank((unsigned char)p[2]))) {
            snprintf(detail, detailSize, "data byte %d is not two hex digits", count + 1);
            *reason = detail;
            return LINE_BAD;
        }
        if (count == MAX_RECORD_BYTES) {
            *reason = "more than 255 data bytes on one line";
            return LINE_BAD;
        }
        record->data[count++] = (unsigned char)(high * 16 + low);
        p += 2;
    }
    record->time = time;
    record->count = (unsigned char)count;
    return LINE_RECORD;
}

/* Reads lines up to the next record. Returns 1 with a record, 0 at the end, -1 on a bad line. */
static int NextRecord(TextFile* file, SerialRecord* record)
{
    static char buffer[MAX_LINE];
    char detail[64];
    const char* reason = NULL;
    int length;

    while ((length = ReadLine(file->fp, buffer)) >= 0) {
        const char* text = buffer;
        ++file->line;
        /* Some editors start a UTF-8 file with a byte order mark. */
        if (file->line == 1 && length >= 3 && memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
        switch (ParseLine(text, length, record, &reason, detail, sizeof detail)) {
        case LINE_RECORD:
            /* A recording runs forwards from 0; a host would take a time before 0 or before the
             * one above for one a whole clock cycle later. */
            if (record->time < 0.0) {
                ReportError(file, file->line, "the time is before the start of the recording");
                return -1;
            }
            if (file->haveTime && record->time < file->lastTime) {
                snprintf(detail, sizeof detail, "the time goes back from the line before");
                ReportError(file, file->line, detail);
                return -1;
            }
            file->haveTime = 1;
            file->lastTime = record->time;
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

static int TextOpen(SerialFileOps* self, const char* path)
{
    TextFile* file = (TextFile*)self;
    SerialRecord scratch;
    int result;

    g_error[0] = '\0';
    free(file->path);
    file->path = strdup(path != NULL ? path : "");
    if (file->path == NULL)
        return 0;
    if (file->fp != NULL)
        fclose(file->fp);
    file->line = 0;
    file->haveTime = 0;
    file->failed = 0;
    file->writeErrno = 0;
    file->fp = OpenStream(file);
    if (file->fp == NULL)
        return 0;
    if (!file->reading) {
        fputs("# Velorin text recording: time in seconds, then the data bytes in hex\n", file->fp);
        return 1;
    }

    /* Check every line first; the reads that follow then deliver the whole file. */
    while ((result = NextRecord(file, &scratch)) > 0) { }
    if (result < 0) {
        fclose(file->fp);
        file->fp = NULL;
        return 0;
    }
    rewind(file->fp);
    file->line = 0;
    file->haveTime = 0;
    return 1;
}

static void TextClose(SerialFileOps* self)
{
    TextFile* file = (TextFile*)self;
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

static int TextRead(SerialFileOps* self, SerialRecord* record)
{
    TextFile* file = (TextFile*)self;
    if (file->fp == NULL || !file->reading || record == NULL)
        return 0;
    return NextRecord(file, record) > 0;
}

static int TextWrite(SerialFileOps* self, const SerialRecord* record)
{
    TextFile* file = (TextFile*)self;
    double seconds;
    int i;

    if (file->fp == NULL || file->reading || record == NULL)
        return 0;
    seconds = isfinite(record->time) ? record->time : 0.0;
    if (fabs(seconds) < 9.0e12) {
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
    for (i = 0; i < record->count; ++i) {
        if (fprintf(file->fp, " %02X", record->data[i]) < 0)
            NoteWriteFailure(file);
    }
    if (putc('\n', file->fp) == EOF)
        NoteWriteFailure(file);
    return file->failed ? 0 : 1;
}

static int TextRewind(SerialFileOps* self)
{
    TextFile* file = (TextFile*)self;
    if (file->fp == NULL)
        return 0;
    rewind(file->fp);
    file->line = 0;
    file->haveTime = 0;
    return 1;
}

static SerialFileOps* NewTextFile(int reading)
{
    TextFile* file = (TextFile*)calloc(1, sizeof *file);
    if (file == NULL)
        return NULL;
    file->ops.open = TextOpen;
    file->ops.close = TextClose;
    file->ops.read = TextRead;
    file->ops.write = TextWrite;
    file->ops.rewind = TextRewind;
    file->reading = reading;
    return &file->ops;
}

static SerialFileOps* CreateImportFile(PluginWindow page)
{
    (void)page;
    return NewTextFile(1);
}

static SerialFileOps* CreateExportFile(PluginWindow page)
{
    (void)page;
    return NewTextFile(0);
}

static void DestroyFile(SerialFileOps* self)
{
    TextFile* file = (TextFile*)self;
    if (file == NULL)
        return;
    if (file->fp != NULL)
        fclose(file->fp);
    free(file->path);
    free(file);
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

VELORIN_PLUGIN_EXPORT const char* GetSerialPluginError(void)
{
    return g_error;
}
