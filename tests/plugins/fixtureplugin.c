/*
 * A plugin library for the discovery, wizard and companion tests, built in several variants. Its
 * filter name is its own file name, so a test that copies it under many names can tell the copies
 * apart.
 *
 *   FIXTURE_FLAGS            the direction bits offered
 *   FIXTURE_NO_ENTRY         no GetSerialPlugin at all
 *   FIXTURE_NULL_DESCRIPTOR  GetSerialPlugin returns null
 *   FIXTURE_NULL_FILE        the create-file functions return null; a destroy-page function that
 *                            must be handed the wizard's placeholder page
 *   FIXTURE_NO_CREATE_FILE   offers both directions but has no create-file functions
 *   FIXTURE_CRASH            GetSerialPlugin dies of SIGSEGV
 *   FIXTURE_HANG             GetSerialPlugin never returns
 *
 * The file object of the other variants reads any file as records of up to 10 bytes, 0.1 s
 * apart, and writes the data bytes of the records it is given. What goes wrong is chosen by the
 * name of the file it opens (an export's temporary carries the target's name): a name containing
 * "crash-open", "crash-read", "crash-write" or "crash-close" dies of SIGSEGV in that function,
 * "hang-..." never returns from it, "overflow-..." writes far past a small buffer, and
 * "refuse-write" refuses the second record. "fail-close" closes with an error, said through
 * GetSerialPluginError. The environment variable VELORIN_FIXTURE_MISSING=open, read, write or
 * close leaves that slot of the file table empty.
 */
#define _GNU_SOURCE
#include <velorin/serialplugin.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef FIXTURE_FLAGS
#define FIXTURE_FLAGS 3
#endif

#ifndef FIXTURE_NO_ENTRY

static char g_name[256];
static char g_error[256];

enum { STEP_OPEN, STEP_READ, STEP_WRITE, STEP_CLOSE, STEP_COUNT };
static const char* const STEP_NAMES[STEP_COUNT] = { "open", "read", "write", "close" };

typedef struct FixtureFile {
    SerialFileOps ops;
    FILE* fp;
    int reading;
    int written;
    char mode[64];
    double time;
} FixtureFile;

/* Does what the file name asks for at this step. */
static void Misbehave(const FixtureFile* file, int step)
{
    char wanted[32];
    snprintf(wanted, sizeof wanted, "crash-%s", STEP_NAMES[step]);
    if (strstr(file->mode, wanted) != NULL)
        raise(SIGSEGV);
    snprintf(wanted, sizeof wanted, "hang-%s", STEP_NAMES[step]);
    if (strstr(file->mode, wanted) != NULL) {
        for (;;)
            pause();
    }
    snprintf(wanted, sizeof wanted, "overflow-%s", STEP_NAMES[step]);
    if (strstr(file->mode, wanted) != NULL) {
        /* The text plugin's old fault: a length that grew past what an int holds. */
        volatile size_t length = (size_t)1 << 40;
        char* small = (char*)malloc(16);
        memset(small, 'x', length);
        free(small);
    }
}

static int FixtureOpen(SerialFileOps* self, const char* path)
{
    FixtureFile* file = (FixtureFile*)self;
    const char* slash = strrchr(path, '/');
    snprintf(file->mode, sizeof file->mode, "%s", slash != NULL ? slash + 1 : path);
    g_error[0] = '\0';
    Misbehave(file, STEP_OPEN);
    file->fp = fopen(path, file->reading ? "rb" : "wb");
    if (file->fp == NULL) {
        snprintf(g_error, sizeof g_error, "fixture cannot open %s", path);
        return 0;
    }
    file->time = 0.0;
    return 1;
}

static void FixtureClose(SerialFileOps* self)
{
    FixtureFile* file = (FixtureFile*)self;
    Misbehave(file, STEP_CLOSE);
    if (file->fp != NULL)
        fclose(file->fp);
    file->fp = NULL;
    if (strstr(file->mode, "fail-close") != NULL)
        snprintf(g_error, sizeof g_error, "fixture could not close the file");
}

static int FixtureRead(SerialFileOps* self, SerialRecord* record)
{
    FixtureFile* file = (FixtureFile*)self;
    size_t got;
    Misbehave(file, STEP_READ);
    if (file->fp == NULL)
        return 0;
    got = fread(record->data, 1, 10, file->fp);
    if (got == 0)
        return 0;
    record->count = (unsigned char)got;
    record->time = file->time;
    file->time += 0.1;
    return 1;
}

