#pragma once
// The encoder's property table: 31 descriptions, one setter per property and the two driver
// records the setters fill (the create record, sent once when the driver encoder is created, and
// the config record, sent at start and at every configuration update), with the pacing limit
// shared with the driver encoder. Setters check nothing: the encoder validates group, usage and
// range before it stores a value, then calls the setter. Besides copying values into record
// fields, three rules rewrite other descriptions' defaults and ranges in place: the level rule
// (from the display's size and frame rate), the VBV rule (from the bitrate) and the usage rule.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jxd_records.h"
#include "platform/propertyinfo.h"
#include "platform/variant.h"

class PropertySet {
public:
    // What may set a property and when.
    enum Group : int32_t {
        kGroupCapability = 1,  // never settable
        kGroupReadOnly = 2,    // unused; treated as a capability
        kGroupStatic = 3,      // only before the driver encoder exists
        kGroupDynamic = 4,     // only while display and driver encoder exist
        kGroupAnyTime = 5,
    };
    // Usage mask bits.
    enum Usage : int32_t { kUsageGeneric = 1, kUsageWirelessDisplay = 2, kUsageLowLatency = 4 };

    struct CustomParams {
        int64_t waitFrameMax = 0;  // milliseconds a query waits for output at most
    };

    typedef std::function<void(PropertySet&, neb::NEBVariant, bool applyingDefaults)> Setter;

    struct Entry {
        Setter setter;
        int32_t group;
        int32_t usageMask;
        size_t index;  // position in the table
    };

    static constexpr uint32_t kPropertyCount = 31;

    // Builds the table and the records, then applies every default.
    PropertySet();
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    // The setter of `name` with `value`; nothing for a name outside the table.
    void InvokeSetter(const wchar_t* name, const neb::NEBVariant& value, bool applyingDefaults);
    // The entry or description of `name`; null for a name outside the table.
    const Entry* FindEntry(const wchar_t* name) const;
    neb::NEBPropertyInfoImpl* FindInfo(const wchar_t* name);
    // True when the entry's usage mask holds the bit of the create record's usage.
    bool IsForCurrentUsage(const wchar_t* name) const;
    // The mask bit of the create record's usage (1 for an unknown value).
    int32_t CurrentUsageBit() const;

    // The table, registered by pointer with the encoder's storage: never resized after
    // construction, since the rules rewrite its defaults and ranges in place.
    neb::NEBPropertyInfoImpl* Infos() { return m_infos.data(); }
    uint32_t InfoCount() const { return static_cast<uint32_t>(m_infos.size()); }

    JXD_CREATE_INPUT& CreateInput() { return m_createInput; }
    JXD_CONFIG_INPUT& ConfigInput() { return m_configInput; }
    JXD_CONFIG& Config() { return m_config; }
    const std::shared_ptr<CustomParams>& GetCustomParams() const { return m_customParams; }

private:
    struct Row;
    void Add(const Row& row);
    void SetDescription(const wchar_t* name, const int64_t* defaultValue, const int64_t* minValue,
                        const int64_t* maxValue);
    uint64_t Macroblocks() const;
    void LevelRule();
    void VbvRule();
    void UsageRule(int64_t value);

    std::vector<neb::NEBPropertyInfoImpl> m_infos;
    std::map<std::wstring, Entry> m_entries;
    JXD_CREATE_INPUT m_createInput;
    JXD_CONFIG_INPUT m_configInput;
    JXD_CONFIG m_config;
    std::shared_ptr<CustomParams> m_customParams;
};

// Calls the setter of each description in [begin, end), in order, with a copy of its current
// default (as the rules may have rewritten it by then) and applyingDefaults = true.
void ApplyDefaults(neb::NEBPropertyInfoImpl* begin, neb::NEBPropertyInfoImpl* end, PropertySet& set);
