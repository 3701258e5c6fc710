/*
 * Turns the argument list into one checked set of clip options, or into a one-line message on the
 * first thing that is wrong. The parser walks the arguments left to right into a local copy,
 * sending each value to a small parser for its kind, and records the option names it has seen.
 * Rules that tie options together wait until the walk is over, because options may come in any
 * order. The caller's structure is written only on success or for help, so a refused command line
 * leaves it as it was. The remaining functions hold no state: they turn a frame rate into a ratio
 * and supply the usage text and names for the report.
 */
#include "clipoptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>

namespace nebclip {

namespace {

// Digits only, no sign, no blanks, within [low, high].
bool ParseInt(const std::string& text, int low, int high, int* value) {
    // Nine digits at most keeps the sum below 10^9, which fits even a 32-bit long, so the loop
    // can't overflow. The limit counts characters, so "0000000060" is refused although its value
    // is small.
    if (text.empty() || text.size() > 9) return false;
    long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // The caller's value is written only after this check; a refusal leaves it unchanged.
    if (result < low || result > high) return false;
    *value = static_cast<int>(result);
    return true;
}

// "WxH" with both sides within the frame bounds and, where `evenOnly` says so, even: NV12 keeps
// one chroma sample for every 2 x 2 pixels, so an odd side has no whole chroma row or column. On
// failure `why` says what is wrong with the value.
bool ParseSize(const std::string& text, bool evenOnly, FrameSize* size, std::string* why) {
    // Splits at the first 'x': "1280x720" gives "1280" and "720", while "1280x720x2" leaves
    // "720x2", which fails as a number. A capital X is not a separator.
    const size_t x = text.find('x');
    // The range here is as wide as ParseInt can take, so that a well-formed but unusable size such
    // as 8x8 reaches the bounds check and gets its message rather than the one about the form.
    const auto side = [](const std::string& digits, int* value) {
        return ParseInt(digits, 0, 999999999, value);
    };
    FrameSize parsed;
    if (x == std::string::npos || !side(text.substr(0, x), &parsed.width) ||
        !side(text.substr(x + 1), &parsed.height)) {
        *why = "a size is WIDTHxHEIGHT in pixels, e.g. 1280x720";
        return false;
    }
    if (parsed.width < kMinFrameSide || parsed.width > kMaxFrameSide || parsed.height < kMinFrameSide ||
        parsed.height > kMaxFrameSide) {
        *why = "each side must be " + std::to_string(kMinFrameSide) + " to " + std::to_string(kMaxFrameSide) +
               " pixels";
        return false;
    }
    if (evenOnly && (parsed.width % 2 || parsed.height % 2)) {
        *why = "NV12 frames have an even width and height (one chroma sample for every 2 x 2 pixels)";
        return false;
    }
    *size = parsed;
    return true;
}

// Reads the rate with strtod, but narrows what that accepts. The first character must be a digit
// or a dot, which keeps out the leading blanks, signs, "inf" and "nan" that strtod would take.
bool ParseFps(const std::string& text, double* fps) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
    // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
    // earlier call would refuse a good rate.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text: "30fps" stops at 'f', and a lone "."
    // converts nothing and stops at the dot itself.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < kMinFps || value > kMaxFps) return false;
    *fps = value;
    return true;
}

// Applies one list item to the set. Switches are only ever turned on, so naming one twice changes
// nothing.
bool ParseStage(const std::string& item, StageSet* stages, std::string* error) {
    // Each row ties a name to a StageSet member through a member pointer. A new switch needs its
    // field and a row here, and its name in the error text below and in the usage text, which are
    // both written by hand.
    static const struct {
        const char* name;
        bool StageSet::*flag;
    } kSwitches[] = {
        {"pulldown", &StageSet::pulldown},   {"stabilize", &StageSet::stabilize},
        {"denoise", &StageSet::denoise},
        {"deblocking", &StageSet::deblocking}, {"mosquito", &StageSet::mosquito},
        {"falsecontour", &StageSet::falseContour},
        {"vibrance", &StageSet::vibrance},     {"skintone", &StageSet::skinTone},
        {"bluestretch", &StageSet::blueStretch}, {"contrast", &StageSet::contrast},
        {"edge", &StageSet::edge},
    };
    for (const auto& row : kSwitches) {
        if (item == row.name) {
            stages->*row.flag = true;
            return true;
        }
    }
    static const struct {
        const char* name;
        DeinterlaceChoice choice;
    } kAlgorithms[] = {
        {"deinterlace=bob", DeinterlaceChoice::Bob},
        {"deinterlace=directional", DeinterlaceChoice::Directional},
        {"deinterlace=weave", DeinterlaceChoice::Weave},
    };
    for (const auto& row : kAlgorithms) {
        if (item == row.name) {
            // Repeating the same algorithm is accepted, also across several --enable options,
            // since they share one set. "deinterlace=bob,deinterlace=weave" is refused, as only
            // one can apply.
            if (stages->deinterlace != DeinterlaceChoice::TransformDefault && stages->deinterlace != row.choice) {
                *error = "--enable: deinterlace is given two algorithms";
                return false;
            }
            stages->deinterlace = row.choice;
            return true;
        }
    }
    // Compares the first 11 characters, the length of "deinterlace", so a bare "deinterlace" or
    // "deinterlace=foo" gets the list of algorithms instead of "unknown stage".
    if (item.compare(0, 11, "deinterlace") == 0)
        *error = "--enable: deinterlace takes an algorithm: deinterlace=bob, deinterlace=directional or "
                 "deinterlace=weave";
    else
        *error = "--enable: unknown stage '" + item +
                 "' (stages: deinterlace=ALGORITHM, pulldown, stabilize, denoise, deblocking, mosquito, "
                 "falsecontour, vibrance, skintone, bluestretch, contrast, edge)";
    return false;
}

// Items before a bad one have already been applied when this fails; the caller then drops its
// whole local copy.
bool ParseStages(const std::string& list, StageSet* stages, std::string* error) {
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Catches an empty list, a doubled comma and a trailing one: after "denoise," the start
        // equals the length, where substr still gives an empty item.
        if (item.empty()) {
            *error = "--enable: empty stage name in '" + list + "'";
            return false;
        }
        if (!ParseStage(item, stages, error)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The checks that involve more than one option, after every option has been read.
bool CheckCombination(const ClipOptions& o, const std::set<std::string>& seen, std::string* error) {
    // Exactly one source must be given. The two sides are equal when both are present (true ==
    // true) or neither is (false == false).
    if (o.generate == !o.input.empty()) {
        *error = o.generate ? "--input and --generate exclude each other" : "give --input FILE or --generate WxH";
        return false;
    }
    // The set of seen names is asked, not the size itself, because --size and --generate both fill
    // the same field.
    if (!o.input.empty() && !seen.count("--size")) {
        *error = "--input needs --size WxH";
        return false;
    }
    if (o.generate && seen.count("--size")) {
        *error = "--size goes with --input; --generate gives its own size";
        return false;
    }
    if (o.output.empty()) {
        *error = "--output FILE is required";
        return false;
    }
    // Evenness can only be judged here, since --format may follow --out-size. Without --out-size
    // both sides are 0, which passes.
    if (o.format == OutputFormat::NV12 && (o.outSize.width % 2 || o.outSize.height % 2)) {
        *error = "--out-size: NV12 output needs an even width and height";
        return false;
    }
    if (o.still >= 0 && o.format != OutputFormat::RGB32) {
        *error = "--still needs --format rgb32";
        return false;
    }
    return true;
}

}  // namespace

bool ParseClipOptions(const std::vector<std::string>& args, ClipOptions* options, std::string* error) {
    ClipOptions o;
    std::set<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Drops whatever was read so far, but an error in an earlier argument has already been
        // returned by now. After an option that takes a value, "--help" counts as a missing value,
        // while "-h" is taken as the value.
        if (name == "--help" || name == "-h") {
            *options = ClipOptions();
            options->help = true;
            return true;
        }
        // Flags without a value; --interlaced may name the field order.
        const bool interlaced = name == "--interlaced" || name == "--interlaced=bff";
        if (interlaced || name == "--demo") {
            // Both spellings are recorded under one name, so "--interlaced --interlaced=bff"
            // counts as given twice.
            const std::string flag = interlaced ? "--interlaced" : name;
            if (!seen.insert(flag).second) {
                *error = flag + " is given twice";
                return false;
            }
            (interlaced ? o.interlaced : o.demo) = true;
            if (name == "--interlaced=bff") o.bottomFieldFirst = true;
            continue;
        }
        // Must come before the lookup of known names, which would report "--interlaced=tff" as an
        // unknown option without naming the valid field orders.
        if (name.compare(0, 13, "--interlaced=") == 0) {
            *error = "--interlaced: unknown field order '" + name.substr(13) +
                     "' (--interlaced is top field first, --interlaced=bff bottom field first)";
            return false;
        }
        static const std::set<std::string> kWithValue = {"--input", "--size",   "--generate", "--frames",
                                                         "--fps",   "--mode",   "--format",   "--out-size",
                                                         "--enable", "--still", "--output"};
        if (!kWithValue.count(name)) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        // A value never starts with "--": that is the next option, and the value was forgotten.
        if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0) {
            *error = name + " needs a value";
            return false;
        }
        // Steps past the value so that the loop doesn't read it as an option; name still refers to
        // the option before it.
        const std::string& value = args[++i];
        // The insert comes first in the condition, so --enable is recorded too, but its repeats
        // are let through.
        if (!seen.insert(name).second && name != "--enable") {
            *error = name + " is given twice";
            return false;
        }
        bool ok = true;
        std::string why;  // what is wrong with a refused value, when there is more to say
        if (name == "--input") {
            ok = !value.empty();
            o.input = value;
        } else if (name == "--size") {
            ok = ParseSize(value, true, &o.size, &why);
        } else if (name == "--generate") {
            o.generate = true;
            ok = ParseSize(value, true, &o.size, &why);
        } else if (name == "--frames") {
            // The lower bound of 1 leaves 0 free to mean that no count was given.
            ok = ParseInt(value, 1, kMaxFrames, &o.frames);
        } else if (name == "--fps") {
            ok = ParseFps(value, &o.fps);
        } else if (name == "--mode") {
            ok = value == "sync" || value == "async";
            // A bad value also sets a mode here, but ok is then false and the local copy is never
            // handed over.
            o.mode = value == "async" ? RunMode::Async : RunMode::Sync;
        } else if (name == "--format") {
            ok = value == "nv12" || value == "rgb32";
            o.format = value == "rgb32" ? OutputFormat::RGB32 : OutputFormat::NV12;
        } else if (name == "--out-size") {
            ok = ParseSize(value, false, &o.outSize, &why);
        } else if (name == "--enable") {
            // ParseStages writes its own complete message, so this returns directly instead of
            // reaching the general "bad value" text below.
            if (!ParseStages(value, &o.stages, error)) return false;
        } else if (name == "--still") {
            ok = ParseInt(value, 0, kMaxFrames, &o.still);
        } else if (name == "--output") {
            ok = !value.empty();
            o.output = value;
        }
        if (!ok) {
            *error = name + ": bad value '" + value + "'" + (why.empty() ? "" : ": " + why);
            return false;
        }
    }
    if (!CheckCombination(o, seen, error)) return false;
    // Only generated clips get the default; for an input file 0 stays, meaning every frame.
    if (o.generate && o.frames == 0) o.frames = kDefaultGeneratedFrames;
    *options = o;
    return true;
}

