/*
 * Checks the tables that pair numeric media identifiers with a narrow and a wide name, and the
 * lookups built on them. Picture formats are looked up in both directions and use wide names,
 * while audio sample formats and codecs go from identifier to narrow name. The lookup tests take
 * values on and just outside the ends of the ranges. The table tests walk the rows by position up
 * to an end row with null names, so a row that is added, dropped or moved shows up as a changed
 * count or identifier.
 */
#include "framework/medianames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <set>
#include <string>

using namespace neb;

namespace {

// Each char becomes one wchar_t of the same value, which is right for ASCII names only. The text
// must not be null, so callers check the row's name first.
std::wstring Widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

}  // namespace

// -1 has a name of its own, while values past either end of -1 to 13 give "Unexpected", as 14 and
// -2 show.
TEST(PictureFormatNames, NameOfIdentifier) {
    const struct {
        int32_t format;
        const wchar_t* name;
    } cases[] = {
        {-1, L"UNKNOWN"}, {0, L"BGRA"},        {2, L"NV12"},        {5, L"YUV420P"},
        {9, L"ParsedData"}, {13, L"Encoded"}, {14, L"Unexpected"}, {-2, L"Unexpected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_STREQ(c.name, NEBPictureFormatToName(static_cast<NEB_PICTURE_FORMAT>(c.format)));
    }
}

// A name must match as a whole, with case ignored: "NV1" and "NV12 " both miss. Format 5 answers
// to two names, I420 and YUV420P. Format 9 is found by its wide spelling "ParsedData" and not by
// the narrow "ParseData".
TEST(PictureFormatNames, IdentifierOfName) {
    const struct {
        const wchar_t* name;
        int32_t format;
    } cases[] = {
        {L"I420", 5},       {L"i420", 5},       {L"YUV420P", 5},     {L"yuv420p", 5},
        {L"nv12", 2},       {L"BgRa", 0},       {L"ParsedData", 9},  {L"ParseData", -1},
        {L"", -1},          {L"UNKNOWN", -1},   {L"NV1", -1},        {L"NV12 ", -1},
        {L"yuv444p16le", 7}, {L"Encoded", 13},  {L"I4200", -1},
    };
    for (const auto& c : cases) {
        // The row number comes from the address of c, so c has to stay a reference into the array.
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        EXPECT_EQ(c.format, NEBPictureFormatFromName(c.name));
    }
    EXPECT_EQ(NEBPF_UNKNOWN, NEBPictureFormatFromName(nullptr));
}

TEST(PictureFormatNames, CaseFoldingIsAsciiOnly) {
    // Letters outside ASCII are never folded onto ASCII ones: the dotless i and the full-width
    // I upper-case to 'I' in some locales, but "I420" is not their name.
    EXPECT_EQ(NEBPF_UNKNOWN, NEBPictureFormatFromName(L"\x0131" L"420"));
    // The literals are split after the escape because a hexadecimal escape takes in every hex
    // digit that follows; joined up, 420 would become part of the character's number.
    EXPECT_EQ(NEBPF_UNKNOWN, NEBPictureFormatFromName(L"\xFF29" L"420"));
}

TEST(PictureFormatNames, TableRowsAndEndRow) {
    // 15 named rows and the end row. The check is fatal because the code below indexes fixed
    // positions.
    ASSERT_EQ(16, NEB_PICTURE_FORMAT_NAME_ROWS);
    for (int32_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        const NEBMediaNameRow& row = NEBPictureFormatNames[i];
        EXPECT_EQ(i - 1, row.id);
        ASSERT_NE(nullptr, row.name);
        ASSERT_NE(nullptr, row.wideName);
        // The one row whose narrow and wide names differ.
        if (row.id == NEBPF_PARSEDDATA) {
            EXPECT_STREQ("ParseData", row.name);
            EXPECT_STREQ(L"ParsedData", row.wideName);
        } else {
            EXPECT_EQ(Widen(row.name), row.wideName);
        }
    }
    // The end row's identifier -1 is also that of row 0, so only the null names tell the two
    // apart.
    const NEBMediaNameRow& end = NEBPictureFormatNames[15];
    EXPECT_EQ(-1, end.id);
    EXPECT_EQ(nullptr, end.name);
    EXPECT_EQ(nullptr, end.wideName);
}

// Unlike picture formats, values outside the range share the name "UNKNOWN" with -1.
TEST(AudioSampleFormatNames, NameOfIdentifier) {
    const struct {
        int32_t format;
        const char* name;
    } cases[] = {
        {-1, "UNKNOWN"}, {0, "U8"}, {1, "S16"}, {2, "S32"}, {3, "FLT"}, {4, "DBL"},
        {5, "UNKNOWN"},  {-7, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto format = static_cast<NEB_AUDIO_SAMPLE_FORMAT>(c.format);
        EXPECT_STREQ(c.name, NEBAudioSampleFormatToName(format));
    }
}

TEST(AudioSampleFormatNames, TableRowsAndEndRow) {
    ASSERT_EQ(7, NEB_AUDIO_SAMPLE_FORMAT_NAME_ROWS);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const NEBMediaNameRow& row = NEBAudioSampleFormatNames[i];
        EXPECT_EQ(i - 1, row.id);
        ASSERT_NE(nullptr, row.name);
        ASSERT_NE(nullptr, row.wideName);
        EXPECT_EQ(Widen(row.name), row.wideName);
    }
    EXPECT_EQ(-1, NEBAudioSampleFormatNames[6].id);
    EXPECT_EQ(nullptr, NEBAudioSampleFormatNames[6].name);
    EXPECT_EQ(nullptr, NEBAudioSampleFormatNames[6].wideName);
}

// The rows probe the edges of the groups: 0x10019 is the last of the 26 identifiers from 0x10000
// and 0x1001A is already unknown, as is 0x16000, which lies between two groups.
TEST(CodecNames, NameOfIdentifier) {
    const struct {
        int32_t codec;
        const char* name;
    } cases[] = {
        {0, "UNKNOWN"},        {14, "RAWVIDEO"},      {28, "H264"},         {29, "INDEO3"},
        {155, "DFA"},          {156, "H265"},         {157, "UNKNOWN"},     {0x10000, "PCM_S16LE"},
        {0x10019, "PCM_LXF"},  {0x1001A, "UNKNOWN"},  {0x1700B, "WMV9IDCT"}, {0x16000, "UNKNOWN"},
        {0x19001, "RAWVIDEO_STEREO"}, {-1, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        EXPECT_STREQ(c.name, NEBCodecIDToName(static_cast<NEB_CODEC_ID>(c.codec)));
    }
    EXPECT_EQ(14, NEB_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(156, NEB_CODEC_ID_H265);
}

// Every named row, group by group: the identifiers run on from each group's first value, in the
// order of the table, and the names of the group's ends are where they belong.
TEST(CodecNames, TableRunsInGroups) {
    // The table is not sorted by identifier: 156 stands between 28 and 29. The counts add up to
    // 288, and the end row makes 289.
    const struct {
        int32_t first;
        int32_t count;
        const char* firstName;
        const char* lastName;
    } groups[] = {
        {0, 29, "UNKNOWN", "H264"},
        {156, 1, "H265", "H265"},
        {29, 127, "INDEO3", "DFA"},
        {0x10000, 26, "PCM_S16LE", "PCM_LXF"},
        {0x11000, 29, "ADPCM_IMA_QT", "ADPCM_G722"},
        {0x12000, 2, "AMR_NB", "AMR_WB"},
        {0x13000, 2, "RA_144", "RA_288"},
        {0x14000, 4, "ROQ_DPCM", "SOL_DPCM"},
        {0x15000, 54, "MP2", "QDMC"},
        {0x17000, 12, "DVD_SUBTITLE", "WMV9IDCT"},
        {0x19000, 2, "H264VLDMVC", "RAWVIDEO_STEREO"},
    };
    ASSERT_EQ(289, NEB_CODEC_ID_NAME_ROWS);
    // Runs on through all groups and is not reset, so a wrong count in one group shifts the checks
    // of those after it.
    int32_t row = 0;
    std::set<int32_t> ids;
    std::set<std::string> names;
    for (const auto& g : groups) {
        SCOPED_TRACE(g.firstName);
        EXPECT_STREQ(g.firstName, NEBCodecIDNames[row].name);
        EXPECT_STREQ(g.lastName, NEBCodecIDNames[row + g.count - 1].name);
        for (int32_t i = 0; i < g.count; ++i, ++row) {
            const NEBMediaNameRow& r = NEBCodecIDNames[row];
            ASSERT_NE(nullptr, r.name) << "row " << row;
            ASSERT_NE(nullptr, r.wideName) << "row " << row;
            EXPECT_EQ(g.first + i, r.id) << r.name;
            EXPECT_EQ(Widen(r.name), r.wideName);
            EXPECT_STREQ(r.name, NEBCodecIDToName(static_cast<NEB_CODEC_ID>(r.id)));
            ids.insert(r.id);
            names.insert(r.name);
        }
    }
    EXPECT_EQ(288, row);
    // A repeated identifier or name would leave its set smaller than the number of rows.
    EXPECT_EQ(288u, ids.size());
    EXPECT_EQ(288u, names.size());
    const NEBMediaNameRow& end = NEBCodecIDNames[288];
    EXPECT_EQ(0, end.id);
    EXPECT_EQ(nullptr, end.name);
    EXPECT_EQ(nullptr, end.wideName);
}

TEST(CodecNames, SpotChecksInsideGroups) {
    const struct {
        NEB_CODEC_ID codec;
        int32_t id;
        const char* name;
    } cases[] = {
        {NEB_CODEC_ID_4XM, 35, "4XM"},
        {NEB_CODEC_ID_8BPS, 49, "8BPS"},
        {NEB_CODEC_ID_FFH264, 100, "FFH264"},
        {NEB_CODEC_ID_VP8, 145, "VP8"},
        {NEB_CODEC_ID_PCM_F32LE, 0x10015, "PCM_F32LE"},
        {NEB_CODEC_ID_ADPCM_G726, 0x1100B, "ADPCM_G726"},
        {NEB_CODEC_ID_AC3, 0x15003, "AC3"},
        {NEB_CODEC_ID_EAC3, 0x1502B, "EAC3"},
        {NEB_CODEC_ID_SRT, 0x17008, "SRT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ties the enumerator to its number; the name check alone would still pass if the
        // enumerator and its table row moved together.
        EXPECT_EQ(c.id, c.codec);
        EXPECT_STREQ(c.name, NEBCodecIDToName(c.codec));
    }
}
