#pragma once
// The address of an object of a loaded library that only the library's own code names (a lock in
// an unnamed namespace, say), read from the library's symbol table: for the tests that must hold
// such a lock themselves at a given moment.
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace platformtest {

// The object `symbol` (its mangled name) of the loaded library whose file name is `library`;
// null when no such library is loaded or its symbol table lacks the name.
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
            const size_t slash = path.rfind('/');
            if (path.substr(slash == std::string::npos ? 0 : slash + 1) != *f->library) return 0;
            f->path = path;
            f->base = info->dlpi_addr;
            return 1;
        },
        &found);
    if (found.path.empty()) return nullptr;
    std::ifstream file(found.path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file || bytes.size() < sizeof(Elf64_Ehdr)) return nullptr;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB) continue;
        const char* strings = bytes.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
            if (symbols[s].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbols[s].st_info) != STT_OBJECT) continue;
            if (symbol == strings + symbols[s].st_name) return reinterpret_cast<void*>(found.base + symbols[s].st_value);
        }
    }
    return nullptr;
}

}  // namespace platformtest
