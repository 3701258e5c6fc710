#pragma once
// Printable names of picture formats, audio sample formats and codecs: three constant tables of
// one row layout and the lookups that read them. The names appear in connection errors and
// trace lines; the one reverse lookup turns a picture format name into its identifier.
//
// Every table ends with a row whose two name pointers are null; the lookups walk from the first
// row and stop there. The texts are constants: callers neither free nor change them. Nothing
// here allocates, locks or traces, so any thread may call it.
#include <cstdint>

#include "framework/pictureformat.h"

namespace neb {

enum NEB_AUDIO_SAMPLE_FORMAT : int32_t {
    NEBAF_UNKNOWN = -1,
    NEBAF_U8 = 0,
    NEBAF_S16 = 1,
    NEBAF_S32 = 2,
    NEBAF_FLT = 3,
    NEBAF_DBL = 4,
};

// The codec rows in table order. START(name, value) begins a run of consecutive identifiers,
// NEXT(name) continues it. Identifiers follow libavcodec's numbering (video from 0, audio in
// blocks from 0x10000, subtitles from 0x17000); H265 and the two rows from 0x19000 are our own,
// and H265 is listed right after H264, out of numeric order.
#define NEB_CODEC_ID_ROWS(START, NEXT) \
    /* video codecs */ \
    START(UNKNOWN, 0) NEXT(MPEG1VIDEO) NEXT(MPEG2VIDEO) NEXT(MPEG2VIDEO_XVMC) NEXT(H261) \
    NEXT(H263) NEXT(RV10) NEXT(RV20) NEXT(MJPEG) NEXT(MJPEGB) NEXT(LJPEG) NEXT(SP5X) \
    NEXT(JPEGLS) NEXT(MPEG4) NEXT(RAWVIDEO) NEXT(MSMPEG4V1) NEXT(MSMPEG4V2) NEXT(MSMPEG4V3) \
    NEXT(WMV1) NEXT(WMV2) NEXT(H263P) NEXT(H263I) NEXT(FLV1) NEXT(SVQ1) NEXT(SVQ3) \
    NEXT(DVVIDEO) NEXT(HUFFYUV) NEXT(CYUV) NEXT(H264) \
    /* a codec of our own, listed after H264 */ \
    START(H265, 156) \
    /* video codecs, continued */ \
    START(INDEO3, 29) NEXT(VP3) NEXT(THEORA) NEXT(ASV1) NEXT(ASV2) NEXT(FFV1) NEXT(4XM) \
    NEXT(VCR1) NEXT(CLJR) NEXT(MDEC) NEXT(ROQ) NEXT(INTERPLAY_VIDEO) NEXT(XAN_WC3) \
    NEXT(XAN_WC4) NEXT(RPZA) NEXT(CINEPAK) NEXT(WS_VQA) NEXT(MSRLE) NEXT(MSVIDEO1) \
    NEXT(IDCIN) NEXT(8BPS) NEXT(SMC) NEXT(FLIC) NEXT(TRUEMOTION1) NEXT(VMDVIDEO) NEXT(MSZH) \
    NEXT(ZLIB) NEXT(QTRLE) NEXT(SNOW) NEXT(TSCC) NEXT(ULTI) NEXT(QDRAW) NEXT(VIXL) NEXT(QPEG) \
    NEXT(PNG) NEXT(PPM) NEXT(PBM) NEXT(PGM) NEXT(PGMYUV) NEXT(PAM) NEXT(FFVHUFF) NEXT(RV30) \
    NEXT(RV40) NEXT(VC1) NEXT(WMV3) NEXT(LOCO) NEXT(WNV1) NEXT(AASC) NEXT(INDEO2) NEXT(FRAPS) \
    NEXT(TRUEMOTION2) NEXT(BMP) NEXT(CSCD) NEXT(MMVIDEO) NEXT(ZMBV) NEXT(AVS) \
    NEXT(SMACKVIDEO) NEXT(NUV) NEXT(KMVC) NEXT(FLASHSV) NEXT(CAVS) NEXT(JPEG2000) NEXT(VMNC) \
    NEXT(VP5) NEXT(VP6) NEXT(VP6F) NEXT(TARGA) NEXT(DSICINVIDEO) NEXT(TIERTEXSEQVIDEO) \
    NEXT(TIFF) NEXT(GIF) NEXT(FFH264) NEXT(DXA) NEXT(DNXHD) NEXT(THP) NEXT(SGI) NEXT(C93) \
    NEXT(BETHSOFTVID) NEXT(PTX) NEXT(TXD) NEXT(VP6A) NEXT(AMV) NEXT(VB) NEXT(PCX) \
    NEXT(SUNRAST) NEXT(INDEO4) NEXT(INDEO5) NEXT(MIMIC) NEXT(RL2) NEXT(8SVX_EXP) \
    NEXT(8SVX_FIB) NEXT(ESCAPE124) NEXT(DIRAC) NEXT(BFI) NEXT(CMV) NEXT(MOTIONPIXELS) \
    NEXT(TGV) NEXT(TGQ) NEXT(TQI) NEXT(AURA) NEXT(AURA2) NEXT(V210X) NEXT(TMV) NEXT(V210) \
    NEXT(DPX) NEXT(MAD) NEXT(FRWU) NEXT(FLASHSV2) NEXT(CDGRAPHICS) NEXT(R210) NEXT(ANM) \
    NEXT(BINKVIDEO) NEXT(IFF_ILBM) NEXT(IFF_BYTERUN1) NEXT(KGV1) NEXT(YOP) NEXT(VP8) \
    NEXT(PICTOR) NEXT(ANSI) NEXT(A64_MULTI) NEXT(A64_MULTI5) NEXT(R10K) NEXT(MXPEG) \
    NEXT(LAGARITH) NEXT(PRORES) NEXT(JV) NEXT(DFA) \
    /* PCM audio */ \
    START(PCM_S16LE, 0x10000) NEXT(PCM_S16BE) NEXT(PCM_U16LE) NEXT(PCM_U16BE) NEXT(PCM_S8) \
    NEXT(PCM_U8) NEXT(PCM_MULAW) NEXT(PCM_ALAW) NEXT(PCM_S32LE) NEXT(PCM_S32BE) \
    NEXT(PCM_U32LE) NEXT(PCM_U32BE) NEXT(PCM_S24LE) NEXT(PCM_S24BE) NEXT(PCM_U24LE) \
    NEXT(PCM_U24BE) NEXT(PCM_S24DAUD) NEXT(PCM_ZORK) NEXT(PCM_S16LE_PLANAR) NEXT(PCM_DVD) \
    NEXT(PCM_F32BE) NEXT(PCM_F32LE) NEXT(PCM_F64BE) NEXT(PCM_F64LE) NEXT(PCM_BLURAY) \
    NEXT(PCM_LXF) \
    /* ADPCM audio */ \
    START(ADPCM_IMA_QT, 0x11000) NEXT(ADPCM_IMA_WAV) NEXT(ADPCM_IMA_DK3) NEXT(ADPCM_IMA_DK4) \
    NEXT(ADPCM_IMA_WS) NEXT(ADPCM_IMA_SMJPEG) NEXT(ADPCM_MS) NEXT(ADPCM_4XM) NEXT(ADPCM_XA) \
    NEXT(ADPCM_ADX) NEXT(ADPCM_EA) NEXT(ADPCM_G726) NEXT(ADPCM_CT) NEXT(ADPCM_SWF) \
    NEXT(ADPCM_YAMAHA) NEXT(ADPCM_SBPRO_4) NEXT(ADPCM_SBPRO_3) NEXT(ADPCM_SBPRO_2) \
    NEXT(ADPCM_THP) NEXT(ADPCM_IMA_AMV) NEXT(ADPCM_EA_R1) NEXT(ADPCM_EA_R3) NEXT(ADPCM_EA_R2) \
    NEXT(ADPCM_IMA_EA_SEAD) NEXT(ADPCM_IMA_EA_EACS) NEXT(ADPCM_EA_XAS) \
    NEXT(ADPCM_EA_MAXIS_XA) NEXT(ADPCM_IMA_ISS) NEXT(ADPCM_G722) \
    /* AMR audio */ \
    START(AMR_NB, 0x12000) NEXT(AMR_WB) \
    /* RealAudio */ \
    START(RA_144, 0x13000) NEXT(RA_288) \
    /* DPCM audio */ \
    START(ROQ_DPCM, 0x14000) NEXT(INTERPLAY_DPCM) NEXT(XAN_DPCM) NEXT(SOL_DPCM) \
    /* other audio codecs */ \
    START(MP2, 0x15000) NEXT(MP3) NEXT(AAC) NEXT(AC3) NEXT(DTS) NEXT(VORBIS) NEXT(DVAUDIO) \
    NEXT(WMAV1) NEXT(WMAV2) NEXT(MACE3) NEXT(MACE6) NEXT(VMDAUDIO) NEXT(SONIC) NEXT(SONIC_LS) \
    NEXT(FLAC) NEXT(MP3ADU) NEXT(MP3ON4) NEXT(SHORTEN) NEXT(ALAC) NEXT(WESTWOOD_SND1) \
    NEXT(GSM) NEXT(QDM2) NEXT(COOK) NEXT(TRUESPEECH) NEXT(TTA) NEXT(SMACKAUDIO) NEXT(QCELP) \
    NEXT(WAVPACK) NEXT(DSICINAUDIO) NEXT(IMC) NEXT(MUSEPACK7) NEXT(MLP) NEXT(GSM_MS) \
    NEXT(ATRAC3) NEXT(VOXWARE) NEXT(APE) NEXT(NELLYMOSER) NEXT(MUSEPACK8) NEXT(SPEEX) \
    NEXT(WMAVOICE) NEXT(WMAPRO) NEXT(WMALOSSLESS) NEXT(ATRAC3P) NEXT(EAC3) NEXT(SIPR) \
    NEXT(MP1) NEXT(TWINVQ) NEXT(TRUEHD) NEXT(MP4ALS) NEXT(ATRAC1) NEXT(BINKAUDIO_RDFT) \
    NEXT(BINKAUDIO_DCT) NEXT(AAC_LATM) NEXT(QDMC) \
    /* subtitles */ \
    START(DVD_SUBTITLE, 0x17000) NEXT(DVB_SUBTITLE) NEXT(TEXT) NEXT(XSUB) NEXT(SSA) \
    NEXT(MOV_TEXT) NEXT(HDMV_PGS_SUBTITLE) NEXT(DVB_TELETEXT) NEXT(SRT) NEXT(MICRODVD) \
    NEXT(MPEG2IDCT) NEXT(WMV9IDCT) \
    /* stereo video, our own */ \
    START(H264VLDMVC, 0x19000) NEXT(RAWVIDEO_STEREO)

#define NEB_CODEC_ID_ENUM_START(name, value) NEB_CODEC_ID_##name = value,
#define NEB_CODEC_ID_ENUM_NEXT(name) NEB_CODEC_ID_##name,
enum NEB_CODEC_ID : int32_t { NEB_CODEC_ID_ROWS(NEB_CODEC_ID_ENUM_START, NEB_CODEC_ID_ENUM_NEXT) };
#undef NEB_CODEC_ID_ENUM_START
#undef NEB_CODEC_ID_ENUM_NEXT

// One row of a name table: the identifier, its 8-bit name and its wide name. In the end row
// both names are null.
struct NEBMediaNameRow {
    int32_t id;
    const char* name;
    const wchar_t* wideName;
};

// Rows counted with the end row.
const int32_t NEB_PICTURE_FORMAT_NAME_ROWS = 16;
const int32_t NEB_AUDIO_SAMPLE_FORMAT_NAME_ROWS = 7;
const int32_t NEB_CODEC_ID_NAME_ROWS = 289;

// NEBPF_PARSEDDATA is "ParseData" in the 8-bit column and "ParsedData" in the wide one; every
// other row carries the same text in both.
extern const NEBMediaNameRow NEBPictureFormatNames[NEB_PICTURE_FORMAT_NAME_ROWS];
extern const NEBMediaNameRow NEBAudioSampleFormatNames[NEB_AUDIO_SAMPLE_FORMAT_NAME_ROWS];
extern const NEBMediaNameRow NEBCodecIDNames[NEB_CODEC_ID_NAME_ROWS];

// The wide name of a picture format; "Unexpected" for an identifier without a row.
const wchar_t* NEBPictureFormatToName(NEB_PICTURE_FORMAT format);
// The picture format of a wide name, ignoring the case of ASCII letters. "I420" is taken for
// NEBPF_YUV420P before the table is read. A name without a row, "UNKNOWN" included, and a null
// or empty text give NEBPF_UNKNOWN.
NEB_PICTURE_FORMAT NEBPictureFormatFromName(const wchar_t* name);
// The 8-bit name of a sample format; "UNKNOWN" for an identifier without a row.
const char* NEBAudioSampleFormatToName(NEB_AUDIO_SAMPLE_FORMAT format);
// The 8-bit name of a codec; "UNKNOWN" for an identifier without a row.
const char* NEBCodecIDToName(NEB_CODEC_ID codec);

}  // namespace neb
