/*
 * Searches a PDF's bytes for detector hits wherever text can sit, and reports both what was found
 * and what could not be read. sweep_document_text loads the document, runs the page, covered-text
 * and earlier-revision scans, searches metadata, hidden keys, form fields and attachments, and
 * ends with form XObjects and annotation appearances. The helpers share a SeenValues and a hit
 * list within a stage, keep visited sets that stop cycles and repeated reads, and raise flags or
 * counters for content not read in full. These become the notes and the complete flag at the end,
 * so a new step has to feed both.
 */
#include "veskar/detect/text_sweep.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include "veskar/base/utf8.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/provenance.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

// This text is also a marker: sweep_field_values looks for it so that it is added once, and
// sweep_document_text looks for it to set form_tree_truncated. The 16 is plain text while the
// check uses kMaxFieldDepth, so the two have to change together.
constexpr std::string_view kFieldDepthNote = "AcroForm field tree deeper than 16 levels was not fully scanned";

std::string phase_status(DecodeStatus status) { return std::string(decode_status_description(status)); }

// The test subtracts from the maximum instead of adding first, so it cannot wrap itself. With a =
// max - 3 and b = 5, a is greater than max - 5 and the result is max; with b = 3 it is not
// greater, and the sum is exactly max.
size_t saturating_add(size_t a, size_t b) {
  return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}

// xmp_streams returns the catalog's XMP stream, then the stream every other
// object names by /Metadata or marks /Type /Metadata, each once.
std::vector<const Object*> xmp_streams(const Document& doc, const Dictionary& catalog) {
  std::vector<const Object*> streams;
  std::set<const Object*> seen;
  // Duplicates are judged by the address of the resolved object, so a stream reached through
  // several references is added once. The pointers point into doc, which has to outlive the
  // returned list.
  const auto add = [&](const Object* value) {
    const Object* stream = resolve_object(doc, value);
    if (stream != nullptr && stream->as_stream() != nullptr && seen.insert(stream).second) streams.push_back(stream);
  };
  add(catalog.get("Metadata"));
  for (const auto& [id, object] : doc.objects()) {
    const Dictionary* dict = object.dict_of();
    if (dict == nullptr) continue;
    if (const Object* named = dict->get("Metadata")) add(named);
    // A metadata stream that no dictionary names is still found here by its own type. One already
    // added by a /Metadata key is dropped by the seen set.
    if (object.as_stream() != nullptr && resolve_name(doc, dict->get("Type")) == std::optional<std::string>("Metadata"))
      add(&object);
  }
  return streams;
}

// shows_text_before_font: a text-showing operation met while no font was set
// inside the form (q saves the flag, Q restores it).
bool shows_text_before_font(std::span<const ContentOp> ops) {
  bool font_set = false;
  std::vector<bool> saved;
  for (const ContentOp& op : ops) {
    if (op.op == "q") {
      saved.push_back(font_set);
    } else if (op.op == "Q") {
      // A Q without a matching q leaves the flag as it is, and the check keeps back() and
      // pop_back() off an empty vector. In "q Tf Q Tj" the flag goes false, true, then back to
      // false, so the Tj counts as text shown before a font.
      if (!saved.empty()) {
        font_set = saved.back();
        saved.pop_back();
      }
    } else if (op.op == "Tf") {
      font_set = true;
    } else if (op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"") {
      if (!font_set) return true;
    }
  }
  return false;
}

// The rest has to bring its own leading space, since nothing is put between the number and the
// words.
std::string note_count(size_t n, std::string_view rest) { return std::to_string(n) + std::string(rest); }

// Keys of the catalog and of a page that a viewer acts on or shows; any
// other key (/PieceInfo, a producer's private data, a custom key) holds
// what no one looking at the file sees.
constexpr std::string_view kShownCatalogKeys[] = {"AA",
                                                  "AcroForm",
                                                  "AF",
                                                  "Collection",
                                                  "DPartRoot",
                                                  "DSS",
                                                  "Dests",
                                                  "Extensions",
                                                  "Lang",
                                                  "Legal",
                                                  "MarkInfo",
                                                  "Metadata",
                                                  "Names",
                                                  "NeedsRendering",
                                                  "OCProperties",
                                                  "OpenAction",
                                                  "Outlines",
                                                  "OutputIntents",
                                                  "PageLabels",
                                                  "PageLayout",
                                                  "PageMode",
                                                  "Pages",
                                                  "Perms",
                                                  "Requirements",
                                                  "SpiderInfo",
                                                  "StructTreeRoot",
                                                  "Threads",
                                                  "Type",
                                                  "URI",
                                                  "Version",
                                                  "ViewerPreferences"};
