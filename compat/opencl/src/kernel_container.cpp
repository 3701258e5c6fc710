// The kernel container's writer and reader (see kernel_container.h for the layout).
// Fields are read and written byte by byte in little-endian order, so neither side depends on
// the host's struct layout or byte order.
#include "kernel_container.h"

#include <cstring>

namespace neb {
namespace kernel_container {
namespace {

// Byte sizes of the ELF32 records. The header is 16 ident bytes, two 16-bit fields, five 32-bit
// fields and six 16-bit fields: 16 + 4 + 20 + 12 = 52. Build must emit exactly these sizes,
// because Parse steps through the tables by them.
constexpr size_t kHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfAlloc = 2;
constexpr uint8_t kStbGlobal = 1;
constexpr uint8_t kSttObject = 1;
// Section indices from here up are reserved by ELF for special meanings, so Parse does not compare
// them with the section count.
constexpr uint16_t kShnLoReserve = 0xFF00;

const char kOptionsSymbol[] = "__OpenCL_compile_options";
const char kGlobalSymbol[] = "__OpenCL_2_global";

// Neither reader checks bounds; the caller must already know that the bytes lie inside the file.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class Writer {
public:
    size_t size() const { return bytes_.size(); }
    void Put8(uint8_t v) { bytes_.push_back(v); }
    // Low byte first; Put32 builds on this, so 52 is stored as 34 00 00 00 in hex.
    void Put16(uint16_t v) {
        Put8(static_cast<uint8_t>(v));
        Put8(static_cast<uint8_t>(v >> 8));
    }
    void Put32(uint32_t v) {
        Put16(static_cast<uint16_t>(v));
        Put16(static_cast<uint16_t>(v >> 16));
    }
    void PutBytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    // Pads with zeros to a multiple of four counted from the start of the buffer, which equals the
    // file offset only while the buffer holds the whole file.
    void Align4() {
        while (bytes_.size() % 4) Put8(0);
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Appends `name` to a string table and returns its offset.
uint32_t AddName(std::string* table, const char* name) {
    // Both tables start with one NUL, so offset 0 is the empty name and the first real name lands
    // at 1. After ".shstrtab" (9 characters and its NUL) the next name gets 11.
    const uint32_t offset = static_cast<uint32_t>(table->size());
    table->append(name);
    table->push_back('\0');
    return offset;
}

// Build fills this by position, so the order of the fields matters. An element left untouched is
// all zeros, which is what the null section at index 0 has to be.
struct SectionSpec {
    uint32_t name;
    uint32_t type;
    uint32_t flags;
    std::vector<uint8_t> data;
    uint32_t link;
    uint32_t info;
    uint32_t align;
    uint32_t entsize;
    uint32_t offset;
};

std::vector<uint8_t> Symbol(uint32_t name, uint32_t size, uint16_t section) {
    Writer w;
    w.Put32(name);
    w.Put32(0);  // value: the symbol starts its section
    w.Put32(size);
    // Binding goes in the high four bits and type in the low four, giving 0x11 here.
    w.Put8(static_cast<uint8_t>((kStbGlobal << 4) | kSttObject));
    w.Put8(0);
    w.Put16(section);
    // bytes() returns a reference, so without the move the buffer would be copied.
    return std::move(w.bytes());
}

// Accepts raw bitcode or the bitcode wrapper header, looking at the first four bytes only; the
// length test comes first so that shorter data is not read.
bool IsBitcode(const uint8_t* p, size_t n) {
    static const uint8_t kRaw[4] = {'B', 'C', 0xC0, 0xDE};
    static const uint8_t kWrapper[4] = {0xDE, 0xC0, 0x17, 0x0B};
    return n >= 4 && (std::memcmp(p, kRaw, 4) == 0 || std::memcmp(p, kWrapper, 4) == 0);
}

// A NUL-terminated name at `offset` that ends inside the table.
bool NameInside(const uint8_t* table, size_t table_size, uint32_t offset) {
    // The offset test must come first: it keeps the subtraction from wrapping around.
    return offset < table_size && std::memchr(table + offset, 0, table_size - offset) != nullptr;
}

}  // namespace

const char* CheckName(Check check) {
    switch (check) {
        case Check::kOk: return "ok";
        case Check::kNotElf: return "not an ELF file";
        case Check::kTruncated: return "truncated";
        case Check::kBadIdent: return "not a 32-bit little-endian ELF file";
        case Check::kWrongType: return "not an executable";
        case Check::kWrongMachine: return "wrong machine";
        case Check::kBadSectionTable: return "bad section table";
        case Check::kBadSection: return "section outside the file";
        case Check::kBadSectionName: return "bad section name";
        case Check::kMissingSection: return "no single .llvmir section";
        case Check::kBadSymbolTable: return "bad symbol table";
        case Check::kNotBitcode: return ".llvmir holds no LLVM bitcode";
    }
    // Reached only by a value outside the enumeration; with no default case, a compiler can warn
    // when a new Check has no text.
    return "unknown";
}

std::vector<uint8_t> Build(const Contents& contents) {
    const bool with_rodata = !contents.rodata.empty();
    std::string shstrtab(1, '\0');
    std::string strtab(1, '\0');

    // Two NUL-terminated strings, options then compiler. Options "-O2" and compiler "X" give six
    // bytes, while the options symbol below records size 3, without the NUL.
    std::vector<uint8_t> comment(contents.options.begin(), contents.options.end());
    comment.push_back(0);
    comment.insert(comment.end(), contents.compiler.begin(), contents.compiler.end());
    comment.push_back(0);

    // Section indices: 0 null, 1 .shstrtab, 2 .strtab, 3 .symtab, 4 .llvmir, 5 .comment, 6 .rodata.
    std::vector<SectionSpec> sections(with_rodata ? 7 : 6);
    sections[1] = {AddName(&shstrtab, ".shstrtab"), kShtStrtab, 0, {}, 0, 0, 1, 0, 0};
    sections[2] = {AddName(&shstrtab, ".strtab"), kShtStrtab, 0, {}, 0, 0, 1, 0, 0};
    // Link 2 names .strtab as the table for the symbol names. Info 1 is the index of the first
    // non-local symbol, since only the null symbol precedes the global ones.
    sections[3] = {AddName(&shstrtab, ".symtab"), kShtSymtab, 0, {}, 2, 1, 4, kSymbolSize, 0};
    sections[4] = {AddName(&shstrtab, ".llvmir"), kShtProgbits, 0, contents.bitcode, 0, 0, 4, 0, 0};
    sections[5] = {AddName(&shstrtab, ".comment"), kShtProgbits, 0, comment, 0, 0, 1, 0, 0};
    if (with_rodata) {
        sections[6] = {AddName(&shstrtab, ".rodata"), kShtProgbits, kShfAlloc, contents.rodata, 0, 0, 4, 0, 0};
    }

    std::vector<uint8_t> symtab(kSymbolSize, 0);  // the null symbol
    const std::vector<uint8_t> options =
        Symbol(AddName(&strtab, kOptionsSymbol), static_cast<uint32_t>(contents.options.size()), 5);
    symtab.insert(symtab.end(), options.begin(), options.end());
    if (with_rodata) {
        const std::vector<uint8_t> global =
            Symbol(AddName(&strtab, kGlobalSymbol), static_cast<uint32_t>(contents.rodata.size()), 6);
        symtab.insert(symtab.end(), global.begin(), global.end());
    }
    // The string tables are copied only now, after the last AddName call; a name added later would
    // be missing from the file.
    sections[1].data.assign(shstrtab.begin(), shstrtab.end());
    sections[2].data.assign(strtab.begin(), strtab.end());
    sections[3].data = symtab;

    Writer w;
    w.bytes().resize(kHeaderSize);  // written last, once the offsets are known
    for (size_t i = 1; i < sections.size(); ++i) {
        // The header's 52 bytes are already aligned, so .shstrtab starts at 52. Without .rodata it
        // is 44 bytes long, which puts .strtab at 96.
        w.Align4();
        sections[i].offset = static_cast<uint32_t>(w.size());
        w.PutBytes(sections[i].data.data(), sections[i].data.size());
    }
    w.Align4();
    const uint32_t section_table = static_cast<uint32_t>(w.size());
    // This loop includes index 0, unlike the one above: the null section has no data but still
    // needs its 40-byte header.
    for (const SectionSpec& s : sections) {
        w.Put32(s.name);
        w.Put32(s.type);
        w.Put32(s.flags);
        w.Put32(0);  // address
        w.Put32(s.offset);
        w.Put32(static_cast<uint32_t>(s.data.size()));
        w.Put32(s.link);
        w.Put32(s.info);
        w.Put32(s.align);
        w.Put32(s.entsize);
    }

    Writer h;
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1 /* version */};
    h.PutBytes(ident, sizeof(ident));
    h.Put16(kTypeExecutable);
    h.Put16(kMachine);
    h.Put32(1);  // version
    h.Put32(0);  // entry
    h.Put32(0);  // program headers: none
    h.Put32(section_table);
    h.Put32(0);  // flags
    h.Put16(kHeaderSize);
    h.Put16(0);
    h.Put16(0);
    h.Put16(kSectionHeaderSize);
    h.Put16(static_cast<uint16_t>(sections.size()));
    h.Put16(1);  // .shstrtab
    std::memcpy(w.bytes().data(), h.bytes().data(), kHeaderSize);
    return std::move(w.bytes());
}

bool LooksLikeContainer(const void* data, size_t size) {
    static const uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    return data != nullptr && size >= 4 && std::memcmp(data, kMagic, 4) == 0;
}

Check Parse(const void* data, size_t size, View* out) {
    // The order of the checks decides which error is reported, and each one protects the reads
    // after it: no header field is read until 52 bytes are known to exist.
    if (!LooksLikeContainer(data, size)) return Check::kNotElf;
    if (size < kHeaderSize) return Check::kTruncated;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[4] != 1 || p[5] != 1 || p[6] != 1 || Read32(p + 20) != 1) return Check::kBadIdent;
    if (Read16(p + 16) != kTypeExecutable) return Check::kWrongType;
    if (Read16(p + 18) != kMachine) return Check::kWrongMachine;

