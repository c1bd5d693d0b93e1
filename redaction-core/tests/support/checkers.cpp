/*
 * Runs command-line PDF tools on a document and turns what they print or write into values a test
 * can compare. A check first has its input placed by prepare, then runs the tool inside the
 * private work directory, then parses the output strictly, so an unexpected format becomes a
 * failure rather than a wrong answer. The work directory has to stay alive until the tool has
 * finished and its files are read. The fixture makers at the end look in an on-disk cache first
 * and store their result there after a successful run. That cache folder is shared between
 * processes, while everything else belongs to a single call.
 */
#include "checkers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar::testing {
namespace {

// 256 MiB, the size limit passed when reading a tool's output file or a cached fixture.
constexpr uint64_t kMaxToolFile = uint64_t{256} << 20;

// Prepared: a work directory and the path of the input inside or outside it.
struct Prepared {
  // Held next to the input path because the path may point into this directory; keep the whole
  // Prepared until the tool's output has been read.
  WorkDir dir;
  std::string input;
};

// Callers use the returned input path the same way for both kinds of PDF: bytes in memory become
// input.pdf in the new work directory, while a file on disk is not copied.
Result<Prepared> prepare(const PdfInput& pdf) {
  auto dir = make_work_dir("veskar-check-");
  if (!dir.ok()) return fail(dir.take_error());
  Prepared p{std::move(*dir), {}};
  if (pdf.in_memory) {
    p.input = p.dir.file("input.pdf");
    auto written =
        write_new_private_file(p.input, std::span(reinterpret_cast<const uint8_t*>(pdf.data.data()), pdf.data.size()));
    if (!written.ok()) return fail(written.take_error());
  } else {
    // A relative name starting with '-' would read as an option.
    p.input = pdf.path.starts_with("-") ? "./" + pdf.path : pdf.path;
  }
  return p;
}

// run_ok runs |argv| in |dir| and fails unless it exits with status 0.
Result<ToolRun> run_ok(const std::vector<std::string>& argv, const WorkDir& dir) {
  // argv must not be empty, since argv[0] names the tool in the failure text. Tools whose nonzero
  // statuses carry meaning, such as qpdf, go through run_tool directly instead.
  auto run = run_tool(argv, ToolOptions{.cwd = dir.path()});
  if (!run.ok()) return run;
  if (run->exit_code != 0) return fail(describe_run(argv[0], *run));
  return run;
}

// The bytes are copied unchanged into the string, so binary content such as a PDF with NUL bytes
// survives.
Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_whole_file(path, kMaxToolFile);
  if (!bytes.ok()) return fail(bytes.take_error());
  return std::string(bytes->begin(), bytes->end());
}

// Fixtures that tools make are kept on disk, keyed by the digest of the tool
// (its resolved file, size and time), its arguments and its input. CTest runs
// every test in a process of its own, so this is what lets a test program's
// tests (and the other programs of one build tree) make each fixture once.
// scripts/test empties the folder before each run; the tool's identity in
// the key keeps a folder kept across runs from serving an older tool's work.
#ifdef VESKAR_FIXTURE_CACHE_DIR
constexpr const char* kFixtureCacheDir = VESKAR_FIXTURE_CACHE_DIR;
#else
// Null turns caching off: fixture_key then returns no key, and without a key cached_fixture and
// keep_fixture return before they build a path from this pointer.
constexpr const char* kFixtureCacheDir = nullptr;
#endif

// tool_identity names the file |tool| resolves to in PATH, with its size and
// modification time; "" when it is not found (the run then fails anyway).
std::string tool_identity(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  // Walks PATH from left to right. For "/usr/bin:/bin" the first pass takes "/usr/bin" and leaves
  // "/bin"; the last entry has no colon, so dirs becomes empty and the loop ends.
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Skips empty entries such as the middle one in "/usr/bin::/bin".
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    std::error_code ec;
    // Symbolic links are resolved so that pointing a link at another installed tool changes the
    // identity, and with it the cache key.
    const std::string real = std::filesystem::canonical(candidate, ec).string();
    struct stat st {};
    // A candidate that cannot be resolved or examined is passed over, and the search goes on with
    // the next PATH entry.
    if (ec || ::stat(real.c_str(), &st) != 0) continue;
    return real + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  return {};
}

