// Names of addresses inside the program's own code, read from the symbol
// table of its file (/proc/self/exe). The program exports no dynamic
// symbols of its own, which the dynamic linker would otherwise search at
// every start, so dladdr names only addresses in shared libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::control::restapi {

class ProgramSymbols {
 public:
  // Reads the table; without a file or a symbol table every lookup is empty.
  ProgramSymbols();

  // The (mangled) name of the function or object that holds `address`, or
  // the empty text.
  std::string NameOf(std::uintptr_t address) const;

 private:
  struct Symbol {
    std::uintptr_t start = 0;
    std::uintptr_t size = 0;
    std::string name;
  };
  std::uintptr_t bias_ = 0;      // load address of a position-independent program
  std::vector<Symbol> symbols_;  // by start address
};

}  // namespace orvane::control::restapi