// HiddenKeySweep skips the values under these keys, so adding a name here takes that data out of
// the hidden-key search. A page key missing from the list is searched and reported as metadata.
constexpr std::string_view kShownPageKeys[] = {"AA",
                                               "AF",
                                               "Annots",
                                               "ArtBox",
                                               "B",
                                               "BleedBox",
                                               "BoxColorInfo",
                                               "Contents",
                                               "CropBox",
                                               "DPart",
                                               "Dur",
                                               "Group",
                                               "ID",
                                               "LastModified",
                                               "MediaBox",
                                               "Metadata",
                                               "OutputIntents",
                                               "Parent",
                                               "PresSteps",
                                               "PZ",
                                               "Resources",
                                               "Rotate",
                                               "SeparationInfo",
                                               "StructParents",
                                               "Tabs",
                                               "TemplateInstantiated",
                                               "Thumb",
                                               "Trans",
                                               "TrimBox",
                                               "Type",
                                               "UserUnit",
                                               "VP"};

// Strings below a hidden key are searched this deep, and at most this many
// objects are followed from one dictionary's hidden keys.
constexpr size_t kHiddenKeyDepth = 16;
// The count is taken from the visited set, which one HiddenKeySweep keeps for as long as it lives.
// Direct values nested in a dictionary or array do not add to it; followed references do.
constexpr size_t kHiddenKeyObjects = 4096;

// HiddenKeySweep: the strings and text streams under keys no viewer shows.
struct HiddenKeySweep {
  const Document& doc;
  std::span<const Detector> detectors;
  const RegexLimits& limits;
  DecodeBudget& budget;
  // Seen values and hits belong to the caller and are shared with the other metadata, form and
  // attachment steps, so the order in which those steps run decides the location a repeated value
  // is recorded under.
  SeenValues& seen;
  std::vector<LocatedHit>& hits;
  std::set<ObjectId> visited;
  // Both flags only ever go from false to true, and the caller reads them after the last
  // dictionary: limited means a search was cut short by a matching limit, private_unread that a
  // stream which is not image data did not decode in full.
  bool limited = false;
  bool private_unread = false;

  // Walks a value down to its strings and streams. The location is handed on unchanged, so a hit
  // deep inside is reported under the key the walk started from. Depth starts at 0: a value at
  // depth 16 is still read, its children at 17 are not.
  void value(const Object& v, const std::string& location, size_t depth) {
    if (depth > kHiddenKeyDepth) return;
    if (const std::optional<ObjectId> ref = v.as_reference()) {
      // The reference is recorded before its object is walked, which is what ends a cycle: an
      // object that leads back to itself fails the insert the second time. Once the bound is
      // reached the insert is not tried at all.
      if (visited.size() >= kHiddenKeyObjects || !visited.insert(*ref).second) return;
    }
    const Object* o = resolve_object(doc, &v);
    if (o == nullptr) return;
    if (const auto* str = o->as_string()) {
      // The call stands to the left of the || on purpose. With limited first, short-circuiting
      // would skip the search of every later string once one search had been cut short.
      limited = detect_in_text(text_string_bytes(str->bytes), location, detectors, seen, hits, limits) || limited;
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) value(e, location, depth + 1);
    } else if (const Dictionary* d = o->as_dict()) {
      for (const DictEntry& e : d->entries()) value(e.value, location, depth + 1);
    } else if (const Stream* stream = o->as_stream()) {
      // Strings in the stream's own dictionary are searched as well as its data, so an entry
      // beside the filter and length is not passed over.
      for (const DictEntry& e : stream->dict.entries()) value(e.value, location, depth + 1);
      // Private application data is often large or binary: what decodes is
      // searched. A stream not read in full may hold text past that point,
      // unless it is image data, which holds none.
      const DecodedStream decoded = budget.decode(doc, *stream, kSweepStreamCap);
      if (decoded.status != DecodeStatus::Complete && !is_image_codec_filter(doc, *stream)) private_unread = true;
      // Whatever was decoded is searched even when the status is not Complete, so a truncated
      // stream can still give hits while private_unread records that it was not read to the end.
      limited = detect_in_text(decoded.data, location, detectors, seen, hits, limits) || limited;
    }
  }

  // Starts a walk at depth 0 for each key not in shown. The location names the holder and the key,
  // so a /PieceInfo entry on the first page gives "metadata:page1/PieceInfo".
  void dictionary(const Dictionary& d, std::span<const std::string_view> shown, const std::string& where) {
    for (const DictEntry& e : d.entries()) {
      if (std::find(shown.begin(), shown.end(), std::string_view(e.key)) != shown.end()) continue;
      value(e.value, "metadata:" + where + "/" + utf8_lossy(e.key), 0);
    }
  }
};

}  // namespace