// fixture_key is the cache file name of |tool| run with |args| on |input|.
std::optional<std::string> fixture_key(const std::string& tool, const std::vector<std::string>& args,
                                       std::string_view input) {
  if (kFixtureCacheDir == nullptr) return std::nullopt;
  const std::string identity = tool_identity(tool);
  // Without a known tool there is no key, so nothing is read from or written to the cache.
  if (identity.empty()) return std::nullopt;
  std::string text = identity;
  // Each argument gets a NUL in front so that the boundaries count: {"ab"} and {"a", "b"} would
  // otherwise give the same text and share one cache file.
  for (const std::string& a : args) text += std::string(1, '\0') + a;
  text += std::string(2, '\0');
  text.append(input);
  // Hashing gives a fixed-length name that is valid as a file name, whatever bytes the arguments
  // and the input hold.
  return sha256_hex(std::string_view(text)) + ".pdf";
}

// A missing or unreadable file simply counts as not cached, and the caller then makes the fixture
// again.
std::optional<std::string> cached_fixture(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto bytes = read_whole_file(std::string(kFixtureCacheDir) + "/" + *key, kMaxToolFile);
  if (!bytes.ok()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// keep_fixture stores |data| under |key|: written whole to a file of its own
// name, then renamed, so a test in another process reads all of it or none.
void keep_fixture(const std::optional<std::string>& key, std::string_view data) {
  if (!key) return;
  // Tells apart several writes by one process; the process id in the temporary name tells apart
  // the processes.
  static std::atomic<unsigned> serial{0};
  const std::string dir = kFixtureCacheDir;
  // Another process may have made the folder already, so EEXIST is normal. Only the last path
  // component is created. Any other error gives up silently, because a fixture that is not kept
  // costs time but does not fail a test.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  const std::string final_path = dir + "/" + *key;
  // The temporary file lies in the same folder as the final one, which keeps the rename within one
  // file system, where it replaces the target in a single step.
  const std::string temp = final_path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".part";
  auto written = write_new_private_file(temp, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  // If two processes make the same fixture, the later rename replaces the earlier file under the
  // same key. A failed write or rename removes the temporary file.
  if (!written.ok() || std::rename(temp.c_str(), final_path.c_str()) != 0) ::unlink(temp.c_str());
}

// xml_unescape decodes the entities pdftotext writes in -bbox output.
Result<std::string> xml_unescape(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const size_t semi = text.find(';', i);
    if (semi == std::string_view::npos)
      return fail("pdftotext -bbox: unterminated entity in \"" + std::string(text) + "\"");
    // The text between '&' and ';': "amp" for "&amp;", "#233" for "&#233;".
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    static const std::map<std::string_view, char> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (auto it = named.find(name); it != named.end()) {
      out.push_back(it->second);
    } else if (name.starts_with("#")) {
      const bool hex = name.starts_with("#x");
      // Drops "#x" or "#", so "#x20AC" leaves "20AC" for base 16 and "#233" leaves "233" for base
      // 10.
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // from_chars stops without an error at the first character it cannot use, so the end pointer
      // is checked too: "12z" is refused here. Empty digits give an error code, and 0x10FFFF is
      // the last Unicode code point.
      if (ec != std::errc() || ptr != digits.data() + digits.size() || cp > 0x10FFFF) {
        return fail("pdftotext -bbox: bad entity &" + std::string(name) + ";");
      }
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        // Two-byte UTF-8: 233 (0xE9) gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        // Three-byte UTF-8: 0x20AC gives 0xE2, 0x82, 0xAC, carrying 4, 6 and 6 bits.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    } else {
      return fail("pdftotext -bbox: unknown entity &" + std::string(name) + ";");
    }
    i = semi + 1;
  }
  return out;
}

// attribute_number reads attribute |key|="number" from the tag text |tag|.
bool attribute_number(std::string_view tag, std::string_view key, double& out) {
  // The leading space makes the key match only at the start of an attribute name, so "width" is
  // not found inside a longer name that ends in it.
  const std::string needle = " " + std::string(key) + "=\"";
  const size_t at = tag.find(needle);
  if (at == std::string_view::npos) return false;
  const size_t start = at + needle.size();
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return false;
  auto [ptr, ec] = std::from_chars(tag.data() + start, tag.data() + end, out);
  // The number must fill the whole quoted value; trailing characters such as a unit make the read
  // fail.
  return ec == std::errc() && ptr == tag.data() + end;
}

// Scans the tags in one forward pass without building a tree. Tags other than page, block, line
// and word are skipped, closing tags included, since they start with "</". Words are added to the
// page opened last.
Result<std::vector<TextPage>> parse_bbox(std::string_view html, bool layout) {
  std::vector<TextPage> pages;
  int block = -1, line = -1;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const size_t close = html.find('>', i);
    if (close == std::string_view::npos) return fail("pdftotext -bbox: unterminated tag");
    const std::string_view tag = html.substr(i, close - i + 1);
    const auto is = [&](std::string_view name) {
      // Checking the next character keeps "<page" from matching a longer tag name. The index stays
      // in range because the tag ends with '>' and the names passed in do not contain one.
      return tag.starts_with(name) && (tag[name.size()] == ' ' || tag[name.size()] == '>');
    };
    i = close + 1;
    if (is("<page")) {
      TextPage page;
      if (!attribute_number(tag, "width", page.width) || !attribute_number(tag, "height", page.height)) {
        return fail("pdftotext -bbox: page without size: " + std::string(tag));
      }
      pages.push_back(std::move(page));
      block = line = -1;
    } else if (is("<block")) {
      ++block;
    } else if (is("<line")) {
      ++line;
    } else if (is("<word")) {
      if (pages.empty()) return fail("pdftotext -bbox: word outside a page");
      TextWord word;
      if (!attribute_number(tag, "xMin", word.box.x0) || !attribute_number(tag, "yMin", word.box.y0) ||
          !attribute_number(tag, "xMax", word.box.x1) || !attribute_number(tag, "yMax", word.box.y1)) {
        return fail("pdftotext -bbox: word without box: " + std::string(tag));
      }
      const size_t end = html.find("</word>", i);
      if (end == std::string_view::npos) return fail("pdftotext -bbox: unterminated word");
      auto text = xml_unescape(html.substr(i, end - i));
      if (!text.ok()) return fail(text.take_error());
      word.text = std::move(*text);
      // In plain -bbox mode the word keeps its default of -1 for both.
      if (layout) {
        word.block = block;
        word.line = line;
      }
      pages.back().words.push_back(std::move(word));
      // Continues after "</word>", which is 7 characters long.
      i = end + 7;
    }
  }
  return pages;
}

// Splits on runs of spaces, so column padding yields no empty fields. The views point into the
// given line, whose text must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts the text only if all of it is one number of type T: "12" reads as an int, while "12.5",
// "12a" and an empty text fail.
template <class T>
bool number(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// A final newline does not add an empty line: "a\n" gives one line, while "a\n\nb" gives three
// with an empty one in the middle. The views point into the text, so callers keep the tool's
// output alive while using them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

// These three set in_memory to match the member they fill, and prepare relies on that flag alone.
// The pdf_bytes forms copy the data, so the caller's buffer need not outlive the call.
PdfInput pdf_file(std::string path) { return PdfInput{std::move(path), {}, false}; }
PdfInput pdf_bytes(std::string_view data) { return PdfInput{{}, std::string(data), true}; }
PdfInput pdf_bytes(std::span<const uint8_t> data) { return PdfInput{{}, std::string(data.begin(), data.end()), true}; }

Result<std::string> pdftotext_text(const PdfInput& pdf, const std::vector<std::string>& extra_args) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back(p->input);
  // The final "-" sends the text to standard output, where run_ok collects it.
  argv.push_back("-");
  auto run = run_ok(argv, p->dir);
  if (!run.ok()) return fail(run.take_error());
  return std::move(run->out);
}

Result<std::vector<TextPage>> pdftotext_words(const PdfInput& pdf, BboxMode mode) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  const bool layout = mode == BboxMode::Layout;
  // The chosen option and the layout flag given to parse_bbox must agree, since the flag decides
  // whether block and line numbers are stored.
  auto run = run_ok({"pdftotext", "-enc", "UTF-8", layout ? "-bbox-layout" : "-bbox", p->input, "-"}, p->dir);
  if (!run.ok()) return fail(run.take_error());
  return parse_bbox(run->out, layout);
}

