/*
 * Reads ELF files from disk to learn which names they relocate against or define, and compares
 * those names with the mended functions. MappedFile gives bounds-checked views of a file, Sections
 * validates its header, and RelocatedNames and ExportedNames each collect a set of names through
 * SymbolName. NamesLeftOut runs one of these collectors on a path and returns the wanted names its
 * set lacks. The start-up checks build on that: one examines the running program, the other the
 * libpappl that the dynamic loader reports. Failures come back as false with a text in error.
 */
#include "library_binding.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "mended_functions.h"

namespace vexoapp {

namespace {

// A file mapped for reading, unmapped with the object.
class MappedFile {
public:
    // A file that cannot be opened, examined or mapped, or that is empty, leaves m_bytes null, and
    // At then returns null for every request.
    explicit MappedFile(const std::string &path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
            m_size = size_t(info.st_size);
            void *bytes = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            m_bytes = bytes == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(bytes);
        }
        // The mapping outlives the descriptor, which is closed whether or not the mapping
        // succeeded.
        if (fd >= 0)
            close(fd);
    }
    ~MappedFile() {
        if (m_bytes)
            munmap(const_cast<unsigned char *>(m_bytes), m_size);
    }
    // A copy would unmap the same bytes a second time.
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // The `count` objects of type T at `offset`, or null when they are not all
    // in the file.
    template <typename T>
    const T *At(uint64_t offset, uint64_t count = 1) const {
        // Subtracting and dividing, rather than adding up offset and size, keeps huge header
        // values from wrapping round. In a file of 100 bytes, offset 52 leaves room for (100 - 52)
        // / 24 = 2 objects of 24 bytes, so a count of 3 gives null.
        if (!m_bytes || offset > m_size || count > (m_size - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T *>(m_bytes + offset);
    }

private:
    const unsigned char *m_bytes = nullptr;
    size_t m_size = 0;
};

// The name of symbol `index` of the symbol table section, "" when there is
// none.
std::string SymbolName(const MappedFile &file, const Elf64_Shdr *sections, uint16_t count,
                       const Elf64_Shdr &symbols, uint64_t index) {
    // A symbol table's sh_link is the index of its string table, checked here before sections is
    // indexed with it.
    if (symbols.sh_link >= count || symbols.sh_entsize != sizeof(Elf64_Sym) ||
        index >= symbols.sh_size / sizeof(Elf64_Sym))
        return "";
    const Elf64_Sym *symbol = file.At<Elf64_Sym>(symbols.sh_offset + index * sizeof(Elf64_Sym));
    const Elf64_Shdr &strings = sections[symbols.sh_link];
    if (!symbol || symbol->st_name >= strings.sh_size)
        return "";
    const char *name = file.At<char>(strings.sh_offset + symbol->st_name);
    return name ? std::string(name, strnlen(name, strings.sh_size - symbol->st_name)) : "";
}

// The file's section headers and their count, or null with `error` set.
const Elf64_Shdr *Sections(const MappedFile &file, uint16_t &count, std::string &error) {
    const Elf64_Ehdr *header = file.At<Elf64_Ehdr>(0);
    // The entry size must match because the table is read as an array of Elf64_Shdr.
    if (!header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr)) {
        error = "not a 64-bit ELF file";
        return nullptr;
    }
    const Elf64_Shdr *sections = file.At<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections)
        error = "its section headers are cut short";
    count = header->e_shnum;
    return sections;
}

// Every name a RELA section of the file relocates against.
bool RelocatedNames(const MappedFile &file, std::set<std::string> &names, std::string &error) {
    uint16_t count = 0;
    const Elf64_Shdr *sections = Sections(file, count, error);
    if (!sections)
        return false;
    for (uint16_t i = 0; i < count; i++) {
        const Elf64_Shdr &section = sections[i];
        // A RELA section's sh_link is the index of the symbol table its entries refer to.
        if (section.sh_type != SHT_RELA || section.sh_link >= count ||
            section.sh_entsize != sizeof(Elf64_Rela))
            continue;
        const uint64_t relocations = section.sh_size / sizeof(Elf64_Rela);
        const Elf64_Rela *relocation = file.At<Elf64_Rela>(section.sh_offset, relocations);
        // A section reaching past the end of the file gives null and adds no names. Symbol index 0
        // means the relocation names no symbol.
        for (uint64_t r = 0; relocation && r < relocations; r++)
            if (ELF64_R_SYM(relocation[r].r_info) != 0)
                names.insert(SymbolName(file, sections, count, sections[section.sh_link],
                                        ELF64_R_SYM(relocation[r].r_info)));
    }
    return true;
}

// Every function the file defines in its dynamic symbol table: those it
// offers to the libraries it loads.
bool ExportedNames(const MappedFile &file, std::set<std::string> &names, std::string &error) {
    uint16_t count = 0;
    const Elf64_Shdr *sections = Sections(file, count, error);
    if (!sections)
        return false;
    for (uint16_t i = 0; i < count; i++) {
        const Elf64_Shdr &table = sections[i];
        // The dynamic linker does not search the static symbol table, so a function listed only
        // there does not count.
        if (table.sh_type != SHT_DYNSYM || table.sh_entsize != sizeof(Elf64_Sym))
            continue;
        const uint64_t symbols = table.sh_size / sizeof(Elf64_Sym);
        const Elf64_Sym *symbol = file.At<Elf64_Sym>(table.sh_offset, symbols);
        // SHN_UNDEF marks a symbol the file imports instead of defining.
        for (uint64_t y = 0; symbol && y < symbols; y++)
            if (symbol[y].st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol[y].st_info) == STT_FUNC)
                names.insert(SymbolName(file, sections, count, table, y));
    }
    return true;
}