void FrameRateRatio(double fps, uint32_t* numerator, uint32_t* denominator) {
    // Rounds rather than truncates, since a product such as 29.97 x 1000 may land just below the
    // whole number. 23.976 gives 23976/1000, and the common divisor 8 reduces it to 2997/125. The
    // accepted rates keep the numerator between 1 and 1000000.
    uint32_t num = static_cast<uint32_t>(std::llround(fps * 1000.0)), den = 1000;
    const uint32_t common = std::gcd(num, den);
    *numerator = num / common;
    *denominator = den / common;
}

// The defaults quoted here (60 frames, 30 fps, sync, nv12) are plain text and must be changed
// together with the values in ClipOptions and kDefaultGeneratedFrames.
const char* ClipUsage() {
    return "usage: neb-clip (--input FILE --size WxH | --generate WxH) [--interlaced[=bff]] [--frames N] [--fps F]\n"
           "                [--mode sync|async] [--format nv12|rgb32] [--out-size WxH]\n"
           "                [--enable STAGE,...] [--demo] [--still N] --output FILE\n"
           "       neb-clip --help\n"
           "  --input FILE      raw NV12 frames (every whole frame, or the first N with --frames)\n"
           "  --generate WxH    a made-up clip: moving gradients, sharp edges, a zone plate, mild noise\n"
           "  --interlaced      each frame holds two fields, top field first (=bff: bottom field first);\n"
           "                    a generated clip is made so, an input file is read so\n"
           "  --frames N        frames to process (generated clips: 60 by default)\n"
           "  --fps F           frame rate (30 by default)\n"
           "  --mode            synchronous or asynchronous processing (sync by default)\n"
           "  --format          output format (nv12 by default); --out-size scales the output\n"
           "  --enable          stages to switch on, the others are off: deinterlace=bob|directional|weave,\n"
           "                    pulldown, stabilize, denoise, deblocking, mosquito, falsecontour, vibrance,\n"
           "                    skintone, bluestretch, contrast, edge\n"
           "  --demo            left half unfiltered, right half filtered (after deinterlacing)\n"
           "  --still N         save output frame N as a PPM picture (rgb32 only)\n"
           "  --output FILE     the output frames; FILE.md5.txt gets their digests\n"
           "  --help, -h        show this text\n";
}

const char* RunModeName(RunMode mode) { return mode == RunMode::Async ? "async" : "sync"; }

// Upper-case names for display; the parser matches the lower-case "nv12" and "rgb32".
const char* OutputFormatName(OutputFormat format) { return format == OutputFormat::RGB32 ? "RGB32" : "NV12"; }

// The switch has no default label, so a compiler that checks enum switches can point out a newly
// added choice; one without a case would read "default".
const char* DeinterlaceName(DeinterlaceChoice choice) {
    switch (choice) {
        case DeinterlaceChoice::Bob: return "bob";
        case DeinterlaceChoice::Directional: return "directional";
        case DeinterlaceChoice::Weave: return "weave";
        case DeinterlaceChoice::TransformDefault: break;
    }
    return "default";
}

}  // namespace nebclip
