/*
 * Velorin plugin boundary.
 *
 * Everything here is plain C so that plugin libraries can be written in C or C++ and built
 * apart from the program. The record layout and the function tables are fixed byte for byte;
 * the static assertions at the end keep them so.
 *
 * 64-bit layout of SerialPlugin (LP64, 96 bytes):
 *   0 version (int32)      4 padding            8 name              16 description
 *  24 reserved (int32)    28 flags (uint32)    32 createImportPage  40 destroyImportPage
 *  48 createImportFile    56 destroyImportFile 64 createExportPage  72 destroyExportPage
 *  80 createExportFile    88 destroyExportFile
 */
#ifndef VELORIN_SERIALPLUGIN_H
#define VELORIN_SERIALPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One time-stamped chunk of serial data. */
typedef struct SerialRecord {
    double time; /* seconds from the start of the recording */
    unsigned char count; /* valid bytes in data, 0..255; 0 marks the end of a recording */
    unsigned char unused; /* never read or written */
    unsigned char data[256]; /* only the first count bytes mean anything */
} SerialRecord;

typedef struct SerialFileOps SerialFileOps;

/* The five functions of every record file. Each receives the address of its own table first. */
struct SerialFileOps {
    int (*open)(SerialFileOps* self, const char* path);
    void (*close)(SerialFileOps* self);
    int (*read)(SerialFileOps* self, SerialRecord* record);
    int (*write)(SerialFileOps* self, const SerialRecord* record);
    int (*rewind)(SerialFileOps* self);
};

/* An options page window: a QWidget* when the plugin has one, opaque to plugins without pages. */
typedef void* PluginWindow;

#define PLUGIN_CAN_IMPORT 1u
#define PLUGIN_CAN_EXPORT 2u

typedef struct SerialPlugin {
    int32_t version;
    const char* name;
    const char* description; /* may be null */
    int32_t reserved;
    uint32_t flags; /* PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT */
    PluginWindow (*createImportPage)(PluginWindow parent);
    void (*destroyImportPage)(PluginWindow page);
    SerialFileOps* (*createImportFile)(PluginWindow page);
    void (*destroyImportFile)(SerialFileOps* file);
    PluginWindow (*createExportPage)(PluginWindow parent);
    void (*destroyExportPage)(PluginWindow page);
    SerialFileOps* (*createExportFile)(PluginWindow page);
    void (*destroyExportFile)(SerialFileOps* file);
} SerialPlugin;

/* Every plugin library exports this function under exactly this name. */
typedef SerialPlugin* (*GetSerialPluginFunc)(void);

/* Optional, exported as "GetSerialPluginError": after a failed open the host shows this text
 * (when not null or empty) under its own message, so a user learns why. */
typedef const char* (*GetSerialPluginErrorFunc)(void);

#if defined(__GNUC__)
#define VELORIN_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VELORIN_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
}
#define VELORIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define VELORIN_MEMBER_SIZE(type, member) sizeof(type::member)
#else
#define VELORIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define VELORIN_MEMBER_SIZE(type, member) sizeof(((type*)0)->member)
#endif

VELORIN_STATIC_ASSERT(offsetof(SerialRecord, time) == 0, "SerialRecord.time at 0");
VELORIN_STATIC_ASSERT(offsetof(SerialRecord, count) == 8, "SerialRecord.count at 8");
VELORIN_STATIC_ASSERT(offsetof(SerialRecord, data) == 10, "SerialRecord.data at 10");
VELORIN_STATIC_ASSERT(VELORIN_MEMBER_SIZE(SerialRecord, data) == 256, "SerialRecord.data holds 256 bytes");
VELORIN_STATIC_ASSERT(offsetof(SerialFileOps, rewind) == 4 * sizeof(void*), "five function slots");

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VELORIN_STATIC_ASSERT(offsetof(SerialPlugin, name) == 8, "64-bit descriptor: name at 8");
VELORIN_STATIC_ASSERT(offsetof(SerialPlugin, reserved) == 24, "64-bit descriptor: reserved at 24");
VELORIN_STATIC_ASSERT(offsetof(SerialPlugin, flags) == 28, "64-bit descriptor: flags at 28");
VELORIN_STATIC_ASSERT(offsetof(SerialPlugin, createImportPage) == 32, "64-bit descriptor: functions at 32");
VELORIN_STATIC_ASSERT(
    offsetof(SerialPlugin, destroyExportFile) == 88, "64-bit descriptor: last function at 88");
VELORIN_STATIC_ASSERT(sizeof(SerialPlugin) == 96, "64-bit descriptor is 96 bytes");
#else
VELORIN_STATIC_ASSERT(offsetof(SerialPlugin, flags) == 16, "32-bit descriptor: flags at 16");
VELORIN_STATIC_ASSERT(sizeof(SerialPlugin) == 52, "32-bit descriptor is 52 bytes");
#endif

#undef VELORIN_STATIC_ASSERT

#endif
