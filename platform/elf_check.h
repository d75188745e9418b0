// A check of a library file before the dynamic loader maps it.
#pragma once

// The dynamic loader maps an ELF file's load segments without checking that
// the file really holds them; touching a segment that lies past the end of a
// cut-short file kills the process with SIGBUS. False for a 64-bit ELF file
// whose headers or load segments reach past its end; true for anything else
// (which is left for the loader to judge). Reads the open file fd with
// pread only, so the caller can load the very file it checked.
bool ElfSegmentsInsideFile(int fd);
