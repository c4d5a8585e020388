/*
 * A plugin library for the discovery and wizard tests, built in several variants. Its filter name
 * is its own file name, so a test that copies it under many names can tell the copies apart.
 *
 *   FIXTURE_FLAGS            the direction bits offered
 *   FIXTURE_NO_ENTRY         no GetSerialPlugin at all
 *   FIXTURE_NULL_DESCRIPTOR  GetSerialPlugin returns null
 *   FIXTURE_NULL_FILE        the create-file functions return null; a destroy-page function that
 *                            must be handed the wizard's placeholder page
 *   FIXTURE_CRASH            GetSerialPlugin dies of SIGSEGV
 *   FIXTURE_HANG             GetSerialPlugin never returns
 */
#define _GNU_SOURCE
#include <velorin/serialplugin.h>

#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#ifndef FIXTURE_FLAGS
#define FIXTURE_FLAGS 3
#endif

#ifndef FIXTURE_NO_ENTRY

static char g_name[256];

#ifdef FIXTURE_NULL_FILE
static SerialFileOps* NoFile(PluginWindow page)
{
    (void)page;
    return NULL;
}

static void KeepPage(PluginWindow page)
{
    (void)page;
}
#define CREATE_FILE NoFile
#define DESTROY_PAGE KeepPage
#else
#define CREATE_FILE NULL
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
    CREATE_FILE,
    NULL,
    NULL,
    DESTROY_PAGE,
    CREATE_FILE,
    NULL,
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

#else

VELORIN_PLUGIN_EXPORT int NotAPlugin(void)
{
    return 0;
}

#endif