// Only words of the first document are looked up, so a word that appears just in the second is not
// reported. An empty result means that no difference was found.
std::vector<std::string> word_changes(const PdfInput& before, const PdfInput& after,
                                      const std::vector<std::string>& removed, BboxMode mode) {
  auto a = pdftotext_words(before, mode);
  auto b = pdftotext_words(after, mode);
  if (!a.ok()) return {"before: " + a.error()};
  if (!b.ok()) return {"after: " + b.error()};
  // Pages are paired by index, so differing page counts end the comparison here, and the loop
  // below can index both lists with p.
  if (a->size() != b->size()) {
    return {std::to_string(a->size()) + " pages before, " + std::to_string(b->size()) + " after"};
  }
  std::vector<std::string> out;
  for (size_t p = 0; p < a->size(); ++p) {
    for (const TextWord& w : (*a)[p].words) {
      // Compares whole words exactly as pdftotext splits them: "Smith" in the list does not cover
      // a word read as "Smith,".
      const bool gone = std::find(removed.begin(), removed.end(), w.text) != removed.end();
      bool found = false;
      for (const TextWord& o : (*b)[p].words) {
        // The text must be equal and all four edges must lie within the tolerance: a left edge
        // going from 72.00 to 72.04 still matches, to 72.06 does not.
        found = found ||
                (o.text == w.text && std::fabs(o.box.x0 - w.box.x0) < 0.05 && std::fabs(o.box.y0 - w.box.y0) < 0.05 &&
                 std::fabs(o.box.x1 - w.box.x1) < 0.05 && std::fabs(o.box.y1 - w.box.y1) < 0.05);
      }
      // The two flags should differ. Both true means a removed word is still in place; both false
      // means a word that should have stayed is missing from its old box.
      if (found == gone) {
        out.push_back("page " + std::to_string(p + 1) + " word " + w.text + (gone ? " still there" : " moved or gone"));
      }
    }
  }
  return out;
}

