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

/*
 * The richer record interface, optional. A plugin that exports "GetSerialPluginEx" beside
 * GetSerialPlugin has its file objects made through the functions of that descriptor, and its
 * records carry a time in nanoseconds, a channel, a kind and a payload of any length. The names,
 * flags and options pages stay those of SerialPlugin. A host that does not know this interface
 * uses the five functions above, so a plugin that offers both works with every host.
 *
 * Each of the three structures starts with its size as its maker built it. Later versions only
 * append fields: whoever reads a structure reads a field only when the size says it is there.
 */

/* Record kinds; the payload of each is given in docs/plugins.md. */
#define SERIAL_KIND_DATA 0u /* the bytes that arrived, or are to be sent */
#define SERIAL_KIND_LINE_STATE 1u /* uint32 modem lines, little-endian */
#define SERIAL_KIND_BREAK 2u
#define SERIAL_KIND_FRAMING_ERROR 3u
#define SERIAL_KIND_PARITY_ERROR 4u
#define SERIAL_KIND_OVERRUN 5u /* optionally uint64: how many bytes were lost */
#define SERIAL_KIND_SETTINGS 6u /* the line settings from here on, 8 bytes */
#define SERIAL_KIND_MARKER 7u /* UTF-8 text */

typedef struct SerialRecordEx {
    uint32_t size; /* sizeof(SerialRecordEx) of the side that made the record */
    uint16_t channel; /* which port or direction; 0 for a recording of one port */
    uint8_t kind; /* SERIAL_KIND_... */
    uint8_t flags; /* 0 */
    int64_t time; /* nanoseconds from the start of the recording */
    const unsigned char* data; /* the payload; may be null when length is 0 */
    uint64_t length; /* bytes of payload */
} SerialRecordEx;

typedef struct SerialFileOpsEx SerialFileOpsEx;

/* A richer file object: as SerialFileOps, each function given the table's own address first. */
struct SerialFileOpsEx {
    uint32_t size; /* sizeof(SerialFileOpsEx) the plugin was built with */
    uint32_t reserved; /* 0 */
    int (*open)(SerialFileOpsEx* self, const char* path);
    void (*close)(SerialFileOpsEx* self);
    /* Import: fill time, channel, kind, flags, data and length; data stays valid until the next
     * call on this object. The host sets size before each call. */
    int (*read)(SerialFileOpsEx* self, SerialRecordEx* record);
    /* Export: the record and its payload are valid during the call only. */
    int (*write)(SerialFileOpsEx* self, const SerialRecordEx* record);
};

#define SERIAL_PLUGIN_EX_VERSION 1u

typedef struct SerialPluginEx {
    uint32_t size; /* sizeof(SerialPluginEx) the plugin was built with */
    uint32_t version; /* SERIAL_PLUGIN_EX_VERSION */
    SerialFileOpsEx* (*createImportFile)(PluginWindow page); /* may be null: the five functions */
    void (*destroyImportFile)(SerialFileOpsEx* file);
    SerialFileOpsEx* (*createExportFile)(PluginWindow page); /* may be null, as above */
    void (*destroyExportFile)(SerialFileOpsEx* file);
} SerialPluginEx;

/* Exported under exactly the name "GetSerialPluginEx"; returns null when the plugin does not
 * offer the richer interface after all. */
typedef const SerialPluginEx* (*GetSerialPluginExFunc)(void);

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

VELORIN_STATIC_ASSERT(offsetof(SerialRecordEx, time) == 8, "SerialRecordEx.time at 8");
VELORIN_STATIC_ASSERT(offsetof(SerialFileOpsEx, open) == 8, "SerialFileOpsEx functions at 8");
VELORIN_STATIC_ASSERT(offsetof(SerialPluginEx, createImportFile) == 8, "SerialPluginEx functions at 8");

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VELORIN_STATIC_ASSERT(sizeof(SerialRecordEx) == 32, "64-bit SerialRecordEx is 32 bytes");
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
