// Ways an archive file gets damaged on its way between a backup and a
// restore, applied to a real archive file: one byte flipped at the start,
// in the middle, in the last page and in the checksum that ends the file;
// cut short; grown; emptied; or replaced by another engine's database.
// Shared by the engine's tests and the backup window's end-to-end tests.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct ArchiveDamage {
  const char* name;
  std::function<void(const std::filesystem::path&)> apply;
};

inline std::ostream& operator<<(std::ostream& os, const ArchiveDamage& d) { return os << d.name; }

inline void flip_byte_at(const std::filesystem::path& file, std::uintmax_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x5a));
}

// An SQLite database of some other program: no catalog of this engine.
inline void write_foreign_database(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE photos (id INTEGER PRIMARY KEY, data BLOB);"
               "INSERT INTO photos (data) VALUES (zeroblob(20000));",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

inline std::vector<ArchiveDamage> archive_damages() {
  namespace fs = std::filesystem;
  // An archive ends in its 8-byte checksum, after the database's last page.
  constexpr std::uintmax_t kChecksum = 8, kPage = 4096;
  return {
      {"flipped_first_byte", [](const fs::path& f) { flip_byte_at(f, 0); }},
      {"flipped_middle_byte", [](const fs::path& f) { flip_byte_at(f, fs::file_size(f) / 2); }},
      {"flipped_byte_in_last_page",
       [](const fs::path& f) { flip_byte_at(f, fs::file_size(f) - kChecksum - kPage / 2); }},
      {"flipped_checksum_byte",
       [](const fs::path& f) { flip_byte_at(f, fs::file_size(f) - kChecksum / 2); }},
      {"truncated_by_one_byte",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 1); }},
      {"truncated_to_half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"extended_by_one_byte",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::app) << 'x'; }},
      {"extended_by_a_page",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) + kPage); }},
      {"empty_file", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"another_engines_database", [](const fs::path& f) { write_foreign_database(f); }},
      {"another_kind_of_file",
       [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::trunc)
             << std::string("PK\x03\x04", 4) << std::string(5000, 'z');
       }},
  };
}

}  // namespace test_support