Result<std::vector<ImageInfo>> pdfimages_list(const PdfInput& pdf) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  auto run = run_ok({"pdfimages", "-list", p->input}, p->dir);
  if (!run.ok()) return fail(run.take_error());
  const auto lines = lines_of(run->out);
  // The two header lines are checked because the columns below are read by position. A list with
  // nothing after the header gives an empty result.
  if (lines.size() < 2 || !lines[0].starts_with("page") || !lines[1].starts_with("---")) {
    return fail("pdfimages -list: unexpected header in \"" + run->out.substr(0, 200) + "\"");
  }
  std::vector<ImageInfo> images;
  for (size_t k = 2; k < lines.size(); ++k) {
    const auto f = fields(lines[k]);
    if (f.empty()) continue;
    // Inline images print "[inline]" in place of object and generation.
    const bool is_inline = f.size() > 10 && f[10] == "[inline]";
    // Index of the first resolution column. A normal row has 16 fields with x-ppi at 12;
    // "[inline]" takes one field instead of two, so such a row has 15 fields with x-ppi at 11.
    const size_t rest = is_inline ? 11 : 12;
    ImageInfo info;
    // The field count is tested first, so the && chain does not index past the end of a short row.
    // For inline images, object and generation are not read and stay -1.
    bool ok = f.size() == rest + 4 && number(f[0], info.page) && number(f[1], info.num) && number(f[3], info.width) &&
              number(f[4], info.height) && number(f[6], info.components) && number(f[7], info.bpc) &&
              (f[9] == "yes" || f[9] == "no") &&
              (is_inline || (number(f[10], info.object) && number(f[11], info.generation))) &&
              number(f[rest], info.x_ppi) && number(f[rest + 1], info.y_ppi);
    if (!ok) return fail("pdfimages -list: cannot read \"" + std::string(lines[k]) + "\"");
    info.type = f[2];
    info.color = f[5];
    info.encoding = f[8];
    info.interpolate = f[9] == "yes";
    images.push_back(std::move(info));
  }
  return images;
}