    const uint64_t table = Read32(p + 32);
    const uint16_t entry_size = Read16(p + 46);
    const uint16_t count = Read16(p + 48);
    const uint16_t names_index = Read16(p + 50);
    if (entry_size != kSectionHeaderSize || count < 2 || names_index == 0 || names_index >= count) {
        return Check::kBadSectionTable;
    }
    // The sum is done in 64 bits. In 32 bits a table offset of 0xFFFFFFF0 plus two headers (80
    // bytes) would wrap to 64 and pass.
    if (table + uint64_t{count} * kSectionHeaderSize > size) return Check::kTruncated;

    struct Section {
        uint32_t name, type, offset, size, link, entsize;
    };
    std::vector<Section> sections(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* h = p + table + size_t{i} * kSectionHeaderSize;
        sections[i] = {Read32(h), Read32(h + 4), Read32(h + 16), Read32(h + 20), Read32(h + 24), Read32(h + 36)};
        // The null section and NOBITS sections occupy no file bytes, so their ranges stay
        // unchecked. Code below must test a section's type before following its offset.
        if (i != 0 && sections[i].type != kShtNobits &&
            uint64_t{sections[i].offset} + sections[i].size > size) {
            return Check::kBadSection;
        }
    }

    const Section& names = sections[names_index];
    if (names.type != kShtStrtab || names.size == 0) return Check::kBadSectionTable;
    const uint8_t* name_table = p + names.offset;
    const Section* llvmir = nullptr;
    const Section* comment = nullptr;
    const Section* symtab = nullptr;
    int llvmir_count = 0;
    for (uint16_t i = 1; i < count; ++i) {
        const Section& s = sections[i];
        // Every name is checked, even those of sections not used here, which lets strcmp run
        // without a length. A repeated .comment or .symtab replaces the earlier one, but .llvmir
        // is counted and must occur exactly once.
        if (!NameInside(name_table, names.size, s.name)) return Check::kBadSectionName;
        const char* name = reinterpret_cast<const char*>(name_table + s.name);
        if (std::strcmp(name, ".llvmir") == 0) {
            llvmir = &s;
            ++llvmir_count;
        } else if (std::strcmp(name, ".comment") == 0) {
            comment = &s;
        } else if (std::strcmp(name, ".symtab") == 0) {
            symtab = &s;
        }
    }
    if (llvmir_count != 1) return Check::kMissingSection;
    if (llvmir->type == kShtNobits || !IsBitcode(p + llvmir->offset, llvmir->size)) return Check::kNotBitcode;

