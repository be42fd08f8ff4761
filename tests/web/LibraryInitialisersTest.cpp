// The built extension library runs its initialisers in the order of its .init_array. Start-up runs in
// the load notification and uses namespace-scope objects of every layer, so the notification must be
// the last initialiser: a layer that gains a dynamically initialised object must still be ready first.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace multisoap::test {
namespace {

// The functions of a 64-bit ELF shared object's .init_array, in the order the loader calls them,
// named from its symbol table.
class InitialiserList {
 public:
  explicit InitialiserList(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
        bytes_[EI_CLASS] != ELFCLASS64) {
      error_ = "not a 64-bit ELF file";
      return;
    }
    const auto header = read<Elf64_Ehdr>(0);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
      sections_.push_back(read<Elf64_Shdr>(header.e_shoff + i * header.e_shentsize));
    }
    const Elf64_Shdr* initArray = nullptr;
    const Elf64_Shdr* symbols = nullptr;
    std::vector<const Elf64_Shdr*> relocations;
    for (const Elf64_Shdr& section : sections_) {
      if (section.sh_type == SHT_INIT_ARRAY) initArray = &section;
      if (section.sh_type == SHT_SYMTAB) symbols = &section;
      if (section.sh_type == SHT_RELA) relocations.push_back(&section);
    }
    if (initArray == nullptr || symbols == nullptr) {
      error_ = "no .init_array or no symbol table";
      return;
    }

    // In a position-independent library the slots are filled by relative relocations.
    std::map<Elf64_Addr, Elf64_Addr> relocated;
    for (const Elf64_Shdr* section : relocations) {
      for (std::size_t at = 0; at + sizeof(Elf64_Rela) <= section->sh_size; at += sizeof(Elf64_Rela)) {
        const auto rela = read<Elf64_Rela>(section->sh_offset + at);
        if (ELF64_R_SYM(rela.r_info) == 0) relocated[rela.r_offset] = static_cast<Elf64_Addr>(rela.r_addend);
      }
    }
    std::map<Elf64_Addr, std::string> functions;
    const Elf64_Shdr& strings = sections_.at(symbols->sh_link);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols->sh_size; at += sizeof(Elf64_Sym)) {
      const auto symbol = read<Elf64_Sym>(symbols->sh_offset + at);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0) {
        functions.emplace(symbol.st_value, text(strings.sh_offset + symbol.st_name));
      }
    }
    for (std::size_t at = 0; at + sizeof(Elf64_Addr) <= initArray->sh_size; at += sizeof(Elf64_Addr)) {
      const Elf64_Addr slot = initArray->sh_addr + at;
      const auto found = relocated.find(slot);
      const Elf64_Addr function = found != relocated.end() ? found->second : read<Elf64_Addr>(initArray->sh_offset + at);
      const auto name = functions.find(function);
      names_.push_back(name != functions.end() ? name->second : "?");
    }
  }

  const std::string& error() const { return error_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  template <class T>
  T read(std::size_t offset) const {
    T value{};
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  std::string text(std::size_t offset) const {
    if (offset >= bytes_.size()) return {};
    return std::string(bytes_.data() + offset, strnlen(bytes_.data() + offset, bytes_.size() - offset));
  }

  std::vector<char> bytes_;
  std::vector<Elf64_Shdr> sections_;
  std::vector<std::string> names_;
  std::string error_;
};

TEST(LibraryInitialisers, TheLoadNotificationRunsAfterEveryOtherInitialiser) {
  const InitialiserList list(MULTISOAP_EXTENSION_PATH);
  ASSERT_EQ(list.error(), "");
  ASSERT_FALSE(list.names().empty());
  EXPECT_THAT(list.names().back(), ::testing::HasSubstr("libraryLoaded"))
      << "initialisers in order: " << ::testing::PrintToString(list.names());
}

}  // namespace
}  // namespace multisoap::test
