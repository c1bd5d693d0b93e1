// embed_assets: the build step that turns a folder of web files into a
// compiled-in asset table (veskar/assets/asset_table.hpp).
//
//   embed_assets SOURCE_DIR OUT_CPP OUT_BLOB NAMESPACE FUNCTION [CACHE_DIR]
//
// Every file under SOURCE_DIR becomes one entry, its path the file's path
// below SOURCE_DIR with a leading "/", its bytes Brotli-compressed. The
// compressed streams are written one after another to OUT_BLOB, which OUT_CPP
// includes with the assembler's .incbin, so that megabytes of interface do
// not pass through the C++ compiler as array initialisers. OUT_CPP also
// carries the blob's SHA-256, so a compiler cache never reuses an object
// made from other bytes. Anything that cannot be read (a file without read
// access, a dangling link, a device) fails the step, and with it the build:
// an interface with a missing file would only fail later, in the window.
//
// Brotli at its highest quality takes about a minute of CPU for the shipped
// interface, and each build tree (sanitizer and normal) embeds it. With a
// CACHE_DIR, each file's compressed stream is kept there under the SHA-256 of
// its bytes, so the second tree, and a rebuild after a change to a few files,
// compresses only what it has not seen. A stream from the cache is used only
// after it has been decoded back to exactly the file's bytes; anything else
// found there is compressed afresh and replaced. Streams unused for a fortnight
// are removed, which keeps the folder to about the size of the interface.
//
// Files are compressed side by side, one thread per available processor (at
// most eight): on a fresh build the step is otherwise a minute during which
// the rest of the build, which needs the table, waits. The table does not
// depend on it: each file's stream is made alone and the blob is assembled in
// listing order.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::size_t offset = 0;
  std::size_t stored_size = 0;
  std::size_t decoded_size = 0;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

// What a compressing thread could not do, reported once every thread is done.
struct StepFailure {
  std::string message;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StepFailure{"cannot read " + file.string()};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StepFailure{"cannot read " + file.string()};
  return bytes;
}

std::string compress(const std::string& bytes, const fs::path& file) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw StepFailure{"cannot compress " + file.string()};
  out.resize(size);
  return out;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

// decodes_to: whether |stored| is one complete Brotli stream of exactly
// |bytes|, with nothing after it (the one-shot decoder ignores what follows).
bool decodes_to(const std::string& stored, const std::string& bytes) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  std::string out(bytes.size() + 1, '\0');  // one spare byte shows a longer stream
  std::size_t available_in = stored.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<uint8_t*>(out.data());
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(state);
  const std::size_t size = out.size() - available_out;
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && size == bytes.size() &&
         out.compare(0, size, bytes) == 0;
}

// StreamCache: compressed streams by the SHA-256 of their source bytes (see
// the top of the file). Failing to write to it only costs the next build time.
class StreamCache {
 public:
  explicit StreamCache(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
  }

  std::string compressed(const std::string& bytes, const fs::path& file) {
    // The name carries the encoder's settings, so other settings never match.
    const fs::path entry = dir_ / (sha256_hex(bytes) + "-q" + std::to_string(BROTLI_MAX_QUALITY) + "w" +
                                   std::to_string(BROTLI_DEFAULT_WINDOW) + ".br");
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) {
      std::ifstream in(entry, std::ios::binary);
      std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && decodes_to(stored, bytes)) {
        fs::last_write_time(entry, fs::file_time_type::clock::now(), ec);
        return stored;
      }
    }
    std::string stored = compress(bytes, file);
    // A uniquely named file renamed into place: two trees building at once,
    // or two threads given files of the same bytes, each write whole
    // streams, and a reader never sees half of one.
    static std::atomic<unsigned> written{0};
    fs::path temp = entry;
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(written++) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
      out.close();
      if (!out) {
        fs::remove(temp, ec);
        return stored;
      }
    }
    fs::rename(temp, entry, ec);
    if (ec) fs::remove(temp, ec);
    return stored;
  }

  void remove_unused() {
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * 14);
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code item_ec;
      if (it->is_regular_file(item_ec) && it->last_write_time(item_ec) < cutoff && !item_ec)
        fs::remove(it->path(), item_ec);
    }
  }

 private:
  fs::path dir_;
};

