/*
 * Holds property values that have been cast to a declared type and checked against a declared
 * range. A table of descriptions, handed over through RegisterProperties, drives everything:
 * SetProperty looks the name up in it, casts the value, checks the range, stores the result and
 * then tells the hook and the listeners. GetProperty prefers the stored value and falls back on
 * the description's default. The descriptions cast their default and bounds when they are built,
 * and own copies of their texts, so later lookups can hand out plain pointers into the table.
 */
#include "platform/propertyinfo.h"

#include <crtdbg.h>

#include <cmath>
#include <cstring>
#include <cwchar>

#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t kScope[] = L"NEBPropertyStorageExImpl";

// Relies on the order of the enumerators: a type placed between these two counts as described
// without any change here.
bool IsDescribedType(NEB_VARIANT_TYPE type) {
    return type >= NEB_VARIANT_BOOL && type <= NEB_VARIANT_INTERFACE;
}

// The content type matters only together with int64; a text property marked as an enum is cast
// like any other text.
bool IsEnum(const NEBPropertyInfo& info) {
    return info.type == NEB_VARIANT_INT64 && info.contentType == NEB_PROPERTY_CONTENT_ENUM;
}

// Rows are read up to the one with a null name.
NEB_ERROR CastEnum(const NEBEnumDescriptionEntry* table, const NEBVARIANT& value, NEBVARIANT* out) {
    // Without a table no value can be matched, so each one is refused.
    if (!table) return NEB_INVALID_PARAM;
    NEBVariant number;
    // The numeric reading comes first. With rows low=1 and high=2, a 2 gives 2, while text that
    // does not convert to a number goes on to the name search below.
    if (NEBVariantChangeType(&number, &value, NEB_VARIANT_INT64) == NEB_OK) {
        for (const NEBEnumDescriptionEntry* row = table; row->name; ++row)
            if (static_cast<int64_t>(row->value) == number.int64Val)
                return NEBVariantAssignInt64(out, row->value);
        // A value that reads as a number but equals no row ends here; it is not tried as a name.
        return NEB_INVALID_PARAM;
    }
    // Not a number: a row's name, case-sensitive.
    NEBVariant text;
    const NEB_ERROR err = NEBVariantChangeType(&text, &value, NEB_VARIANT_STRING);
    if (err != NEB_OK) return err;
    // The result is the row's number, not its name, so an enum is stored as int64 whichever way it
    // was given. Of two rows with the same name the first wins.
    for (const NEBEnumDescriptionEntry* row = table; row->name; ++row)
        if (std::strcmp(row->name, text.stringVal) == 0) return NEBVariantAssignInt64(out, row->value);
    return NEB_INVALID_PARAM;
}

// Converts `value` to the described type into *out; a failure leaves *out as it was.
NEB_ERROR CastValue(const NEBPropertyInfo& info, const NEBVARIANT& value, NEBVARIANT* out) {
    if (!IsDescribedType(info.type)) return NEB_INVALID_PARAM;
    if (IsEnum(info)) return CastEnum(info.enumTable, value, out);
    return NEBVariantChangeType(out, &value, info.type);
}

// The cast error is not passed on: the caller gets a copy of the fallback instead, and the
// fallback itself is not cast.
void CastOrFallback(const NEBPropertyInfo& info, const NEBVARIANT& value,
                    const NEBVariant& fallback, NEBVARIANT* out) {
    if (CastValue(info, value, out) != NEB_OK) NEBVariantCheckResult(NEBVariantCopy(out, &fallback));
}

// What a description's default becomes when the given one does not convert.
NEBVariant DefaultFallback(const NEBPropertyInfo& info) {
    // Stays empty unless a case below fills it. An enum takes its first row, so rows with 3 and 5
    // fall back on 3.
    NEBVariant fallback;
    switch (info.type) {
    case NEB_VARIANT_BOOL:
        fallback = NEBVariant(false);
        break;
    case NEB_VARIANT_INT64:
        // An enum description without a table has no value to fall back on and stays empty.
        if (!IsEnum(info))
            fallback = NEBVariant(int64_t{0});
        else if (info.enumTable)
            fallback = NEBVariant(int64_t{info.enumTable[0].value});
        break;
    case NEB_VARIANT_DOUBLE:
        fallback = NEBVariant(0.0);
        break;
    case NEB_VARIANT_STRING:
        NEBVariantCheckResult(NEBVariantAssignString(&fallback, ""));
        break;
    default:  // wide text and interface
        fallback = NEBVariant(L"");
        break;
    }
    return fallback;
}