Result<std::vector<ExtractedImage>> pdfimages_png(const PdfInput& pdf, size_t max_total) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  // A folder of its own, so that the listing below holds only what pdfimages wrote and not
  // input.pdf.
  const std::string out_dir = p->dir.file("images");
  auto made = create_private_dir(out_dir);
  if (!made.ok()) return fail(made.take_error());
  auto run = run_ok({"pdfimages", "-png", "-p", p->input, out_dir + "/img"}, p->dir);
  if (!run.ok()) return fail(run.take_error());
  std::vector<std::string> names;
  std::error_code ec;
  // If the folder cannot be opened, the iterator equals the end and the loop does nothing; ec is
  // checked right after it.
  for (const auto& entry : std::filesystem::directory_iterator(out_dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  if (ec) return fail("pdfimages -png: cannot list " + out_dir + ": " + ec.message());
  // Directory order is unspecified. The zero-padded numbers make name order follow page and image
  // order.
  std::sort(names.begin(), names.end());
  std::vector<ExtractedImage> images;
  size_t total = 0;
  for (const auto& name : names) {
    ExtractedImage image;
    image.name = name;
    // Names are img-PPP-NNN.ext; PPP is the page.
    if (name.size() < 12 || !number(std::string_view(name).substr(4, 3), image.page)) {
      return fail("pdfimages -png: unexpected file " + name);
    }
    const std::string path = out_dir + "/" + name;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail("pdfimages -png: " + path + ": " + ec.message());
    // Comparing with the remaining room instead of adding to the total avoids overflow. With a
    // limit of 100 and 70 used, a file of 31 bytes is refused before it is read.
    if (size > max_total - total) return fail("pdfimages -png: images exceed " + std::to_string(max_total) + " bytes");
    auto data = read_whole_file(path, max_total - total);
    if (!data.ok()) return fail(data.take_error());
    total += data->size();
    image.data = std::move(*data);
    images.push_back(std::move(image));
  }
  return images;
}

Result<std::vector<std::string>> pdfdetach_list(const PdfInput& pdf) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  auto run = run_ok({"pdfdetach", "-enc", "UTF-8", "-list", p->input}, p->dir);
  if (!run.ok()) return fail(run.take_error());
  const auto lines = lines_of(run->out);
  size_t count = 0;
  // The first line must begin with the number of files, as in "2 embedded files". With 0 and no
  // further lines the result is an empty list.
  if (lines.empty() || !number(fields(lines[0]).empty() ? std::string_view() : fields(lines[0])[0], count)) {
    return fail("pdfdetach -list: unexpected output \"" + run->out.substr(0, 200) + "\"");
  }
  std::vector<std::string> names;
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::string prefix = std::to_string(k) + ": ";
    if (!lines[k].starts_with(prefix)) return fail("pdfdetach -list: cannot read \"" + std::string(lines[k]) + "\"");
    names.emplace_back(lines[k].substr(prefix.size()));
  }
  // Catches a listing that is shorter or longer than the summary line announced.
  if (names.size() != count) {
    return fail("pdfdetach -list: announced " + std::to_string(count) + " files, listed " +
                std::to_string(names.size()));
  }
  return names;
}

Result<QpdfCheck> qpdf_check(const PdfInput& pdf) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  // Uses run_tool because a nonzero status is the verdict to return here, not a failure of the
  // check.
  auto run = run_tool({"qpdf", "--check", p->input}, ToolOptions{.cwd = p->dir.path()});
  if (!run.ok()) return fail(run.take_error());
  if (run->signal != 0) return fail(describe_run("qpdf", *run));
  return QpdfCheck{run->exit_code, run->out + run->err};
}

Result<std::string> qpdf_show_object(const PdfInput& pdf, uint32_t number) {
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  const std::string object = "--show-object=" + std::to_string(number);
  auto run = run_tool({"qpdf", object, p->input}, ToolOptions{.cwd = p->dir.path()});
  if (!run.ok()) return fail(run.take_error());
  // Status 3 means qpdf only had warnings and still printed the object, so a damaged file can be
  // inspected too.
  if (run->exit_code != 0 && run->exit_code != 3) return fail(describe_run("qpdf", *run));
  std::string shown = run->out;
  // The second run asks for stream data without first knowing whether the object is a stream. If
  // it does not succeed, its result is ignored and the object text alone is returned.
  auto data = run_tool({"qpdf", object, "--filtered-stream-data", p->input}, ToolOptions{.cwd = p->dir.path()});
  if (data.ok() && (data->exit_code == 0 || data->exit_code == 3)) shown += data->out;
  return shown;
}