// Decodes and parses one form or appearance stream, extracts its text with the fonts in reach,
// searches it, then descends into its own XObjects. The enclosing pointer also tells the two
// callers apart: scan_form_xobjects passes the dictionary that names the form, scan_appearance
// passes null, which turns off the page-font check and the form_hit_pages entries.
void sweep_form_stream(EmbeddedSweep& s, const Stream& stream, std::string_view location, size_t page, size_t depth,
                       const Dictionary* enclosing) {
  const Document& doc = *s.document;
  const DecodedStream decoded = s.budget->decode(doc, stream, kSweepStreamCap);
  const bool complete = decoded.status == DecodeStatus::Complete;
  if (!complete) ++s.unreadable;
  auto ops = parse_content(decoded.data);
  if (!ops) {
    // An incomplete decode was counted above, so a parse failure adds to the count only when the
    // decode was complete. Without this test one broken stream would be counted twice. Partial
    // data that still parses goes on to be searched.
    if (complete) ++s.unreadable;
    return;
  }
  const Dictionary* own = resolve_dict(doc, stream.dict.get("Resources"));
  // The form's own resources replace the enclosing ones entirely; the two are not merged. With
  // neither, the font map stays empty and extraction runs without fonts.
  const Dictionary* resources = own != nullptr ? own : enclosing;
  FontMap fonts;
  if (resources != nullptr) {
    FontResources found = resource_fonts(doc, *resources);
    fonts = std::move(found.fonts);
  }
  // The flag is raised for a font in the resources whether or not the stream's text uses it.
  for (const auto& [name, font] : fonts)
    if (font->cmap_unverified) s.unverified_codespace = true;
  const ExtractedText text = extract_page_text(*ops, fonts);
  // Forms whose operators yield no shown text are left out, so the count covers forms where a
  // missing font choice could affect what was read.
  if (enclosing != nullptr && !text.shown.empty() && shows_text_before_font(*ops)) ++s.page_font_forms;
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph == nullptr) continue;
      if (glyph->unmappable) s.unmapped_code = true;
      if (glyph->coverage_note) s.misdrawn_fonts.insert(*glyph->coverage_note);
    }
  }
  const FlatPage flat = flatten_page(text.shown);
  // Units add up over all the forms and appearances swept for a page. sweep_document_text later
  // adds them to the page's own visible units to decide whether a raster page has text beside its
  // picture.
  s.units_by_page[page] = saturating_add(s.units_by_page[page], count_visible_units(flat.text));
  // A search cut short by a matching limit has not read the stream.
  const size_t before = s.hits.size();
  if (detect_in_text(flat.text, location, s.detectors, s.seen, s.hits, *s.limits)) ++s.unreadable;
  // Appends the page index once per new form hit: two new hits on page index 3 append 3, 3. Form
  // hits and these entries stay in the same order, so the line must run before the descent below
  // adds hits of nested forms.
  if (enclosing != nullptr) s.form_hit_pages.insert(s.form_hit_pages.end(), s.hits.size() - before, page);
  // Descends only through the form's own resources. Without them the form used the enclosing
  // dictionary, whose XObjects the caller is already walking.
  if (own != nullptr) scan_form_xobjects(s, *own, page, depth + 1);
}

// Sweeps the forms named by one resource dictionary. It and sweep_form_stream call each other,
// with depth growing by one per nested form; hitting the limit counts as one unreadable stream, so
// the result cannot pass as complete.
void scan_form_xobjects(EmbeddedSweep& s, const Dictionary& resources, size_t page, size_t depth) {
  if (depth >= kMaxFormXObjectDepth) {
    ++s.unreadable;
    return;
  }
  const Document& doc = *s.document;
  const Dictionary* xobjects = resolve_dict(doc, resources.get("XObject"));
  if (xobjects == nullptr) return;
  for (const DictEntry& entry : xobjects->entries()) {
    const std::optional<ObjectId> ref = entry.value.as_reference();
    // The visited set is shared by all pages and by the appearances, so a form drawn on several
    // pages is swept once. Its hits, location and text units go to the page that reached it first.
    // It also stops forms that draw each other.
    if (ref && !s.visited.insert(*ref).second) continue;
    const Object* value = resolve_object(doc, &entry.value);
    const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
    if (stream == nullptr) continue;
    const auto subtype = resolve_name(doc, stream->dict.get("Subtype"));
    if (!subtype || *subtype != "Form") continue;
    ++s.forms_swept;
    // Page indexes count from 0 inside the sweep and from 1 in locations: index 0 with the key Fm1
    // gives "form-xobject:page1/Fm1".
    const std::string location = "form-xobject:page" + std::to_string(page + 1) + "/" + utf8_lossy(entry.key);
    sweep_form_stream(s, *stream, location, page, depth, &resources);
  }
}

