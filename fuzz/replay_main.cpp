// Replays every saved input of a fuzz target's corpus folder once, so that a
// crash found by the fuzzer stays fixed in ordinary test runs. A missing,
// unreadable or empty folder fails the run: a replay of nothing proves nothing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(corpus, ec)) {
    std::fprintf(stderr, "corpus folder %s is missing\n", corpus.c_str());
    return 1;
  }
  size_t count = 0;
  std::filesystem::recursive_directory_iterator it(corpus, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", it->path().c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", corpus.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("replayed %zu inputs\n", count);
  if (count == 0) {
    std::fprintf(stderr, "corpus folder %s holds no inputs\n", corpus.c_str());
    return 1;
  }
  return 0;
}
