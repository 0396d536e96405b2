// The archive files of every backup and restore of the module.
//
// An archive is written by a database's own backup procedure (dp_dbbackup in
// the business database, dp_res_dbbackup in the resource database) and is
// never opened by the module. The module chooses its name, hands the name's
// root to a procedure in procedure form, shows it in display form, and
// recognises the names that the restores accept.
//
// An archive name is the file's full Windows-form path:
//   folder (ending in "\") + prefix + community number + "_" + yyyymmdd
//   + sequence number ("01".."09", "10", ..., "100", ...) + name tag + ".1"
// Prefixes: "mbak_" business, "rbak_" resource, "dbk_" the console's single
// backup. Name tag: empty, or "同步后" for the backup after a synchronisation.
//
// One backup takes the date once: every name of one search carries the same
// date, so the two archives of a pair never differ in their dates when the
// backup runs across midnight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/nullable.h"

namespace pb {
class Transaction;
}

namespace common {

inline constexpr const char* kBusinessPrefix = "mbak_";
inline constexpr const char* kResourcePrefix = "rbak_";
inline constexpr const char* kConsolePrefix = "dbk_";
inline constexpr const char* kSyncTag = "同步后";
inline constexpr const char* kArchiveEnding = ".1";
inline constexpr const char* kBusinessProcedure = "dp_dbbackup";
inline constexpr const char* kResourceProcedure = "dp_res_dbbackup";

// ---------------------------------------------------------------- folder
// The folder rule: when the folder text, trimmed, does not end in "\", a "\"
// is appended to the text itself (blanks included); otherwise it is left as
// it is. "D:" -> "D:\", "D:\bak" -> "D:\bak\", "D:\" stays. Null stays null.
pb::String archive_folder(const pb::String& folder);

// ---------------------------------------------------------------- names
// The sequence number as text: at least two digits, "01" for 1, "10" for 10,
// "100" for 100.
std::string sequence_text(int64_t n);

// One name from its parts; null when the folder or the community number is
// null.
pb::String archive_name(const pb::String& folder, const std::string& prefix,
                        const pb::String& commno, const pb::Date& date,
                        const std::string& sequence, const std::string& tag = "");

// What one free-number search looks for.
struct ArchiveSearch {
  pb::String folder;                  // ends in "\" (after the folder rule)
  pb::String commno;                  // the community number, unaltered
  std::vector<std::string> prefixes;  // one prefix (single) or two (pair)
  std::string tag;                    // "" or kSyncTag
  // The backups of the backup window and the console's single backup trim
  // each name right after it is built; the backup after a synchronisation
  // does not.
  bool trim_names = false;
};

struct ArchiveNames {
  std::vector<pb::String> names;  // in the order of the prefixes
  std::string sequence;           // "01", "02", ...
};

// The free-number search: the first sequence number, counting from "01", at
// which none of the names exists as a file. A name whose existence cannot be
// established counts as free. Files of another prefix, date, community
// number or tag never count.
ArchiveNames find_free_archive_names(const ArchiveSearch& search, const pb::Date& date);
// The same with today's date, read once.
ArchiveNames find_free_archive_names(const ArchiveSearch& search);

struct ArchivePair {
  pb::String business;  // mbak_...
  pb::String resource;  // rbak_...
  std::string sequence;
};
// An archive pair: both names share folder, date, sequence number and tag; a
// number at which either file exists is skipped for both.
ArchivePair find_free_pair(const pb::String& folder, const pb::String& commno,
                           const std::string& tag, const pb::Date& date,
                           bool trim_names = false);
// A single backup: only its own prefix counts.
pb::String find_free_single(const pb::String& folder, const std::string& prefix,
                            const pb::String& commno, const std::string& tag,
                            const pb::Date& date, bool trim_names = false);

// ---------------------------------------------------------------- forms
// The archive root: the name without its last two characters (".1").
pb::String archive_root(const pb::String& name);
// Procedure form: every "\" doubled. Paths reach the procedures only so.
pb::String procedure_form(const pb::String& path);
// The procedure form of a name's root (backups).
pb::String root_procedure_form(const pb::String& name);
// The procedure form of a chosen archive file's root (restores): the path
// doubled, then its last two characters cut; the same as for a backup.
pb::String restore_root_procedure_form(const pb::String& archive_path);
// Display form: every "\\" of a procedure form turned back into "\".
pb::String display_form(const pb::String& procedure_form_text);

// ---------------------------------------------------------------- procedures
// One declared call of an archive procedure on its connection, with the
// arguments flag, filepath and filename in this order, executed once and
// closed. False only when the connection's SQL code is -1 afterwards.
bool call_archive_procedure(pb::Transaction& trans, const std::string& procedure, int flag,
                            const pb::String& filepath, const pb::String& filename);
// flag 1: the database of `trans` writes an archive of itself at the root
// (procedure form) + ".1".
bool backup_archive(pb::Transaction& trans, const std::string& procedure,
                    const pb::String& root_in_procedure_form);
// flag 2: the database file (procedure form) is created from the archive
// whose root (procedure form) is given; run on the other database's
// connection.
bool restore_archive(pb::Transaction& trans, const std::string& procedure,
                     const pb::String& database_file_in_procedure_form,
                     const pb::String& root_in_procedure_form);

// ---------------------------------------------------------------- restores
enum class ArchiveKind { None, Business, Resource };
// By the first four characters of a file name without folder, exactly
// "mbak" or "rbak" (case counts). "dbk_" names are neither.
ArchiveKind archive_kind(const pb::String& file_name);
// The restore of the business database alone accepts "mbak" names only.
bool accepted_by_business_restore(const pb::String& file_name);
// The restore of both databases: the other archive of the pair, the chosen
// file's folder with the name's first four characters swapped ("mbak" <->
// "rbak"). Null when the name is not accepted.
pb::String partner_archive_path(const pb::String& archive_path);

// Splits a Windows-form path at its last "\": the folder including the "\",
// and the name after it (the whole text when there is no "\").
pb::String folder_of(const pb::String& path);
pb::String file_name_of(const pb::String& path);

}  // namespace common
