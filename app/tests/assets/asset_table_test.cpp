/*
 * Compares compiled-in asset tables with the folders they were built from, and runs the tool that
 * builds such tables. The parameterised suite reads a source folder into a map of URL path to
 * bytes and holds both the test table and the shipped one against it, once through read() and once
 * through the brotli command as an independent decoder. The EmbedStep tests instead fill a scratch
 * folder, run the tool on it, and inspect the C++ text and the blob it writes. Each run overwrites
 * those two outputs, so a test that compares runs has to read them in between.
 */
#include "veskar/assets/asset_table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../support/test_web_assets.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// This must stay the folder that test_web_assets() is built from, because the parameterised suite
// pairs the two and expects equal bytes and an equal number of files.
const std::string kTestPages = std::string(VESKAR_TEST_DATA_DIR) + "/web";

// A file that cannot be opened yields an empty string, the same as an empty file, so callers that
// care have to check for existence separately.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// source_files maps each file under |dir| to its URL path and bytes.
std::map<std::string, std::string> source_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Folders themselves get no entry. A file at <dir>/ocr/sample.txt.gz becomes the key
  // "/ocr/sample.txt.gz": the path is made relative to |dir|, written with forward slashes and
  // given a leading slash.
  for (const auto& item : fs::recursive_directory_iterator(dir))
    if (item.is_regular_file()) files["/" + item.path().lexically_relative(dir).generic_string()] = slurp(item.path());
  return files;
}

// One table and the folder it should mirror. The table is held as a function so that it is fetched
// inside the test body, and the name ends up in the test's name, so it may hold only letters,
// digits and underscores and must be unique.
struct TableCase {
  const char* name;
  const AssetTable& (*table)();
  std::string source_dir;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class EveryTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(EveryTable, EachFileComesBackByteIdenticalUnderItsExactPath) {
  const AssetTable& table = GetParam().table();
  auto files = source_files(GetParam().source_dir);
  // With no source files the loop below would pass without comparing anything.
  ASSERT_FALSE(files.empty());
  // Equal counts together with the lookup of each file rule out stray entries: a table with one
  // extra path would still pass the loop but fail here.
  EXPECT_EQ(table.entries().size(), files.size());
  for (const auto& [path, bytes] : files) {
    auto read = table.read(path);
    ASSERT_TRUE(read.has_value()) << path;
    EXPECT_EQ(*read, bytes) << path;
  }
}

// This goes round the table's own decoder: stored() hands out the compressed bytes, and the
// external tool has to turn them back into the source file.
TEST_P(EveryTable, TheBrotliToolDecodesEveryStoredEntryToItsSource) {
  const AssetTable& table = GetParam().table();
  auto files = source_files(GetParam().source_dir);
  auto dir = make_work_dir("veskar-assets-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  for (const AssetEntry& entry : table.entries()) {
    auto stored = table.stored(entry);
    std::string file = dir->file("entry.br");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before brotli opens it. Truncation matters because the same file name serves every
    // entry, and a shorter stream must not keep the tail of a longer one.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    auto run = testing::run_tool({"brotli", "--decompress", "--stdout", file});
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << testing::describe_run("brotli", *run);
    // An entry without a source file makes at() throw, which GoogleTest reports as a failure of
    // this test.
    EXPECT_EQ(run->out, files.at(std::string(entry.path))) << entry.path;
  }
}

INSTANTIATE_TEST_SUITE_P(AssetTables, EveryTable,
                         ::testing::Values(TableCase{"test_pages", &testing::test_web_assets, kTestPages},
                                           TableCase{"shipped", &embedded_web_assets, VESKAR_SHIPPED_UI_DIR}),
                         [](const auto& info) { return std::string(info.param.name); });

// pdf.js reads text and glyphs of fonts with a predefined CMap, and of the
// standard fonts a file does not embed, from files it asks the page's own
// origin for by name: the shipped table must hold them under those names.
TEST(AssetTable, TheShippedTableHoldsPdfjsCharacterMapsAndStandardFonts) {
  const AssetTable& table = embedded_web_assets();
  for (const char* path :
       {"/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", "/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap", "/pdfjs/cmaps/90ms-RKSJ-H.bcmap",
        "/pdfjs/cmaps/UniGB-UCS2-H.bcmap", "/pdfjs/cmaps/UniCNS-UCS2-H.bcmap", "/pdfjs/cmaps/UniKS-UCS2-H.bcmap",
        "/pdfjs/standard_fonts/FoxitSerif.pfb", "/pdfjs/standard_fonts/LiberationSans-Regular.ttf"}) {
    // Lookup is case-sensitive, so the spelling of each name in the list counts as much as the
    // file's presence.
    auto read = table.read(path);
    ASSERT_TRUE(read.has_value()) << path;
    EXPECT_FALSE(read->empty()) << path;
  }
}

TEST(AssetTable, MissingPathsAndPathsDifferingInCaseAreNotFound) {
  const AssetTable& table = testing::test_web_assets();
  // Shows that the correctly spelled path is present, so the misses below are due to the spelling
  // and not to a missing page.
  ASSERT_NE(table.find("/index.html"), nullptr);
  // Lookup compares whole strings and does no clean-up: the leading slash is required, a trailing
  // or doubled slash and "/./" are not folded away, and neither "/" nor a folder name leads to a
  // default page.
  for (const char* path : {"/Index.html", "/INDEX.HTML", "/assets/Probe.mjs", "index.html", "/index.html/", "/assets",
                           "/assets/", "/", "", "/missing.js", "//index.html", "/./index.html"}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
    EXPECT_FALSE(table.read(path).has_value()) << path;
  }
}

TEST(AssetTable, AnEmptyFileIsAnEntryOfNoBytes) {
  auto read = testing::test_web_assets().read("/assets/empty.js");
  // An empty file gives an optional that holds an empty string, while a missing path gives no
  // value at all; callers can tell the two apart only through has_value().
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->empty());
}

