#pragma once

#include <velorin/serialplugin.h>

// The built-in raw data plugin's descriptor. Each wizard makes its own and lists it first. It
// imports with a byte-rate page (CRawDataPage) and exports without an options page; both
// directions use CRawDataFile.
class CRawDataPlugin : public SerialPlugin {
public:
    CRawDataPlugin();
    virtual ~CRawDataPlugin() = default;

    SerialPlugin* Descriptor() { return this; }
};