// Fills default, minimum and maximum of a new description from the given values.
void FillValues(NEBPropertyInfo& info, const NEBVARIANT& defaultValue, const NEBVARIANT& minValue,
                const NEBVARIANT& maxValue) {
    // With an undescribed type the three values stay as the base constructor left them; the
    // assertion speaks up in debug builds only.
    if (!IsDescribedType(info.type)) {
        _ASSERT(0);
        return;
    }
    // The default is cast but not held against the range: a default of 500 with a maximum of 100
    // stays 500.
    CastOrFallback(info, defaultValue, DefaultFallback(info), &info.defaultValue);
    // Plain int64 and double properties have a range, by default that of a 32-bit integer.
    if (info.type == NEB_VARIANT_INT64 && !IsEnum(info)) {
        // If the given bounds do not convert, these apply, and a plain int64 property then refuses
        // 3000000000.
        CastOrFallback(info, minValue, NEBVariant(int64_t{-2147483648LL}), &info.minValue);
        CastOrFallback(info, maxValue, NEBVariant(int64_t{2147483647LL}), &info.maxValue);
    } else if (info.type == NEB_VARIANT_DOUBLE) {
        CastOrFallback(info, minValue, NEBVariant(-2147483648.0), &info.minValue);
        CastOrFallback(info, maxValue, NEBVariant(2147483647.0), &info.maxValue);
    }
}

// A bound of the range in the value's type; false when there is none (an empty bound, or one
// that does not convert), and then it limits nothing.
bool ReadBound(const NEBVARIANT& bound, NEB_VARIANT_TYPE type, NEBVariant* converted) {
    // Emptiness is tested before converting, so an empty bound cannot turn into a limit, whatever
    // a conversion would make of it.
    return bound.type != NEB_VARIANT_EMPTY && NEBVariantChangeType(converted, &bound, type) == NEB_OK;
}

// The range check of a converted value. A NaN lies outside every double range: no comparison
// with a bound holds for it, so it is refused before the bounds are read.
NEB_ERROR CheckRange(const NEBPropertyInfo& info, const NEBVARIANT& value) {
    NEBVariant low;
    NEBVariant high;
    // Int64 values of other content types pass whatever their bounds say; enum values were already
    // matched to a row by CastEnum.
    if (info.type == NEB_VARIANT_INT64 && info.contentType == NEB_PROPERTY_CONTENT_DEFAULT) {
        // Both bounds are inclusive: with 0 and 100, the value 100 passes and 101 is refused.
        if (ReadBound(info.minValue, NEB_VARIANT_INT64, &low) && value.int64Val < low.int64Val)
            return NEB_INVALID_PARAM;
        if (ReadBound(info.maxValue, NEB_VARIANT_INT64, &high) && value.int64Val > high.int64Val)
            return NEB_INVALID_PARAM;
    } else if (info.type == NEB_VARIANT_DOUBLE) {
        if (std::isnan(value.doubleVal)) return NEB_INVALID_PARAM;
        if (ReadBound(info.minValue, NEB_VARIANT_DOUBLE, &low) && value.doubleVal < low.doubleVal)
            return NEB_INVALID_PARAM;
        if (ReadBound(info.maxValue, NEB_VARIANT_DOUBLE, &high) && value.doubleVal > high.doubleVal)
            return NEB_INVALID_PARAM;
    }
    return NEB_OK;
}

void ClearValues(NEBPropertyInfo& info) {
    NEBVariantClear(&info.defaultValue);
    NEBVariantClear(&info.minValue);
    NEBVariantClear(&info.maxValue);
}

}  // namespace

// ---- descriptions --------------------------------------------------------------------------

NEBPropertyInfo::NEBPropertyInfo()
    : name(nullptr),
      description(nullptr),
      type(NEB_VARIANT_EMPTY),
      contentType(NEB_PROPERTY_CONTENT_DEFAULT),
      defaultValue(),
      minValue(),
      maxValue(),
      access(false),
      enumTable(nullptr) {}

