// Attachment checks: finds any attachment an output must not carry (in the
// embedded-files name tree, in an /AF associated-files array anywhere, or
// behind a related-files /RF structure), and proves that each reserved name
// the program writes itself is held by exactly one attachment of the
// program's own form. Nothing here changes the document; every structure that
// cannot be read becomes a finding.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/verify/attachment_names.hpp"

namespace veskar {

// kFileNameKeys: the file-name keys of a file specification, in order.
inline constexpr std::string_view kFileNameKeys[] = {"UF", "F", "DOS", "Mac", "Unix"};

// reserved_attachment_names returns the names a check may accept:
// "veskar-audit.json" when |report_embedded|, then "veskar-seal.env" when
// |sealed|.
std::vector<std::string> reserved_attachment_names(bool sealed, bool report_embedded);

// check_embedded_files returns none when the document carries no attachment
// beyond |reserved| and each reserved name is held by a single attachment of
// the program's form; otherwise the sentence of the first finding.
std::optional<std::string> check_embedded_files(const Document& doc, std::span<const std::string> reserved);

// AssociatedFilesState: what check_associated_files reads and where it puts
// its finding; a set finding is kept.
struct AssociatedFilesState {
  const Document& doc;
  std::span<const std::string> reserved;
  std::optional<std::string> finding;
};

// check_associated_files examines one dictionary's /AF and fills
// |state.finding| on the first entry that is unreadable, names a file that is
// not reserved, or names a reserved one whose /RF cannot be proven clean.
void check_associated_files(const Dictionary& dict, AssociatedFilesState& state);

// check_reserved_holders returns a finding for a reserved name that is held
// somewhere in the document but not by a single attachment of the program's
// form; a name held nowhere is no finding.
std::optional<std::string> check_reserved_holders(const Document& doc, std::span<const std::string> reserved);

// sole_reserved_attachment returns the id of the embedded-file stream when
// |name| is held by exactly one name-tree entry in the program's own form and
// by nothing else: no other file specification with /EF names it, and every
// /AF entry naming it refers to that same file specification. Only objects in
// |reachable| are searched when it is given, every object otherwise.
std::optional<ObjectId> sole_reserved_attachment(const Document& doc, std::string_view name,
                                                 const IdSet* reachable = nullptr);

// filespec_dict_names_file returns true when a file-name key of |dict|, in
// order, holds a string equal to |name| (text_string_equals).
bool filespec_dict_names_file(const Document& doc, const Dictionary& dict, std::string_view name);

// filespec_names_file is filespec_dict_names_file on what |obj| resolves to;
// false when that is not a dictionary.
bool filespec_names_file(const Document& doc, const Object& obj, std::string_view name);

// filespec_names_only_file returns true when every file-name key present
// names |name| and /UF or /F is among them.
bool filespec_names_only_file(const Document& doc, const Dictionary& dict, std::string_view name);

// af_entry_file_name returns the direct string /UF, else /F, of the
// dictionary |entry| resolves to, as UTF-8 with replacement; or none.
std::optional<std::string> af_entry_file_name(const Document& doc, const Object& entry);

// rf_unprovable returns true when |filespec| has /RF that does not resolve to
// a dictionary, or one of whose values does not resolve to an array.
bool rf_unprovable(const Document& doc, const Dictionary& filespec);

// scan_associated_files walks |obj| by value and sets |af_unprovable| when an
// /AF cannot be read, an entry has no file name, or a reserved entry's /RF
// cannot be proven clean, and |af_foreign| when an entry names a file that is
// not reserved. The flags are only ever set.
void scan_associated_files(const Document& doc, const Object& obj, std::span<const std::string> reserved,
                           bool& af_unprovable, bool& af_foreign);

}  // namespace veskar
