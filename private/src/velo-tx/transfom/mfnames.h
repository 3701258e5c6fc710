#pragma once
// The name tables of the media dumps, filled by static initialisation: attribute keys (137
// rows), media types and subtypes (63 rows) and transform event types (5 rows).
#include <mfapi.h>
#include <mfobjects.h>

#include <cstddef>

struct NameRow {
    GUID guid;
    const wchar_t* name;
};

struct EventNameRow {
    MediaEventType type;
    const wchar_t* name;
};

extern const NameRow kAttributeNames[];
extern const size_t kAttributeNameCount;
extern const NameRow kTypeNames[];
extern const size_t kTypeNameCount;
extern const EventNameRow kEventNames[];
extern const size_t kEventNameCount;
