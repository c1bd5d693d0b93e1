/*
 * Loads test vector files as text and unpacks the gzip-compressed ones in memory. read_vectors
 * resolves the name with vectors_path, reads the file and passes it to gunzip when the path ends
 * in ".gz". The max_bytes limit applies twice there, to the file as stored and to the unpacked
 * text.
 */
#include "vectors.hpp"

#include <zlib.h>

#include "test_paths.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar::testing {

Result<std::string> gunzip(std::span<const uint8_t> gz, size_t max_bytes) {
  z_stream zs{};
  // 16 + MAX_WBITS: gzip wrapper only.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gunzip: cannot start zlib");
  std::string out;
  zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  // avail_in is narrower than size_t on 64-bit platforms; a changed value shows that the size did
  // not fit.
  if (gz.size() != zs.avail_in) {
    inflateEnd(&zs);
    return fail("gunzip: input too large");
  }
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    char buf[65536];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // zlib reports Z_BUF_ERROR when it can make no progress. Each round offers fresh output
      // space, so the input must have run out before the stream ended; empty input ends here too.
      std::string reason =
          rc == Z_BUF_ERROR ? "truncated data" : (zs.msg ? zs.msg : "zlib error " + std::to_string(rc));
      inflateEnd(&zs);
      return fail("gunzip: " + reason);
    }
    const size_t got = sizeof buf - zs.avail_out;
    // Checked before appending, so out never grows past max_bytes, however strongly the data was
    // compressed.
    if (out.size() + got > max_bytes) {
      inflateEnd(&zs);
      return fail("gunzip: output exceeds " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, got);
  }
  // A second gzip member counts as trailing data as well.
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (trailing) return fail("gunzip: data after the end of the gzip stream");
  return out;
}

Result<std::string> read_vectors(std::string_view relative, size_t max_bytes) {
  const std::string path = vectors_path(relative);
  auto bytes = read_whole_file(path, max_bytes);
  if (!bytes.ok()) return fail(bytes.take_error());
  if (!path.ends_with(".gz")) return std::string(bytes->begin(), bytes->end());
  auto text = gunzip(*bytes, max_bytes);
  if (!text.ok()) return fail(path + ": " + text.take_error());
  return text;
}

}  // namespace veskar::testing
