#pragma once
// Described properties: NEBPropertyInfo describes one property (name, display text, type,
// default, range or table of named values), NEBPropertyInfoImpl is the form that owns its texts
// and values, and NEBPropertyStorageEx is the storage that knows a table of descriptions: it
// converts every value it is given to the described type, refuses values outside the range or
// the table, and answers unset properties with their defaults.
//
// Description tables are built once per process (the owners guard the building) and are
// read-only afterwards; a storage keeps a pointer to its table, which must outlive it.
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/neb_export.h"
#include "platform/propertystorage.h"
#include "platform/variant.h"

namespace neb {

enum NEB_PROPERTY_CONTENT_TYPE : int32_t {
    // A plain value; int64 values are checked against the description's range.
    NEB_PROPERTY_CONTENT_DEFAULT = 0,
    // An int64 whose allowed values are the rows of the description's enum table.
    NEB_PROPERTY_CONTENT_ENUM = 4,
    // An interface value.
    NEB_PROPERTY_CONTENT_INTERFACE = 5,
};

// One row of an enum table. A table ends with a row whose name is null (value -1 by habit).
struct NEBEnumDescriptionEntry {
    int32_t value;
    const char* name;           // what SetProperty accepts as text, case-sensitive
    const wchar_t* displayName;  // for display; null in most tables
};

// The public description record.
struct NEB_API NEBPropertyInfo {
    NEBPropertyInfo();

    const wchar_t* name;         // the name used with SetProperty
    const wchar_t* description;  // display text
    NEB_VARIANT_TYPE type;
    NEB_PROPERTY_CONTENT_TYPE contentType;
    NEBVARIANT defaultValue;
    NEBVARIANT minValue;  // int64 and double properties only
    NEBVARIANT maxValue;
    bool access;  // user-facing tuning value; informational, no operation reads it
    const NEBEnumDescriptionEntry* enumTable;  // enum content only, else null
};

// A description that owns copies of its texts and values.
class NEB_API NEBPropertyInfoImpl : public NEBPropertyInfo {
public:
    // Empty texts, no type, empty values.
    NEBPropertyInfoImpl();
    // Copies the texts (null counts as empty) and the values (the caller keeps its own). The
    // default, minimum and maximum are converted to the described type; a value that does not
    // convert (an empty one included) takes the type's fallback: false, 0, 0.0 or an empty text
    // for the default, -2147483648 and 2147483647 for the range of int64 and double properties.
    // The default of an enum property that is not one of its rows becomes the first row's
    // value. Bool, text and interface properties, and enum properties, have no range.
    NEBPropertyInfoImpl(const wchar_t* name, const wchar_t* description, NEB_VARIANT_TYPE type,
                        NEB_PROPERTY_CONTENT_TYPE contentType, NEBVARIANT defaultValue,
                        NEBVARIANT minValue, NEBVARIANT maxValue, bool access,
                        const NEBEnumDescriptionEntry* enumTable);
    // The copy points its texts at its own copies.
    NEBPropertyInfoImpl(const NEBPropertyInfoImpl& other);
    NEBPropertyInfoImpl& operator=(const NEBPropertyInfoImpl& other);
    ~NEBPropertyInfoImpl();

private:
    void CopyFrom(const NEBPropertyInfo& other);

    neb_wstring m_name;
    neb_wstring m_description;
};

class NEB_API NEBPropertyStorageEx : public virtual NEBPropertyStorage {
public:
#ifdef NEB_BUILD_ENCODER
    // The encoder library exports the identifier and its text, so both are defined out of line.
    static NEBIID IID();
    static const NEBIIDChar s_iid[];
#else
    NEB_DECLARE_IID(NEBPropertyStorageEx)
#endif
#if defined(NEB_BUILD_ENCODER) && defined(NEB_BUILDING_CORE)
    // The encoder library exports both, and the class's virtual tables and VTT: the destructor,
    // defined out of line, is the class's key function, which places those tables in the library.
    NEBPropertyStorageEx();
    ~NEBPropertyStorageEx() override;
#endif

