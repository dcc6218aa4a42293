/*
 * Builds a sorted list of the program's function and object symbols from the ELF sections of
 * /proc/self/exe, then maps run-time addresses back to names. The constructor reads each
 * SHT_SYMTAB section together with the string table it links to and records the load bias from
 * dl_iterate_phdr; NameOf subtracts that bias and binary-searches the list.
 */
#include "control/restapi/program_symbols.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <fstream>

namespace orvane::control::restapi {

namespace {

// Reads `count` records of type T at `offset`; empty on a short file.
template <typename T>
std::vector<T> ReadAt(std::ifstream& file, std::uint64_t offset, std::size_t count) {
  std::vector<T> records(count);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(records.data()),
            static_cast<std::streamsize>(count * sizeof(T)));
  // A short or failed read leaves nothing, so a truncated file yields no records rather than
  // partial ones.
  if (!file) records.clear();
  return records;
}

// The low four bits in both ELF classes.
int SymbolType(const ElfW(Sym) & symbol) { return ELF64_ST_TYPE(symbol.st_info); }

// dl_iterate_phdr lists the program first.
int TakeProgramBias(dl_phdr_info* info, std::size_t, void* bias) {
  *static_cast<std::uintptr_t*>(bias) = info->dlpi_addr;
  // A nonzero return stops the iteration after the first object.
  return 1;
}

}  // namespace

ProgramSymbols::ProgramSymbols() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const auto header = ReadAt<ElfW(Ehdr)>(file, 0, 1);
  // A section header size unlike this build's ElfW(Shdr) means another ELF class, and the table
  // then stays empty.
  if (header.empty() || header[0].e_shentsize != sizeof(ElfW(Shdr))) return;
  const auto sections = ReadAt<ElfW(Shdr)>(file, header[0].e_shoff, header[0].e_shnum);
  for (const ElfW(Shdr) & table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& names = sections[table.sh_link];
    const auto text = ReadAt<char>(file, names.sh_offset, names.sh_size);
    const auto entries =
        ReadAt<ElfW(Sym)>(file, table.sh_offset, table.sh_size / sizeof(ElfW(Sym)));
    for (const ElfW(Sym) & entry : entries) {
      const int type = SymbolType(entry);
      if ((type != STT_FUNC && type != STT_OBJECT) || entry.st_value == 0 ||
          entry.st_name >= text.size()) {
        continue;
      }
      symbols_.push_back({entry.st_value, entry.st_size, std::string(&text[entry.st_name])});
    }
  }
  std::sort(symbols_.begin(), symbols_.end(),
            [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  dl_iterate_phdr(TakeProgramBias, &bias_);
}

std::string ProgramSymbols::NameOf(std::uintptr_t address) const {
  const std::uintptr_t value = address - bias_;
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), value,
                                [](std::uintptr_t v, const Symbol& s) { return v < s.start; });
  if (after == symbols_.begin()) return {};
  const Symbol& symbol = *std::prev(after);
  // A symbol of size zero still covers its own start. Example: start 0x1000 and size 0x20 give the
  // name for value 0x1010 and the empty text for 0x1020.
  return value < symbol.start + std::max<std::uintptr_t>(symbol.size, 1) ? symbol.name : "";
}

}  // namespace orvane::control::restapi