    if (symtab != nullptr) {
        // The link is compared with the count before it indexes sections. A size that is a
        // multiple of 16 keeps the last symbol read below inside the table.
        if (symtab->type != kShtSymtab || symtab->entsize != kSymbolSize || symtab->size % kSymbolSize != 0 ||
            symtab->link == 0 || symtab->link >= count || sections[symtab->link].type != kShtStrtab) {
            return Check::kBadSymbolTable;
        }
        const Section& strings = sections[symtab->link];
        for (uint32_t at = 0; at < symtab->size; at += kSymbolSize) {
            const uint8_t* sym = p + symtab->offset + at;
            // With six sections, indices 0 to 5 pass, 6 to 0xFEFF are rejected, and 0xFF00 upward
            // pass as reserved values.
            const uint16_t section = Read16(sym + 14);
            if (!NameInside(p + strings.offset, strings.size, Read32(sym)) ||
                (section >= count && section < kShnLoReserve)) {
                return Check::kBadSymbolTable;
            }
        }
    }

    // A null out asks for validation only. On failure out is left untouched; on success its
    // pointers refer into the caller's data, which must outlive the view.
    if (out != nullptr) {
        *out = View();
        out->bitcode = p + llvmir->offset;
        out->bitcode_size = llvmir->size;
        if (comment != nullptr && comment->type != kShtNobits) {
            out->comment = reinterpret_cast<const char*>(p + comment->offset);
            out->comment_size = comment->size;
        }
    }
    return Check::kOk;
}

}  // namespace kernel_container
}  // namespace neb