    virtual uint32_t GetPropertiesInfoCount() = 0;
    // The first description of that name in table order; NEB_NOT_FOUND when there is none.
    virtual NEB_ERROR GetPropertyInfo(const wchar_t* name, const NEBPropertyInfo** info) = 0;
    // The description at that position; NEB_INVALID_PARAM at or beyond the count.
    virtual NEB_ERROR GetPropertyInfo(uint32_t index, const NEBPropertyInfo** info) = 0;
    // Converts `value` to the described type into *out (initialised) and checks it against the
    // range or the table: NEB_NOT_FOUND without a description, NEB_INVALID_PARAM for a value
    // that does not convert or lies outside. *out keeps the converted value also when it lies
    // outside the range. The caller keeps ownership of `value`.
    virtual NEB_ERROR ValidateProperty(const wchar_t* name, NEBVARIANT value, NEBVARIANT* out) = 0;
};

// The storage of described properties. Leaves the reference counting to
// NEBPropertyStorageExImpl_T.
//
// Only described names can be set, and only with values that ValidateProperty accepts; the
// converted value is stored. A described name that is not stored reads its default but is not
// counted and not present for HasProperty; Clear brings every default back.
class NEB_API NEBPropertyStorageExImpl : public virtual NEBPropertyStorageEx {
public:
    using NEBPropertyStorage::GetProperty;
    using NEBPropertyStorage::SetProperty;

    NEBPropertyStorageExImpl();
    ~NEBPropertyStorageExImpl() override;

    // Refused values give ValidateProperty's code; nothing is stored and nobody is told.
    NEB_ERROR SetProperty(const wchar_t* name, NEBVARIANT value) override;
    // The stored value, else the description's default; NEB_NOT_FOUND for neither.
    NEB_ERROR GetProperty(const wchar_t* name, NEBVARIANT* value) override;
    bool HasProperty(const wchar_t* name) override;
    int32_t GetPropertyCount() override;
    NEB_ERROR Clear() override;
    // Copies stored values only, never defaults. A value the destination refuses as invalid is
    // left out and the copy goes on. Onto this same storage: NEB_OK, nothing changes.
    NEB_ERROR AddTo(NEBPropertyStorage* destination, bool overwrite, bool deep) override;
    NEB_ERROR CopyTo(NEBPropertyStorage* destination, bool deep) override;
    void RegisterListener(NEBPropertyStorageListener* listener) override;
    void UnregisterListener(NEBPropertyStorageListener* listener) override;

    uint32_t GetPropertiesInfoCount() override;
    NEB_ERROR GetPropertyInfo(const wchar_t* name, const NEBPropertyInfo** info) override;
    NEB_ERROR GetPropertyInfo(uint32_t index, const NEBPropertyInfo** info) override;
    NEB_ERROR ValidateProperty(const wchar_t* name, NEBVARIANT value, NEBVARIANT* out) override;

    // Keeps the table by pointer (it must outlive the storage), replacing an earlier one.
    virtual NEB_ERROR RegisterProperties(NEBPropertyInfoImpl* table, uint32_t count);
    // Hook for derived classes to react to their own property changes; runs before the
    // listeners are told. Does nothing here.
    virtual void OnPropertyChanged(const wchar_t* name);
    virtual void NotifyListeners(const wchar_t* name);

private:
    NEBPropertyInfoImpl* m_infos = nullptr;
    uint32_t m_infoCount = 0;
    NEBPropertyValues m_values;
};

// Makes Base (a NEBInterfaceImpl<T>) a storage of described properties.
template <class Base>
class NEBPropertyStorageExImpl_T : public Base, public NEBPropertyStorageExImpl {
public:
    NEBPropertyStorageExImpl_T() {}
    ~NEBPropertyStorageExImpl_T() override {}

    // Base's identifiers first, then "NEBPropertyStorage" and "NEBPropertyStorageEx".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        const NEB_ERROR err = Base::QueryInterface(iid, out);
        if (err != NEB_NO_INTERFACE) return err;
        if (nebIIDEqual(iid, NEBPropertyStorage::IID()))
            return this->QueryInterfaceAs(static_cast<NEBPropertyStorage*>(this), out);
        if (nebIIDEqual(iid, NEBPropertyStorageEx::IID()))
            return this->QueryInterfaceAs(static_cast<NEBPropertyStorageEx*>(this), out);
        return NEB_NO_INTERFACE;
    }
};

}  // namespace neb
