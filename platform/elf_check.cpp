/*
 * Checks, reading only by pread, that a 64-bit ELF file's program header table and each of its
 * load segments lie within the file's size.
 */
#include "platform/elf_check.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

bool ElfSegmentsInsideFile(int fd) {
  struct stat info {};
  Elf64_Ehdr header{};
  if (fstat(fd, &info) != 0 || pread(fd, &header, sizeof header, 0) != ssize_t{sizeof header} ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return true;
  }
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  const uint64_t tableEnd =
      header.e_phoff + uint64_t{header.e_phnum} * uint64_t{sizeof(Elf64_Phdr)};
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > fileSize ||
      tableEnd > fileSize) {
    return false;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(Elf64_Phdr));
    if (pread(fd, &segment, sizeof segment, at) != ssize_t{sizeof segment}) return false;
    if (segment.p_type == PT_LOAD &&
        (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)) {
      return false;
    }
  }
  return true;
}