namespace {

// ghostscript_pdf returns what Ghostscript writes from |postscript| with
// the device arguments |device|.
Result<std::string> ghostscript_pdf(std::string_view postscript, const std::vector<std::string>& device) {
  std::vector<std::string> args = {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH"};
  args.insert(args.end(), device.begin(), device.end());
  // The key covers the device arguments and the PostScript but not the output path, which lies in
  // a new work directory for each run and would keep the cache from matching.
  const auto key = fixture_key("gs", args, postscript);
  // A hit returns before a work directory is made or Ghostscript is started.
  if (auto kept = cached_fixture(key)) return *kept;
  auto dir = make_work_dir("veskar-gs-");
  if (!dir.ok()) return fail(dir.take_error());
  const std::string in = dir->file("input.ps");
  const std::string out = dir->file("output.pdf");
  // Ghostscript reads '%' in an output name as a page-number format.
  if (out.find('%') != std::string::npos) return fail("ps_to_pdf: work directory " + dir->path() + " holds '%'");
  auto written =
      write_new_private_file(in, std::span(reinterpret_cast<const uint8_t*>(postscript.data()), postscript.size()));
  if (!written.ok()) return fail(written.take_error());
  std::vector<std::string> argv = {"gs"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("-sOutputFile=" + out);
  argv.push_back(in);
  auto run = run_ok(argv, *dir);
  if (!run.ok()) return fail(run.take_error());
  auto pdf = read_text_file(out);
  // Reached only after a run with status 0 whose output could be read, so failed runs leave
  // nothing in the cache.
  if (pdf.ok()) keep_fixture(key, *pdf);
  return pdf;
}

}  // namespace

Result<std::string> ps_to_pdf(std::string_view postscript) {
  // Without /None, pdfwrite may turn pages to suit the direction of their text, which would move
  // the positions tests look for.
  return ghostscript_pdf(postscript, {"-sDEVICE=pdfwrite", "-dAutoRotatePages=/None"});
}

Result<std::string> ps_to_scan(std::string_view postscript, int dpi) {
  // The resolution is among the device arguments, so it is part of the cache key and each dpi has
  // a fixture of its own.
  return ghostscript_pdf(postscript, {"-sDEVICE=pdfimage8", "-r" + std::to_string(dpi)});
}

Result<std::string> qpdf_convert(const PdfInput& pdf, const std::vector<std::string>& args, bool accept_warnings) {
  // Only documents in memory are keyed by their content; a conversion that
  // ended with warnings is kept only for callers that accept them.
  std::vector<std::string> key_args = args;
  // The marker goes into the key only, not to qpdf. It keeps a result made with warnings from
  // being served to a caller that does not accept them.
  key_args.push_back(accept_warnings ? "(warnings accepted)" : "(no warnings)");
  // A file on disk gets no key, so it is converted anew on every call.
  const auto key = pdf.in_memory ? fixture_key("qpdf", key_args, pdf.data) : std::nullopt;
  if (auto kept = cached_fixture(key)) return *kept;
  auto p = prepare(pdf);
  if (!p.ok()) return fail(p.take_error());
  const std::string out = p->dir.file("output.pdf");
  std::vector<std::string> argv = {"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(p->input);
  argv.push_back(out);
  auto run = run_tool(argv, ToolOptions{.cwd = p->dir.path()});
  if (!run.ok()) return fail(run.take_error());
  // Status 3 passes only when the caller allows it; any other nonzero status fails with qpdf's own
  // report.
  if (!(run->exit_code == 0 || (accept_warnings && run->exit_code == 3))) return fail(describe_run("qpdf", *run));
  auto converted = read_text_file(out);
  if (converted.ok()) keep_fixture(key, *converted);
  return converted;
}

}  // namespace veskar::testing
