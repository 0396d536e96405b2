/*
 * Makes, searches and takes apart the path texts of backup archives; the file system is asked only
 * whether a name exists. For a backup, the folder rule comes first, then the free-number search
 * builds candidate names, and the chosen name is turned into the form the procedures take. For a
 * restore, the kind is read from the file name, and the partner's path follows from it. Null text
 * gives null or "no kind" rather than an error.
 */
#include "common/archive.h"

#include <limits>

#include "platform/files.h"
#include "platform/runtime.h"

namespace common {

namespace {

// Every occurrence of `from` replaced by `to`, left to right, without
// searching the inserted text again (the host's replace-all rule).
pb::String replace_all(const pb::String& source, const std::string& from, const std::string& to) {
  // `from` must not be empty: an empty text is found at every position without moving pos, and the
  // loop would not end.
  if (source.is_null()) return pb::null;
  const std::string& s = source.str();
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return pb::String(std::move(out));
}

bool starts_with(const pb::String& s, const char* prefix) {
  // rfind with position 0 tests the start of the text only, without searching the rest.
  return !s.is_null() && s.str().rfind(prefix, 0) == 0;
}

}  // namespace

pb::String archive_folder(const pb::String& folder) {
  if (folder.is_null()) return pb::null;
  if (pb::Right(pb::Trim(folder), 1) == "\\") return folder;
  return folder + "\\";
}

std::string sequence_text(int64_t n) {
  std::string t = std::to_string(n);
  if (n >= 0 && n < 10) t = "0" + t;
  return t;
}

pb::String archive_name(const pb::String& folder, const std::string& prefix,
                        const pb::String& commno, const pb::Date& date,
                        const std::string& sequence, const std::string& tag) {
  // The sequence follows the date without a separator, and the tag follows the sequence directly.
  return folder + prefix + commno + "_" + pb::format_yyyymmdd(date) + sequence + tag +
         kArchiveEnding;
}

// If the "01" file exists for just one prefix of a pair, both names move on to "02". Nothing is
// created here, so the number is not reserved.
ArchiveNames find_free_archive_names(const ArchiveSearch& search, const pb::Date& date) {
  ArchiveNames out;
  // The number is unbounded in principle; the guard only keeps a file system
  // that claims every name exists from spinning forever.
  for (int64_t n = 1; n <= std::numeric_limits<int32_t>::max(); ++n) {
    out.sequence = sequence_text(n);
    // Drops the names of the number just rejected, so the result holds one number's names only.
    out.names.clear();
    bool taken = false;
    for (const std::string& prefix : search.prefixes) {
      pb::String name = archive_name(search.folder, prefix, search.commno, date, out.sequence,
                                     search.tag);
      if (search.trim_names) name = pb::Trim(name);
      // Both names of a pair are tested each time.
      if (!name.is_null() && pb::FileExists(name)) taken = true;
      out.names.push_back(name);
    }
    if (!taken) break;
  }
  return out;
}

ArchiveNames find_free_archive_names(const ArchiveSearch& search) {
  return find_free_archive_names(search, pb::Today());
}

ArchivePair find_free_pair(const pb::String& folder, const pb::String& commno,
                           const std::string& tag, const pb::Date& date, bool trim_names) {
  // The order of the prefixes decides which name is which below: index 0 is business, index 1
  // resource.
  ArchiveSearch s{folder, commno, {kBusinessPrefix, kResourcePrefix}, tag, trim_names};
  ArchiveNames n = find_free_archive_names(s, date);
  return ArchivePair{n.names.at(0), n.names.at(1), n.sequence};
}

pb::String find_free_single(const pb::String& folder, const std::string& prefix,
                            const pb::String& commno, const std::string& tag,
                            const pb::Date& date, bool trim_names) {
  ArchiveSearch s{folder, commno, {prefix}, tag, trim_names};
  return find_free_archive_names(s, date).names.at(0);
}

pb::String archive_root(const pb::String& name) {
  if (name.is_null()) return pb::null;
  // The 2 is the length of kArchiveEnding; the two have to change together.
  return pb::Left(name, static_cast<int64_t>(name.str().size()) - 2);
}

pb::String procedure_form(const pb::String& path) { return replace_all(path, "\\", "\\\\"); }

pb::String root_procedure_form(const pb::String& name) {
  return procedure_form(archive_root(name));
}

// Doubling before cutting gives the same text as root_procedure_form because the two characters
// cut, ".1", hold no backslash.
pb::String restore_root_procedure_form(const pb::String& archive_path) {
  return archive_root(procedure_form(archive_path));
}

// Meant for text in procedure form only: a plain network path starting with "\\" would lose one of
// its two leading backslashes.
pb::String display_form(const pb::String& procedure_form_text) {
  return replace_all(procedure_form_text, "\\\\", "\\");
}

// Expects a name without its folder; a full path starts with the drive and gives None.
ArchiveKind archive_kind(const pb::String& file_name) {
  if (starts_with(file_name, "mbak")) return ArchiveKind::Business;
  if (starts_with(file_name, "rbak")) return ArchiveKind::Resource;
  return ArchiveKind::None;
}

bool accepted_by_business_restore(const pb::String& file_name) {
  return archive_kind(file_name) == ArchiveKind::Business;
}

// Together with file_name_of this splits without loss: folder plus name is the path again. Only
// "\" separates, and "D:\bak\" has an empty name.
pb::String folder_of(const pb::String& path) {
  if (path.is_null()) return pb::null;
  size_t p = path.str().rfind('\\');
  if (p == std::string::npos) return pb::String("");
  return pb::String(path.str().substr(0, p + 1));
}

pb::String file_name_of(const pb::String& path) {
  if (path.is_null()) return pb::null;
  size_t p = path.str().rfind('\\');
  if (p == std::string::npos) return path;
  return pb::String(path.str().substr(p + 1));
}

pb::String partner_archive_path(const pb::String& archive_path) {
  pb::String name = file_name_of(archive_path);
  const char* other = nullptr;
  switch (archive_kind(name)) {
    case ArchiveKind::Business: other = "rbak"; break;
    case ArchiveKind::Resource: other = "mbak"; break;
    case ArchiveKind::None: return pb::null;
  }
  // Mid counts from 1, so 5 skips the four letters: "D:\b\mbak_x01.1" gives "D:\b\rbak_x01.1".
  // Whether that file exists is not tested.
  return folder_of(archive_path) + other + pb::Mid(name, 5);
}

}  // namespace common