void scan_appearance(EmbeddedSweep& s, const Object& value, size_t page, size_t depth) {
  // Appearance dictionaries that reach each other without a stream end here.
  if (depth > kMaxAppearanceDepth) {
    ++s.unreadable;
    return;
  }
  const std::optional<ObjectId> ref = value.as_reference();
  // A reference seen before ends the walk here, whether it was met as an appearance or as a form
  // XObject.
  if (ref && !s.visited.insert(*ref).second) return;
  const Object* object = resolve_object(*s.document, &value);
  if (object == nullptr) return;
  if (const Stream* stream = object->as_stream()) {
    ++s.appearances_swept;
    // Form nesting is counted afresh from 0 here, because the depth of this walk measures
    // appearance dictionaries, not forms inside forms.
    sweep_form_stream(s, *stream, "annotation:page" + std::to_string(page + 1), page, 0, nullptr);
  } else if (const Dictionary* states = object->as_dict()) {
    // An appearance entry may be a dictionary of states, such as one stream per checkbox state.
    // All of them are swept, not just the state now selected.
    for (const DictEntry& entry : states->entries()) scan_appearance(s, entry.value, page, depth + 1);
  }
}

// Searches a field's values and then its kids, depth first. The caller marks top-level references
// in f.visited and this method marks the kids, so each referenced field is entered once.
void sweep_field_values(FieldSweep& f, const Dictionary& field, size_t depth) {
  if (depth > kMaxFieldDepth) {
    // Many branches can pass the depth limit, but the note is wanted once, so the list is checked
    // before adding. The level is cut off here while sibling branches are still read.
    if (std::find(f.phase_notes->begin(), f.phase_notes->end(), kFieldDepthNote) == f.phase_notes->end())
      f.phase_notes->emplace_back(kFieldDepthNote);
    return;
  }
  const Document& doc = *f.document;
  // The default value is what a viewer puts back on a reset: no page shows
  // it until then, so it is read as data a viewer does not show (a value
  // the field shows as well was recorded under the field first).
  for (const auto& [key, location] : {std::pair<const char*, const char*>{"V", "form-field"},
                                      std::pair<const char*, const char*>{"DV", "metadata:field-default"}}) {
    const Object* value = resolve_object(doc, field.get(key));
    if (value != nullptr && value->as_string() != nullptr) {
      if (detect_in_text(text_string_bytes(value->as_string()->bytes), location, f.detectors, *f.seen, *f.hits,
                         *f.limits))
        f.limited = true;
    }
  }
  const Array* kids = resolve_array(doc, field.get("Kids"));
  if (kids == nullptr) return;
  for (const Object& kid : *kids) {
    // A field shared by several parents is read once: shared kids would
    // otherwise multiply at every level.
    if (auto ref = kid.as_reference(); ref && !f.visited.insert(*ref).second) continue;
    // Kids written directly in the array have no reference to remember; for them the growing depth
    // is what bounds the recursion.
    if (const Dictionary* dict = resolve_dict(doc, &kid)) sweep_field_values(f, *dict, depth + 1);
  }
}

// Turns the flat list of alternating names and file specifications into pairs. It needs /Root to
// be a reference because the collector takes the catalog's object id. A failure is passed on to
// the caller, which treats it differently from an empty list.
Result<std::vector<std::pair<Object, Object>>, EngineError> embedded_file_entries(const Document& doc) {
  const Object* root = doc.trailer().get("Root");
  if (root == nullptr || !root->as_reference()) return fail(EngineError::pdf("the trailer's /Root is not a reference"));
  auto flat = collect_embedded_files(doc, *root->as_reference());
  if (!flat) return fail(flat.take_error());
  std::vector<std::pair<Object, Object>> pairs;
  // Testing i + 1 keeps the second read inside the list: five elements give the pairs (0,1) and
  // (2,3), and the fifth, having no partner, is dropped.
  for (size_t i = 0; i + 1 < flat->size(); i += 2) pairs.emplace_back((*flat)[i], (*flat)[i + 1]);
  return pairs;
}

