#pragma once
// The symbols of a shared library of the build, read from its file: those it exports, and the
// address of an object that only the library's own code names.
#include <elf.h>
#include <link.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace platformtest {

// Calls each(name, symbol) for every defined symbol of the ELF64 file's symbol tables of a kind
// (SHT_DYNSYM, SHT_SYMTAB).
template <class Each>
void ForEachSymbol(const std::string& path, uint32_t kind, Each&& each) {
    // One read of the whole file: byte-wise iteration is slow in the sanitizer builds.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file || bytes.size() < sizeof(Elf64_Ehdr)) return;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != kind) continue;
        const char* strings = bytes.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
            if (symbols[s].st_shndx != SHN_UNDEF) each(strings + symbols[s].st_name, symbols[s]);
        }
    }
}

// The defined global symbols of an ELF64 shared library's dynamic symbol table.
inline std::set<std::string> DynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    ForEachSymbol(path, SHT_DYNSYM, [&](const char* name, const Elf64_Sym& symbol) {
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        if (binding == STB_GLOBAL || binding == STB_WEAK) names.insert(name);
    });
    return names;
}

// The object `symbol` (its mangled name) of the loaded library whose file name is `library` (a
// lock in an unnamed namespace, say), from the library's full symbol table: for the tests that
// must hold such a lock themselves at a given moment. Null when no such library is loaded or its
// table lacks the name.
inline void* LocalObject(const std::string& library, const std::string& symbol) {
    struct Found {
        const std::string* library;
        std::string path;
        ElfW(Addr) base = 0;
    } found{&library, {}, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* f = static_cast<Found*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.substr(path.rfind('/') + 1) != *f->library) return 0;
            f->path = path;
            f->base = info->dlpi_addr;
            return 1;
        },
        &found);
    void* object = nullptr;
    if (found.path.empty()) return object;
    ForEachSymbol(found.path, SHT_SYMTAB, [&](const char* name, const Elf64_Sym& entry) {
        if (ELF64_ST_TYPE(entry.st_info) == STT_OBJECT && symbol == name)
            object = reinterpret_cast<void*>(found.base + entry.st_value);
    });
    return object;
}

}  // namespace platformtest