// The names among `names` that `listed` of the file at `path` leaves out.
bool NamesLeftOut(bool (*listed)(const MappedFile &, std::set<std::string> &, std::string &),
                  const std::string &path, const std::vector<std::string> &names,
                  std::vector<std::string> &left, std::string &error) {
    const MappedFile file(path);
    std::set<std::string> found;
    // One readable byte shows that the file was mapped. EIO stands in when errno is 0, whose text
    // would read as success.
    if (!file.At<char>(0)) {
        error = path + ": " + strerror(errno ? errno : EIO);
        return false;
    }
    if (!listed(file, found, error)) {
        error = path + ": " + error;
        return false;
    }
    // The result is cleared only here, so after a failure it still holds what the caller passed
    // in.
    left.clear();
    for (const std::string &name : names)
        if (!found.count(name))
            left.push_back(name);
    return true;
}

std::vector<std::string> MendedNames() {
    return std::vector<std::string>(kMendedFunctions, kMendedFunctions + kMendedFunctionCount);
}

// The path of the loaded library whose file name starts with `stem`.
std::string LoadedLibrary(const char *stem) {
    struct Search {
        const char *stem;
        std::string path;
    } search{stem, ""};
    // The lambda captures nothing, as a C callback requires, and works on search through data.
    // Returning 1 ends the walk at the first match.
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            auto *search = static_cast<Search *>(data);
            const char *slash = info->dlpi_name ? strrchr(info->dlpi_name, '/') : nullptr;
            // Entries without a slash in their name are skipped. The stem "libpappl.so" also
            // matches a versioned file name such as libpappl.so.1.
            if (!slash || strncmp(slash + 1, search->stem, strlen(search->stem)) != 0)
                return 0;
            search->path = info->dlpi_name;
            return 1;
        },
        &search);
    return search.path;
}

std::string Listed(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace

// One relocation against a name is enough to count it as bound, whether the library defines the
// function or imports it, as it does avahi's.
bool UnboundNames(const std::string &path, const std::vector<std::string> &names,
                  std::vector<std::string> &unbound, std::string &error) {
    return NamesLeftOut(RelocatedNames, path, names, unbound, error);
}

bool UnexportedNames(const std::string &path, const std::vector<std::string> &names,
                     std::vector<std::string> &unexported, std::string &error) {
    return NamesLeftOut(ExportedNames, path, names, unexported, error);
}

bool ProgramOffersItsMends(std::string &error) {
    std::vector<std::string> unexported;
    // This path leads to the running executable however it was started.
    if (!UnexportedNames("/proc/self/exe", MendedNames(), unexported, error))
        return false;
    if (!unexported.empty()) {
        error = "the program does not offer libpappl its " + Listed(unexported) +
                " (built without exporting them): its mends of PAPPL 1.3.1 would not run";
        return false;
    }
    return true;
}

bool MendsReachPappl(std::string &error) {
    const std::string pappl = LoadedLibrary("libpappl.so");
    if (pappl.empty()) {
        error = "libpappl is not loaded";
        return false;
    }
    const std::vector<std::string> names = MendedNames();
    std::vector<std::string> missing, unbound;
    // RTLD_NEXT searches the objects after the one making the call, so the program's own mends are
    // not found. The mends reach the functions they replace by the same lookup, and a missing one
    // would leave them a null pointer to call.
    for (const std::string &name : names)
        if (!dlsym(RTLD_NEXT, name.c_str()))
            missing.push_back(name);
    // Reported before the relocations are read: a function PAPPL lacks may have no relocation
    // either, and would be blamed on how the library was linked.
    if (!missing.empty()) {
        error = pappl + " (or a library it uses) has no " + Listed(missing) +
                ": it is not the PAPPL 1.3.1 this application is built for";
        return false;
    }
    if (!UnboundNames(pappl, names, unbound, error))
        return false;
    if (!unbound.empty()) {
        error = pappl + " calls " + Listed(unbound) +
                " inside itself, not through its dynamic symbols (a library linked with "
                "-Bsymbolic, LTO or hidden visibility): the application's mends of PAPPL 1.3.1 "
                "would not run";
        return false;
    }
    return true;
}

}  // namespace vexoapp