// Gives the sweep a fresh decode budget of its own. A caller that wants several operations to draw
// on one budget uses the other overload.
Result<TextSweep, EngineError> sweep_document_text(std::string_view bytes, const RegexLimits& limits) {
  DecodeBudget budget;
  return sweep_document_text(bytes, budget, limits);
}

// Fails only when the file cannot be loaded or its shared drawings pass the bound. Later trouble,
// such as an undecodable stream or an unreadable attachment tree, is recorded in the result as a
// flag, counter or note, so a successful return does not mean that all was read: that is what
// out.complete tells.
Result<TextSweep, EngineError> sweep_document_text(std::string_view bytes, DecodeBudget& budget,
                                                   const RegexLimits& limits) {
  auto loaded = load_with_provenance(bytes);
  if (!loaded) return fail(EngineError::pdf(loaded.error().text()));
  // The document lives inside loaded, and references and pointers into it are used down to the
  // end, so loaded must not be moved from or replaced.
  const Document& doc = loaded->document;
  // Marks the content many pages draw, so that it is read once for them;
  // past the bound on such drawings none of it is swept.
  if (measure_shared_content(doc).over)
    return fail(EngineError::pdf("the file's text was not swept: " + shared_content_refusal()));
  const std::vector<std::string>& findings = loaded->findings;
  const std::vector<Detector>& detectors = compile_detectors();
  TextSweep out;

  const PageScan scan = detect_pages(doc, detectors, limits);
  out.page_hits = scan.hits;
  out.unreadable_pages = scan.unreadable_pages;
  out.raster_pages = scan.raster_pages;

  const PageList pages = page_list(doc);
  // A page list that could not be followed to its end counts as one page more: three pages found
  // in an incomplete list give a count of 4.
  out.page_count = pages.pages.size() + (pages.incomplete ? 1 : 0);

  CoveredText covered = find_covered_text(doc, detectors, limits);
  // The moves take the members that are not needed again. text_bound_pages and unseen_units are
  // left in covered because they are read further down.
  out.covered_hits = std::move(covered.hits);
  out.hidden_hits = std::move(covered.hidden);
  out.drawn_glyphs = std::move(covered.drawn);
  out.glyph_faces = std::move(covered.faces);
  out.drawn_sources = std::move(covered.sources);
  out.cover_unproven_pages = std::move(covered.unproven_pages);
  // The set merges both scans' pages, so the resulting list is sorted and free of repeats.
  std::set<size_t> bound(scan.text_bound_pages.begin(), scan.text_bound_pages.end());
  bound.insert(covered.text_bound_pages.begin(), covered.text_bound_pages.end());
  out.text_bound_pages.assign(bound.begin(), bound.end());
  // Sorting has to come first because unique drops only neighbouring repeats: 4, 2, 4 becomes 2,
  // 4, 4 and then 2, 4. The list's size is printed in a note, so a repeat would inflate it.
  std::sort(out.cover_unproven_pages.begin(), out.cover_unproven_pages.end());
  out.cover_unproven_pages.erase(std::unique(out.cover_unproven_pages.begin(), out.cover_unproven_pages.end()),
                                 out.cover_unproven_pages.end());

  EarlierRevisionScan prior = scan_earlier_revisions(bytes, detectors, budget, &scan, limits);
  // Earlier-revision hits open the located list; those of metadata, fields and attachments follow,
  // and those of forms and appearances come last.
  out.located_hits = std::move(prior.hits);
  out.unscanned_revisions = std::move(prior.unscanned_revisions);

  // The metadata, form and attachment steps read the document the
  // provenance load gave: the same bytes through the same loader.
  std::vector<std::string> phase_notes;
  // One SeenValues serves the steps from here through the attachments. The embedded sweep further
  // down uses the one it holds itself.
  SeenValues seen;
  std::vector<LocatedHit> hits;
  if (const Dictionary* info = resolve_dict(doc, doc.trailer().get("Info"))) {
    for (const DictEntry& entry : info->entries()) {
      const Object* value = resolve_object(doc, &entry.value);
      if (value == nullptr || value->as_string() == nullptr) continue;
      // xmp_incomplete covers more than XMP: a search cut short in the Info dictionary or under a
      // hidden key raises it too.
      if (detect_in_text(text_string_bytes(value->as_string()->bytes), "metadata:" + utf8_lossy(entry.key), detectors,
                         seen, hits, limits))
        out.xmp_incomplete = true;
    }
  }
  auto catalog = doc.catalog();
  // A catalog that cannot be read leaves cat null. The steps that need it are skipped and the
  // later uses test for it, while the page and revision results stand.
  const Dictionary* cat = catalog ? *catalog : nullptr;
  if (cat != nullptr) {
    // The catalog's packet first, then those of pages, images, forms and
    // any other object: a reader finds each the same way.
    for (const Object* xmp : xmp_streams(doc, *cat)) {
      const DecodedStream decoded = budget.decode(doc, *xmp->as_stream(), kSweepStreamCap);
      if (decoded.status != DecodeStatus::Complete) {
        // The note holds only the status, so several streams that failed in the same way share one
        // note.
        const std::string note = "XMP metadata stream was " + phase_status(decoded.status);
        if (std::find(phase_notes.begin(), phase_notes.end(), note) == phase_notes.end()) phase_notes.push_back(note);
        out.xmp_incomplete = true;
      }
      if (detect_in_text(decoded.data, "metadata:XMP", detectors, seen, hits, limits)) out.xmp_incomplete = true;
    }
    // One instance serves the catalog and all pages, so its visited set carries over: private data
    // reached from both the catalog and a page is read once, under the catalog's location. The
    // shown keys are skipped by dictionary(), which is why the layers need a call of their own.
    HiddenKeySweep keys{doc, detectors, limits, budget, seen, hits};
    keys.dictionary(*cat, kShownCatalogKeys, "catalog");
    // A viewer lists the layers' names in a panel of its own, never on a
    // page: a value there is one no page shows.
    if (const Object* layers = cat->get("OCProperties")) keys.value(*layers, "metadata:catalog/OCProperties", 0);
    for (size_t i = 0; i < pages.pages.size(); ++i) {
      if (const Dictionary* page = resolve_dict(doc, doc.find(pages.pages[i])))
        keys.dictionary(*page, kShownPageKeys, "page" + std::to_string(i + 1));
    }
    if (keys.limited) out.xmp_incomplete = true;
    // Kept apart from xmp_incomplete: private_data_incomplete is reported to the caller but is not
    // among the conditions of out.complete below.
    out.private_data_incomplete = keys.private_unread;
    if (const Dictionary* acroform = resolve_dict(doc, cat->get("AcroForm"))) {
      if (const Array* fields = resolve_array(doc, acroform->get("Fields"))) {
        // The members are filled by position, so this list has to follow the field order of
        // FieldSweep. The last two are the empty visited set and the limited flag. One sweep
        // covers all top-level fields, so a field shared between trees is read once.
        FieldSweep f{&doc, detectors, &limits, &seen, &hits, &phase_notes, {}, false};
        for (const Object& field : *fields) {
          if (auto ref = field.as_reference(); ref && !f.visited.insert(*ref).second) continue;
          if (const Dictionary* dict = resolve_dict(doc, &field)) sweep_field_values(f, *dict, 0);
        }
        // A field search cut short by a matching limit is reported through the same flag as a tree
        // that was too deep.
        if (f.limited) out.form_tree_truncated = true;
      }
    }
  }
  // A failure is passed over here. It is reported near the end, where attachment_tree_unreadable
  // is set if the catalog names an /EmbeddedFiles tree.
  if (auto entries = embedded_file_entries(doc)) {
    for (const auto& [name, filespec] : *entries) {
      const std::string label = name.as_string() != nullptr ? utf8_lossy(name.as_string()->bytes) : "attachment";
      const Dictionary* spec = resolve_dict(doc, &filespec);
      const Dictionary* ef = spec != nullptr ? resolve_dict(doc, spec->get("EF")) : nullptr;
      if (ef == nullptr) continue;
      // /F is preferred and /UF is read only when /F is absent, so an attachment listed under both
      // is decoded and searched once.
      const Object* entry = ef->has("F") ? ef->get("F") : ef->get("UF");
      const Object* file = resolve_object(doc, entry);
      if (file == nullptr || file->as_stream() == nullptr) continue;
      const DecodedStream decoded = budget.decode(doc, *file->as_stream(), kSweepAttachmentCap);
      if (decoded.status != DecodeStatus::Complete) {
        // Unlike the XMP note this one carries the attachment's label, so it is added for each
        // attachment that did not decode in full. The data decoded so far is still searched below.
        phase_notes.push_back("attachment '" + label + "' was " + phase_status(decoded.status));
        out.attachment_incomplete = true;
      }
      if (detect_in_text(decoded.data, "attachment:" + label, detectors, seen, hits, limits))
        out.attachment_incomplete = true;
    }
  }
  if (std::find(phase_notes.begin(), phase_notes.end(), kFieldDepthNote) != phase_notes.end())
    out.form_tree_truncated = true;
  out.located_hits.insert(out.located_hits.end(), hits.begin(), hits.end());

  EmbeddedSweep embedded(doc, detectors, budget, limits);
  // Pages missing from the list may draw forms that are never reached, so an incomplete list
  // counts as one unreadable item.
  if (pages.incomplete) ++embedded.unreadable;
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    const ObjectId page = pages.pages[i];
    const Dictionary* page_dict = resolve_dict(doc, doc.find(page));
    if (page_dict == nullptr) continue;
    // Forms may be named in the page's own resources or in inherited ones, so each dictionary of
    // the chain is walked. Forms that appear in more than one are caught by the visited set.
    for (const Dictionary& resources : inherited_resources_chain(doc, page))
      scan_form_xobjects(embedded, resources, i, 0);
    if (const Array* annots = resolve_array(doc, page_dict->get("Annots"))) {
      for (const Object& annot : *annots) {
        const Dictionary* a = resolve_dict(doc, &annot);
        const Dictionary* ap = a != nullptr ? resolve_dict(doc, a->get("AP")) : nullptr;
        if (ap == nullptr) continue;
        // All entries of /AP are scanned, the rollover and down appearances as well as the normal
        // one, since text may sit in one that is not drawn at first.
        for (const DictEntry& entry : ap->entries()) scan_appearance(embedded, entry.value, i);
      }
    }
  }
  out.located_hits.insert(out.located_hits.end(), embedded.hits.begin(), embedded.hits.end());
  out.form_hit_pages = std::move(embedded.form_hit_pages);
  out.form_xobjects_swept = embedded.forms_swept;
  out.appearance_streams_swept = embedded.appearances_swept;
  out.embedded_streams_unreadable = embedded.unreadable;
  out.page_font_forms = embedded.page_font_forms;

  // A scanned page's invisible layer is text no person sees there: it was
  // never compared with the image, so it does not make the page one whose
  // text was read.
  // Stripes hold no writing: a page that draws no other picture and whose
  // text is drawn and readable is no picture of text.
  const std::map<size_t, size_t>& unseen = covered.unseen_units;
  // Besides choosing what to remove, the predicate fills image_only_pages. With 80 units on the
  // page, 50 in its forms and 60 unseen, units is 130 and seen is 70; the page stays in
  // raster_pages and is image-only if 70 is below kImageOnlyUnits.
  std::erase_if(out.raster_pages, [&](size_t page) {
    const auto a = scan.visible_units.find(page);
    const auto b = embedded.units_by_page.find(page);
    const auto c = unseen.find(page);
    const size_t units = saturating_add(a != scan.visible_units.end() ? a->second : 0,
                                        b != embedded.units_by_page.end() ? b->second : 0);
    // The unseen count is capped at units so the unsigned subtraction cannot wrap: with 40 units
    // and 60 unseen, 40 - 40 gives 0.
    const size_t seen = units - std::min(units, c != unseen.end() ? c->second : 0);
    // binary_search needs scan.stripe_pages in ascending order.
    if (seen > 0 && std::binary_search(scan.stripe_pages.begin(), scan.stripe_pages.end(), page)) return true;
    if (seen < kImageOnlyUnits) out.image_only_pages.push_back(page);
    return false;
  });

  // True takes at least two end-of-file markers, so a file with a single revision gives false even
  // though nothing in it was left unscanned.
  out.earlier_revisions_scanned = find_eof_markers(bytes).ends.size() >= 2 && out.unscanned_revisions.empty();
  out.has_metadata = doc.trailer().has("Info") || (cat != nullptr && cat->has("Metadata"));
  out.has_acroform = cat != nullptr && cat->has("AcroForm");
  if (cat != nullptr) {
    const Dictionary* names = resolve_dict(doc, cat->get("Names"));
    if (names != nullptr && names->has("EmbeddedFiles")) {
      // The tree is collected again just to learn whether it can be read. has_embedded_files
      // therefore means a readable tree exists, even one without entries.
      if (embedded_file_entries(doc)) {
        out.has_embedded_files = true;
      } else {
        out.attachment_tree_unreadable = true;
      }
    }
  }
  out.unmapped_code = scan.unmapped_code || embedded.unmapped_code;
  out.unverified_codespace = scan.unverified_codespace || embedded.unverified_codespace;
  out.provenance_findings = !findings.empty();
  // The cap keeps the unsigned result from wrapping if more pages are listed as unreadable than
  // were counted: 3 pages with 5 unreadable gives 0.
  out.pages_read = out.page_count - std::min(out.page_count, out.unreadable_pages.size());

  // Using a set lists a font met both on a page and in a form once, and puts the names in the note
  // in a fixed order.
  std::set<std::string> misdrawn = scan.misdrawn_fonts;
  misdrawn.insert(embedded.misdrawn_fonts.begin(), embedded.misdrawn_fonts.end());
  auto& notes = out.notes;
  // The image-only note takes the place of the general raster note, so at most one of the two
  // appears.
  if (!out.image_only_pages.empty()) {
    notes.push_back(note_count(out.image_only_pages.size(),
                               " page(s) are effectively image-only (raster content, fewer than 100 extractable "
                               "text characters) — this build never OCRs, so any text inside those images was "
                               "not read"));
  } else if (!out.raster_pages.empty()) {
    notes.emplace_back("text drawn as raster images (needs OCR)");
  }
  if (out.unmapped_code)
    notes.emplace_back(
        "CID/Identity-H text with a code not covered by the ToUnicode map, simple-font text whose declared "
        "ToUnicode map could not be read, or simple-font text with a code its encoding does not determine "
        "(present in this file)");
  if (!misdrawn.empty()) {
    std::string names;
    // Builds a quoted, comma-separated list: the first name opens with a quote, later ones with a
    // comma, a space and a quote, giving "A", "B".
    for (const std::string& name : misdrawn) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    notes.push_back("text in font(s) " + names +
                    " that may be drawn as different characters than the text read (a code's glyph is a digit "
                    "under a letter, a different digit, or the font's .notdef glyph): not verified as drawn");
  }
  if (out.unverified_codespace)
    notes.emplace_back(
        "Type0/CID text using a named encoding whose codespace ranges could not be verified (present in this "
        "file)");
  if (out.embedded_streams_unreadable > 0)
    notes.push_back(note_count(out.embedded_streams_unreadable,
                               " embedded content stream(s) that failed to parse or could not be fully decoded"));
  if (out.page_font_forms > 0)
    notes.push_back(note_count(out.page_font_forms,
                               " Form XObject(s) showing text in a font set by the page that draws them (that "
                               "text may be misread)"));
  if (out.attachment_tree_unreadable)
    notes.emplace_back("embedded-file attachment name tree could not be fully scanned");
  if (!out.cover_unproven_pages.empty())
    notes.push_back(note_count(out.cover_unproven_pages.size(),
                               " page(s) could not be fully checked for text surviving under a redaction mark (the "
                               "content stream failed to decode, a cover could not be followed, or the characters "
                               "under it could not be determined) — a redaction on this page is unproven, not "
                               "confirmed clean"));
  if (!out.unscanned_revisions.empty())
    notes.push_back(note_count(out.unscanned_revisions.size(),
                               " prior (superseded) revision(s) could not be scanned for leftover PII (an object or "
                               "content stream in that revision failed to parse or decode, exceeded the size cap, "
                               "or held text this build cannot read) — a prior revision left unscanned is "
                               "unproven, not confirmed clean"));
  // The notes gathered during the metadata, form and attachment steps follow the summary notes.
  // They are copied, and phase_notes is tested again for out.complete.
  notes.insert(notes.end(), phase_notes.begin(), phase_notes.end());
  if (!findings.empty()) {
    std::string joined;
    for (const std::string& f : findings) joined += (joined.empty() ? "" : "; ") + f;
    notes.push_back(
        "the file's object streams or cross-reference data did not decode the same way twice, so "
        "objects stored there may not have been read: " +
        joined);
  }

  // One failed condition is enough to clear the flag, so a new way of leaving content unread has
  // to be added here as well as to the notes. Raster pages with enough readable text add a note
  // above but do not clear it; image-only pages do.
  out.complete = out.unreadable_pages.empty() && out.cover_unproven_pages.empty() && out.unscanned_revisions.empty() &&
                 out.image_only_pages.empty() && out.embedded_streams_unreadable == 0 && out.page_font_forms == 0 &&
                 !out.attachment_tree_unreadable && !out.unmapped_code && !out.unverified_codespace &&
                 phase_notes.empty() && findings.empty() && !out.xmp_incomplete && !out.attachment_incomplete &&
                 !out.form_tree_truncated;
  return out;
}

}  // namespace veskar