TEST(AssetTable, AGzipFileIsServedAsStored) {
  auto read = testing::test_web_assets().read("/ocr/sample.txt.gz");
  ASSERT_TRUE(read.has_value());
  ASSERT_GE(read->size(), 2u);
  // The first two bytes of a gzip file are 0x1f 0x8b, so finding them shows that read() did not
  // unpack the file. The casts are needed where char is signed: there 0x8b would be read as -117
  // and never equal 139.
  EXPECT_EQ(static_cast<unsigned char>((*read)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*read)[1]), 0x8b);
  EXPECT_EQ(*read, slurp(kTestPages + "/ocr/sample.txt.gz"));
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  // Only the part after the last dot of the file name decides, so ".wasm.js" is a script and
  // ".js-core.LICENSE" falls back to the default. A dot in a folder name does not count, and
  // upper-case extensions are not recognised.
  const std::map<std::string, std::string> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-DGmkdbUA.js", "text/javascript"},
      {"/assets/pdf.worker.min-yatZIOMy.mjs", "text/javascript"},
      {"/ocr/tesseract-core-lstm.wasm", "application/wasm"},
      {"/ocr/tesseract-core-lstm.wasm.js", "text/javascript"},
      {"/assets/index-CNiEbEag.css", "text/css"},
      {"/assets/LiberationSans-Regular-CqxnOoBp.ttf", "font/ttf"},
      {"/ocr/eng.traineddata.gz", "application/gzip"},
      {"/ocr/tesseract.js-core.LICENSE", "application/octet-stream"},
      {"/assets.js/noextension", "application/octet-stream"},
      {"/INDEX.HTML", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The build step itself: what it cannot read fails it, and leaves no table.
class EmbedStep : public ::testing::Test {
 protected:
  // GoogleTest calls this before each test, and one test calls it again for every case, so it has
  // to work repeatedly: each call points dir_ at a new folder that holds one page and no outputs.
  void SetUp() override {
    auto made = make_work_dir("veskar-embed-");
    ASSERT_TRUE(made.ok()) << made.error();
    dir_ = std::move(*made);
    fs::create_directories(dir_.file("web/assets"));
    std::ofstream(dir_.file("web/index.html")) << "<!doctype html><title>Veskar</title>";
  }

  // An empty |cache| leaves the last argument off, which makes the run an uncached one. ok() on
  // the result only says that there is a run to look at; whether the step succeeded is told by
  // exit_code.
  Result<testing::ToolRun> embed(const std::string& cache = "") {
    std::vector<std::string> args = {VESKAR_EMBED_ASSETS,   dir_.file("web"), dir_.file("out.cpp"),
                                     dir_.file("out.blob"), "veskar::probe",  "probe_assets"};
    if (!cache.empty()) args.push_back(cache);
    return testing::run_tool(args);
  }

  WorkDir dir_;
};

TEST_F(EmbedStep, AReadableFolderBecomesATable) {
  auto run = embed();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  std::string cpp = slurp(dir_.file("out.cpp"));
  // The number after the path is the offset of the entry's stream in the blob. The page is the
  // only file in the folder, so its stream starts at 0.
  EXPECT_NE(cpp.find("{\"/index.html\", 0u, "), std::string::npos) << cpp;
  EXPECT_TRUE(fs::exists(dir_.file("out.blob")));
}

TEST_F(EmbedStep, AnUnreadableSourceFailsTheStep) {
  struct Case {
    const char* name;
    void (*make)(const std::string& web);
    bool needs_permissions;  // root reads a file whatever its mode says
  };
  // Each case plants one bad source in an otherwise good folder; the link's target, gone.js, is
  // never created.
  const Case cases[] = {
      {"dangling link", [](const std::string& web) { fs::create_symlink(web + "/gone.js", web + "/assets/a.js"); },
       false},
      {"no read access",
       [](const std::string& web) {
         std::ofstream(web + "/assets/b.js") << "x";
         ::chmod((web + "/assets/b.js").c_str(), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_permissions && ::geteuid() == 0) continue;
    // A fresh folder for each case keeps the dangling link of the first from making the second
    // fail for the wrong reason, and ensures that an out.cpp found below can only come from this
    // run.
    SetUp();
    c.make(dir_.file("web"));
    auto run = embed();
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_NE(run->exit_code, 0) << c.name;
    // The tool's own prefix in the message shows that it reported the failure itself, not merely
    // that it ended with a nonzero code.
    EXPECT_NE(run->err.find("embed_assets: "), std::string::npos) << c.name << ": " << run->err;
    EXPECT_FALSE(fs::exists(dir_.file("out.cpp"))) << c.name;
  }
}

// The stream cache shared by the build trees: what it holds is used only
// when it decodes to the file's bytes, so a damaged or foreign entry never
// reaches a table; the table is always the one an uncached run makes.
TEST_F(EmbedStep, TheStreamCacheNeverChangesTheTable) {
  // A second file beside the page gives the cache exactly two entries, which the last damage row
  // needs in order to swap them.
  std::ofstream(dir_.file("web/assets/app.js")) << std::string(5000, 'v') << "console.log(1)";
  ASSERT_EQ(embed()->exit_code, 0);
  // The uncached result is kept in memory because every later run writes over the same two files.
  const std::string plain_cpp = slurp(dir_.file("out.cpp"));
  const std::string plain_blob = slurp(dir_.file("out.blob"));

  const std::string cache = dir_.file("cache");
  struct Damage {
    const char* name;
    std::string (*bytes)(const std::string& own, const std::string& other);
  };
  // The rows share one cache folder and run in order: the first has to fill it before the others
  // have entries to damage. A null function leaves the cache as the previous run left it.
  const Damage damages[] = {
      {"first run (fills the cache)", nullptr},
      {"as left", nullptr},
      {"garbage", [](const std::string&, const std::string&) { return std::string("not a brotli stream"); }},
      {"empty", [](const std::string&, const std::string&) { return std::string(); }},
      {"truncated", [](const std::string& own, const std::string&) { return own.substr(0, own.size() / 2); }},
      {"trailing bytes", [](const std::string& own, const std::string&) { return own + "x"; }},
      // A valid stream of other bytes: what a wrongly keyed cache would hold.
      {"another file's stream", [](const std::string&, const std::string& other) { return other; }},
  };
  for (const Damage& d : damages) {
    std::vector<fs::path> entries;
    // The folder does not exist before the first run, and iterating over a missing folder would
    // throw.
    if (fs::exists(cache))
      for (const auto& item : fs::directory_iterator(cache)) entries.push_back(item.path());
    if (d.bytes != nullptr) {
      ASSERT_EQ(entries.size(), 2u);
      // Both entries are read before either is written; otherwise the swap would copy the first
      // entry's new content back onto the second.
      const std::string first = slurp(entries[0]);
      const std::string second = slurp(entries[1]);
      std::ofstream(entries[0], std::ios::binary | std::ios::trunc) << d.bytes(first, second);
      std::ofstream(entries[1], std::ios::binary | std::ios::trunc) << d.bytes(second, first);
    }
    auto run = embed(cache);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << d.name << ": " << run->err;
    EXPECT_EQ(slurp(dir_.file("out.blob")), plain_blob) << d.name;
    EXPECT_EQ(slurp(dir_.file("out.cpp")), plain_cpp) << d.name;
    // One stream per file, no temporary files left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2) << d.name;
  }

  // And the cache is read: a sound stream of a file's own bytes that the
  // step would not have made itself (the brotli tool's fastest setting) is
  // taken as it is.
  std::size_t fast_total = 0;
  // Keeps what was planted in each entry, so that the end of the test can show the run left the
  // entries untouched.
  std::vector<std::pair<fs::path, std::string>> fast;
  for (const auto& item : fs::directory_iterator(cache)) {
    auto decoded = testing::run_tool({"brotli", "--decompress", "--stdout", item.path().string()});
    ASSERT_TRUE(decoded.ok() && decoded->exit_code == 0);
    // The decoded bytes go to a file outside the cache folder, so the loop does not come across it
    // and the tool does not see it as an entry.
    std::ofstream(dir_.file("plain"), std::ios::binary | std::ios::trunc) << decoded->out;
    auto quick = testing::run_tool({"brotli", "-q", "0", "--stdout", dir_.file("plain")});
    ASSERT_TRUE(quick.ok() && quick->exit_code == 0);
    std::ofstream(item.path(), std::ios::binary | std::ios::trunc) << quick->out;
    fast.emplace_back(item.path(), quick->out);
    fast_total += quick->out.size();
  }
  // If both totals were equal, the size check below could not tell the planted streams from ones
  // the step made itself.
  ASSERT_NE(fast_total, plain_blob.size());
  ASSERT_EQ(embed(cache)->exit_code, 0);
  // The blob is the streams laid end to end with nothing between them, so its size is the sum of
  // the planted ones only if every one of them was used.
  EXPECT_EQ(slurp(dir_.file("out.blob")).size(), fast_total);
  for (const auto& [entry, bytes] : fast) EXPECT_EQ(slurp(entry), bytes) << entry;
}

// Files are compressed side by side: every entry must still point at its own
// file's stream, and files of the same bytes share one cache entry without
// one thread's write spoiling the other's.
TEST_F(EmbedStep, EveryEntryDecodesToItsOwnFile) {
  std::map<std::string, std::string> written;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "/assets/f" + std::to_string(i) + ".js";
    // Files 20-23 repeat the bytes of 0-3.
    const int like = i < 20 ? i : i - 20;
    // The files differ in length as well as in content, so a mixed-up offset shows. File 0 is just
    // "//0"; file 3 is 2991 times 'd' followed by "//3", 2994 bytes in all, and file 23 is the
    // same as file 3.
    written[name] =
        std::string(static_cast<std::size_t>(like) * 997, static_cast<char>('a' + like)) + "//" + std::to_string(like);
    std::ofstream(dir_.file("web") + name, std::ios::binary) << written[name];
  }
  // The page written by SetUp is embedded too, which makes 25 entries with the 24 scripts.
  written["/index.html"] = slurp(dir_.file("web/index.html"));
  const std::string cache = dir_.file("cache");
  for (const char* run_name : {"uncached", "filling the cache", "from the cache"}) {
    // One side has to be a std::string; comparing two char pointers would compare addresses
    // instead of text.
    auto run = embed(run_name == std::string("uncached") ? "" : cache);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run_name << ": " << run->err;
    const std::string cpp = slurp(dir_.file("out.cpp"));
    const std::string blob = slurp(dir_.file("out.blob"));
    std::size_t found = 0;
    for (const auto& [name, bytes] : written) {
      const std::string head = "{\"" + name + "\", ";
      const std::size_t at = cpp.find(head);
      ASSERT_NE(at, std::string::npos) << run_name << ": " << name;
      std::size_t offset = 0, stored = 0, decoded = 0;
      // Reads the three numbers that follow the path, each with a literal "u" suffix: "0u, 41u,
      // 36u" would give offset 0, 41 stored bytes and 36 decoded ones.
      ASSERT_EQ(std::sscanf(cpp.c_str() + at + head.size(), "%zuu, %zuu, %zuu", &offset, &stored, &decoded), 3);
      // Without this bound substr() would throw for an offset past the end, or quietly return a
      // shorter stream.
      ASSERT_LE(offset + stored, blob.size());
      EXPECT_EQ(decoded, bytes.size()) << run_name << ": " << name;
      std::ofstream(dir_.file("stream"), std::ios::binary | std::ios::trunc) << blob.substr(offset, stored);
      auto plain = testing::run_tool({"brotli", "--decompress", "--stdout", dir_.file("stream")});
      ASSERT_TRUE(plain.ok() && plain->exit_code == 0) << run_name << ": " << name;
      EXPECT_EQ(plain->out, bytes) << run_name << ": " << name;
      ++found;
    }
    EXPECT_EQ(found, 25u);
  }
  // One stream per distinct content (20 scripts and the page), nothing half written.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 21);
}

}  // namespace
}  // namespace veskar