static int FixtureWrite(SerialFileOps* self, const SerialRecord* record)
{
    FixtureFile* file = (FixtureFile*)self;
    Misbehave(file, STEP_WRITE);
    if (file->fp == NULL)
        return 0;
    if (++file->written == 2 && strstr(file->mode, "refuse-write") != NULL) {
        snprintf(g_error, sizeof g_error, "fixture refused record 2");
        return 0;
    }
    return fwrite(record->data, 1, record->count, file->fp) == record->count;
}

static int FixtureRewind(SerialFileOps* self)
{
    (void)self;
    return 0;
}

static SerialFileOps* NewFile(int reading)
{
    FixtureFile* file = (FixtureFile*)calloc(1, sizeof *file);
    const char* missing = getenv("VELORIN_FIXTURE_MISSING");
    if (file == NULL)
        return NULL;
    file->reading = reading;
    file->ops.open = FixtureOpen;
    file->ops.close = FixtureClose;
    file->ops.read = FixtureRead;
    file->ops.write = FixtureWrite;
    file->ops.rewind = FixtureRewind;
    if (missing != NULL && strcmp(missing, "open") == 0)
        file->ops.open = NULL;
    if (missing != NULL && strcmp(missing, "read") == 0)
        file->ops.read = NULL;
    if (missing != NULL && strcmp(missing, "write") == 0)
        file->ops.write = NULL;
    if (missing != NULL && strcmp(missing, "close") == 0)
        file->ops.close = NULL;
    return &file->ops;
}

__attribute__((unused)) static SerialFileOps* NewImportFile(PluginWindow page)
{
    (void)page;
    return NewFile(1);
}

__attribute__((unused)) static SerialFileOps* NewExportFile(PluginWindow page)
{
    (void)page;
    return NewFile(0);
}

static void DestroyFile(SerialFileOps* self)
{
    FixtureFile* file = (FixtureFile*)self;
    if (file == NULL)
        return;
    if (file->fp != NULL)
        fclose(file->fp);
    free(file);
}

#if defined(FIXTURE_NULL_FILE)
static SerialFileOps* NoFile(PluginWindow page)
{
    (void)page;
    return NULL;
}

static void KeepPage(PluginWindow page)
{
    (void)page;
}
#define CREATE_IMPORT_FILE NoFile
#define CREATE_EXPORT_FILE NoFile
#define DESTROY_PAGE KeepPage
#elif defined(FIXTURE_NO_CREATE_FILE)
#define CREATE_IMPORT_FILE NULL
#define CREATE_EXPORT_FILE NULL
#define DESTROY_PAGE NULL
#else
#define CREATE_IMPORT_FILE NewImportFile
#define CREATE_EXPORT_FILE NewExportFile
#define DESTROY_PAGE NULL
#endif

static SerialPlugin g_plugin = {
    7,
    g_name,
    NULL,
    -1,
    FIXTURE_FLAGS,
    NULL,
    DESTROY_PAGE,
    CREATE_IMPORT_FILE,
    DestroyFile,
    NULL,
    DESTROY_PAGE,
    CREATE_EXPORT_FILE,
    DestroyFile,
};

VELORIN_PLUGIN_EXPORT SerialPlugin* GetSerialPlugin(void)
{
    Dl_info info;
    const char* slash;
#ifdef FIXTURE_CRASH
    raise(SIGSEGV);
#endif
#ifdef FIXTURE_HANG
    for (;;)
        pause();
#endif
    if (dladdr((void*)&g_plugin, &info) == 0 || info.dli_fname == NULL)
        return NULL;
    slash = strrchr(info.dli_fname, '/');
    strncpy(g_name, slash != NULL ? slash + 1 : info.dli_fname, sizeof g_name - 1);
#ifdef FIXTURE_NULL_DESCRIPTOR
    return NULL;
#else
    return &g_plugin;
#endif
}

VELORIN_PLUGIN_EXPORT const char* GetSerialPluginError(void)
{
    return g_error;
}

#else

VELORIN_PLUGIN_EXPORT int NotAPlugin(void)
{
    return 0;
}

#endif