// Points the texts at the object's own empty strings, where the base constructor leaves them null.
NEBPropertyInfoImpl::NEBPropertyInfoImpl() {
    name = m_name.c_str();
    description = m_description.c_str();
}

NEBPropertyInfoImpl::NEBPropertyInfoImpl(const wchar_t* name_, const wchar_t* description_,
                                         NEB_VARIANT_TYPE type_,
                                         NEB_PROPERTY_CONTENT_TYPE contentType_,
                                         NEBVARIANT defaultValue_, NEBVARIANT minValue_,
                                         NEBVARIANT maxValue_, bool access_,
                                         const NEBEnumDescriptionEntry* enumTable_)
    : m_name(name_ ? name_ : L""), m_description(description_ ? description_ : L"") {
    name = m_name.c_str();
    description = m_description.c_str();
    type = type_;
    contentType = contentType_;
    access = access_;
    enumTable = enumTable_;
    // Must come after the assignments above, because casting reads the type, content type and enum
    // table from the record.
    FillValues(*this, defaultValue_, minValue_, maxValue_);
}

// Starts from a fresh base record rather than a copy of the other's, whose text pointers lead into
// the other's strings.
NEBPropertyInfoImpl::NEBPropertyInfoImpl(const NEBPropertyInfoImpl& other) : NEBPropertyInfo() {
    CopyFrom(other);
}

NEBPropertyInfoImpl& NEBPropertyInfoImpl::operator=(const NEBPropertyInfoImpl& other) {
    // CopyFrom would otherwise read the same texts and variants it is overwriting.
    if (this != &other) CopyFrom(other);
    return *this;
}

NEBPropertyInfoImpl::~NEBPropertyInfoImpl() { ClearValues(*this); }

void NEBPropertyInfoImpl::CopyFrom(const NEBPropertyInfo& other) {
    // The texts are copied into this description's own strings and the record points at them,
    // never at the other's, which may go away first.
    m_name = other.name ? other.name : L"";
    m_description = other.description ? other.description : L"";
    // Taken again after each assignment, since a string may move its buffer when it grows.
    name = m_name.c_str();
    description = m_description.c_str();
    type = other.type;
    contentType = other.contentType;
    access = other.access;
    // Only the pointer is copied, so the enum rows must outlive every description that shares
    // them.
    enumTable = other.enumTable;
    NEBVariantCheckResult(NEBVariantCopy(&defaultValue, &other.defaultValue));
    NEBVariantCheckResult(NEBVariantCopy(&minValue, &other.minValue));
    NEBVariantCheckResult(NEBVariantCopy(&maxValue, &other.maxValue));
}

#ifdef NEB_BUILD_ENCODER
NEBPropertyStorageEx::NEBPropertyStorageEx() = default;
NEBPropertyStorageEx::~NEBPropertyStorageEx() = default;

const NEBIIDChar NEBPropertyStorageEx::s_iid[] = NEB_IID_TEXT(NEBPropertyStorageEx);

NEBIID NEBPropertyStorageEx::IID() { return s_iid; }
#endif

// ---- NEBPropertyStorageExImpl --------------------------------------------------------------

NEBPropertyStorageExImpl::NEBPropertyStorageExImpl()
    : m_values(kScope, true, L"AddTo() - failed to copy property=%s") {}

NEBPropertyStorageExImpl::~NEBPropertyStorageExImpl() {}

NEB_ERROR NEBPropertyStorageExImpl::SetProperty(const wchar_t* name, NEBVARIANT value) {
    // Casting into a local keeps the stored value untouched when validation fails.
    NEBVariant converted;
    NEB_ERROR err = ValidateProperty(name, value, &converted);
    if (err != NEB_OK) return err;
    err = m_values.Adopt(name, converted);
    if (err != NEB_OK) return err;
    // The hook runs before the listeners, and both run after the store, so reading the property
    // back from either gives the new value.
    OnPropertyChanged(name);
    NotifyListeners(name);
    return NEB_OK;
}

