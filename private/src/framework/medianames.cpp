// The three name tables and their lookups.
#include "framework/medianames.h"

namespace neb {

// Maps media identifiers to printable names, and picture format names back to identifiers, by
// scanning constant tables from the top. Each table closes with a row whose name pointers are
// null, and the scans stop on that null rather than on the identifier, since the closing row
// reuses an UNKNOWN identifier. Returned names are string literals, so callers must not free them.
const NEBMediaNameRow NEBPictureFormatNames[NEB_PICTURE_FORMAT_NAME_ROWS] = {
    {NEBPF_UNKNOWN, "UNKNOWN", L"UNKNOWN"},
    {NEBPF_BGRA, "BGRA", L"BGRA"},
    {NEBPF_RGB, "RGB", L"RGB"},
    {NEBPF_NV12, "NV12", L"NV12"},
    {NEBPF_S8, "S8", L"S8"},
    {NEBPF_S16, "S16", L"S16"},
    {NEBPF_YUV420P, "YUV420P", L"YUV420P"},
    {NEBPF_YUV444P, "YUV444P", L"YUV444P"},
    {NEBPF_YUV444P16LE, "YUV444P16LE", L"YUV444P16LE"},
    {NEBPF_VPK, "VPK", L"VPK"},
    {NEBPF_PARSEDDATA, "ParseData", L"ParsedData"},
    {NEBPF_YV12, "YV12", L"YV12"},
    {NEBPF_YUYV422, "YUYV422", L"YUYV422"},
    {NEBPF_UYVY422, "UYVY422", L"UYVY422"},
    {NEBPF_ENCODED, "Encoded", L"Encoded"},
    {NEBPF_UNKNOWN, nullptr, nullptr},
};

const NEBMediaNameRow NEBAudioSampleFormatNames[NEB_AUDIO_SAMPLE_FORMAT_NAME_ROWS] = {
    {NEBAF_UNKNOWN, "UNKNOWN", L"UNKNOWN"},
    {NEBAF_U8, "U8", L"U8"},
    {NEBAF_S16, "S16", L"S16"},
    {NEBAF_S32, "S32", L"S32"},
    {NEBAF_FLT, "FLT", L"FLT"},
    {NEBAF_DBL, "DBL", L"DBL"},
    {NEBAF_UNKNOWN, nullptr, nullptr},
};

// For a name X this yields {NEB_CODEC_ID_X, "X", L"X"}: the empty wide literal joins the
// stringized name and makes the whole literal wide. Further arguments are dropped, so one macro
// serves both kinds of row.
#define NEB_CODEC_ID_NAME_ROW(name, ...) {NEB_CODEC_ID_##name, #name, L"" #name},
const NEBMediaNameRow NEBCodecIDNames[NEB_CODEC_ID_NAME_ROWS] = {
    NEB_CODEC_ID_ROWS(NEB_CODEC_ID_NAME_ROW, NEB_CODEC_ID_NAME_ROW)
    {NEB_CODEC_ID_UNKNOWN, nullptr, nullptr},
};
#undef NEB_CODEC_ID_NAME_ROW

namespace {

// Equality ignoring the case of the ASCII letters only, as the platform's wide case-blind
// comparison does; every other character must match exactly.
bool EqualIgnoringAsciiCase(const wchar_t* a, const wchar_t* b) {
    auto fold = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    };
    for (; *a && *b; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
    }
    // True only if both texts ended together: "NV1" against "NV12" leaves the loop with '2' unread
    // and compares unequal.
    return *a == *b;
}

// The 8-bit name of the first row with the identifier, or `fallback`.
const char* FindName(const NEBMediaNameRow* rows, int32_t id, const char* fallback) {
    for (; rows->name; ++rows) {
        if (rows->id == id) return rows->name;
    }
    return fallback;
}

}  // namespace

const wchar_t* NEBPictureFormatToName(NEB_PICTURE_FORMAT format) {
    for (const NEBMediaNameRow* row = NEBPictureFormatNames; row->wideName; ++row) {
        if (row->id == format) return row->wideName;
    }
    // Reached only for a value with no row; NEBPF_UNKNOWN itself matches the first row and gives
    // "UNKNOWN".
    return L"Unexpected";
}

NEB_PICTURE_FORMAT NEBPictureFormatFromName(const wchar_t* name) {
    if (!name) return NEBPF_UNKNOWN;
    // An alias outside the table, so it does not round-trip: "i420" gives NEBPF_YUV420P, whose
    // name is "YUV420P".
    if (EqualIgnoringAsciiCase(name, L"I420")) return NEBPF_YUV420P;
    for (const NEBMediaNameRow* row = NEBPictureFormatNames; row->wideName; ++row) {
        if (EqualIgnoringAsciiCase(name, row->wideName))
            return static_cast<NEB_PICTURE_FORMAT>(row->id);
    }
    // The same result as for null or the text "UNKNOWN", so callers cannot tell these cases apart.
    return NEBPF_UNKNOWN;
}

const char* NEBAudioSampleFormatToName(NEB_AUDIO_SAMPLE_FORMAT format) {
    return FindName(NEBAudioSampleFormatNames, format, "UNKNOWN");
}

const char* NEBCodecIDToName(NEB_CODEC_ID codec) {
    // An identifier without a row yields the fallback, never null.
    return FindName(NEBCodecIDNames, codec, "UNKNOWN");
}

}  // namespace neb
