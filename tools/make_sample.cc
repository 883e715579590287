// Writes the small sample archive that the quick start unpacks.
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  std::string script;
  // Builds 200 lines whose number cycles through 0 to 6, so the text repeats often.
  for (int i = 0; i < 200; ++i) script += "spawn goblin " + std::to_string(i % 7) + " at gate\n";
  std::string palette;
  // Byte i is (i * 37 + 11) & 0xFF, e.g. i = 1 gives 48 and i = 7 gives 14.
  for (int i = 0; i < 768; ++i) palette += static_cast<char>((i * 37 + 11) & 0xFF);
  qv::ArchiveWriter writer;
  writer.AddFile("readme.txt", "Sample archive for the quick start.\r\n");
  writer.AddFile("scripts\\level1.txt", script);
  // Added with kStore, unlike the other files.
  writer.AddFile("gfx\\ui\\palette.pal", palette, qv::ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\ui\\buttons\\ok.txt", std::string(4000, 'k'));
  const std::string archive = writer.Finish();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  // Returns 1 when the file could not be opened or the write failed.
  return out ? 0 : 1;
}