// cxx_literal writes |text| as a C++ string literal.
std::string cxx_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_atomically(const fs::path& target, const std::string& bytes) {
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) fail("cannot write " + target.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) fail("usage: embed_assets SOURCE_DIR OUT_CPP OUT_BLOB NAMESPACE FUNCTION [CACHE_DIR]");
  const fs::path source = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_blob = fs::absolute(argv[3]);
  const std::string ns = argv[4];
  const std::string function = argv[5];
  if (out_blob.string().find_first_of("\"\\\n") != std::string::npos)
    fail("the blob path cannot hold quotes, backslashes or newlines: " + out_blob.string());

  std::error_code ec;
  if (!fs::is_directory(source, ec)) fail("not a folder: " + source.string());
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(source, ec), end;
  if (ec) fail("cannot list " + source.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) fail("cannot list " + source.string() + ": " + ec.message());
    const fs::directory_entry& item = *it;
    if (item.is_directory(ec)) continue;
    if (!item.is_regular_file(ec)) fail("not a readable regular file: " + item.path().string());
    files.push_back(item.path());
  }
  if (ec) fail("cannot list " + source.string() + ": " + ec.message());
  if (files.empty()) fail("no files in " + source.string());

  std::optional<StreamCache> cache;
  if (argc == 7) cache.emplace(argv[6]);

  // Each thread takes the next file not yet taken; a file's stream lands in
  // its own slot.
  struct Slot {
    std::size_t decoded_size = 0;
    std::string stored;
    std::optional<std::string> failure;
  };
  std::vector<Slot> slots(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      try {
        const std::string bytes = read_file(files[i]);
        slots[i].stored = cache ? cache->compressed(bytes, files[i]) : compress(bytes, files[i]);
        slots[i].decoded_size = bytes.size();
      } catch (const StepFailure& f) {
        slots[i].failure = f.message;
      } catch (const std::exception& e) {
        slots[i].failure = "cannot embed " + files[i].string() + ": " + e.what();
      }
    }
  };
  // At most eight: each encoder at the highest quality holds about 50 MB,
  // and past eight the largest file alone sets the step's time.
  std::size_t processors = 1;
  if (cpu_set_t set; sched_getaffinity(0, sizeof set, &set) == 0) processors = std::max(1, CPU_COUNT(&set));
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < std::min({processors, files.size(), std::size_t{8}}); ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();

  std::vector<Entry> entries;
  std::string blob;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (slots[i].failure) fail(*slots[i].failure);
    Entry entry;
    entry.path = "/" + files[i].lexically_relative(source).generic_string();
    entry.decoded_size = slots[i].decoded_size;
    entry.stored_size = slots[i].stored.size();
    // Streams stay in listing order; each entry keeps its offset through the sort.
    entry.offset = blob.size();
    blob += slots[i].stored;
    entries.push_back(entry);
  }
  // Lookup is a binary search over paths in byte order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  if (cache) cache->remove_unused();
  const std::string digest_hex = sha256_hex(blob);

  const std::string symbol = "veskar_asset_blob_" + function;
  std::ostringstream cpp;
  cpp << "// Generated at build time from " << source.generic_string() << "; do not edit.\n"
      << "// Blob SHA-256: " << digest_hex << "\n"
      << "#include \"veskar/assets/asset_table.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl " << symbol << "\\n\"\n"
      << "        \".hidden " << symbol << "\\n\"\n"
      << "        \"" << symbol << ":\\n\"\n"
      << "        \".incbin \\\"" << out_blob.string() << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char " << symbol << "[];\n\n"
      << "namespace " << ns << " {\n"
      << "namespace {\n"
      << "constexpr veskar::AssetEntry kEntries[] = {\n";
  for (const Entry& e : entries)
    cpp << "    {" << cxx_literal(e.path) << ", " << e.offset << "u, " << e.stored_size << "u, " << e.decoded_size
        << "u},\n";
  cpp << "};\n"
      << "}  // namespace\n\n"
      << "const veskar::AssetTable& " << function << "() {\n"
      << "  static const veskar::AssetTable table(" << symbol << ", kEntries);\n"
      << "  return table;\n"
      << "}\n"
      << "}  // namespace " << ns << "\n";

  write_atomically(out_blob, blob);
  write_atomically(out_cpp, cpp.str());
  return 0;
}