NEB_ERROR NEBPropertyStorageExImpl::GetProperty(const wchar_t* name, NEBVARIANT* value) {
    NEB_ERROR err = m_values.Get(name, value);
    // Success and every other error go straight back; only a value that is not stored leads on to
    // the default.
    if (err != NEB_NOT_FOUND) return err;
    const NEBPropertyInfo* info = nullptr;
    err = GetPropertyInfo(name, &info);
    if (err != NEB_OK) return err;
    return NEBVariantCopy(value, &info->defaultValue);
}

// Asks about stored values only: false for a declared property never set, though GetProperty
// answers it with its default.
bool NEBPropertyStorageExImpl::HasProperty(const wchar_t* name) { return m_values.Contains(name); }

int32_t NEBPropertyStorageExImpl::GetPropertyCount() { return m_values.Count(); }

// The descriptions stay, so declared properties read as their defaults again. OnPropertyChanged is
// not called from here.
NEB_ERROR NEBPropertyStorageExImpl::Clear() {
    m_values.Clear();
    return NEB_OK;
}

NEB_ERROR NEBPropertyStorageExImpl::AddTo(NEBPropertyStorage* destination, bool overwrite, bool deep) {
    return m_values.AddTo(this, destination, overwrite, deep);
}

NEB_ERROR NEBPropertyStorageExImpl::CopyTo(NEBPropertyStorage* destination, bool deep) {
    return m_values.CopyTo(this, destination, deep);
}

void NEBPropertyStorageExImpl::RegisterListener(NEBPropertyStorageListener* listener) {
    m_values.RegisterListener(listener);
}

void NEBPropertyStorageExImpl::UnregisterListener(NEBPropertyStorageListener* listener) {
    m_values.UnregisterListener(listener);
}

uint32_t NEBPropertyStorageExImpl::GetPropertiesInfoCount() { return m_infoCount; }

NEB_ERROR NEBPropertyStorageExImpl::GetPropertyInfo(const wchar_t* name, const NEBPropertyInfo** info) {
    NEB_CHECK_CONDITION(name && info, NEB_INVALID_POINTER, kScope, L"GetPropertyInfo() - Invalid Param");
    for (uint32_t i = 0; i < m_infoCount; ++i) {
        // Names compare case-sensitively, rows without a name are skipped, and the first of two
        // equal names wins. The pointer handed out leads into the registered table and is good
        // only as long as that table.
        if (m_infos[i].name && std::wcscmp(m_infos[i].name, name) == 0) {
            *info = &m_infos[i];
            return NEB_OK;
        }
    }
    return NEB_NOT_FOUND;
}

NEB_ERROR NEBPropertyStorageExImpl::GetPropertyInfo(uint32_t index, const NEBPropertyInfo** info) {
    NEB_CHECK_CONDITION(info != nullptr, NEB_INVALID_POINTER, kScope, L"GetPropertyInfo() - Invalid Param");
    NEB_CHECK_CONDITION(index < m_infoCount, NEB_INVALID_PARAM, kScope,
                        L"GetPropertyInfo() - index %u out of range", index);
    *info = &m_infos[index];
    return NEB_OK;
}

NEB_ERROR NEBPropertyStorageExImpl::ValidateProperty(const wchar_t* name, NEBVARIANT value, NEBVARIANT* out) {
    NEB_CHECK_CONDITION(out != nullptr, NEB_INVALID_POINTER, kScope, L"ValidateProperty() - Invalid Param");
    const NEBPropertyInfo* info = nullptr;
    NEB_ERROR err = GetPropertyInfo(name, &info);
    if (err != NEB_OK) return err;
    err = CastValue(*info, value, out);
    if (err != NEB_OK) return err;
    // The converted value is already in *out when the range refuses it, so a caller must look at
    // the result before using it.
    return CheckRange(*info, *out);
}

// The table is kept by pointer, not copied, and must outlive its use here. A null table forces the
// count to 0, which keeps the lookups from touching it. Values already stored are not checked
// against a new table.
NEB_ERROR NEBPropertyStorageExImpl::RegisterProperties(NEBPropertyInfoImpl* table, uint32_t count) {
    m_infos = table;
    m_infoCount = table ? count : 0;
    return NEB_OK;
}

void NEBPropertyStorageExImpl::OnPropertyChanged(const wchar_t*) {}

void NEBPropertyStorageExImpl::NotifyListeners(const wchar_t* name) { m_values.NotifyListeners(name); }

}  // namespace neb
